/*
 * Checks how a state or a history page, sent as several chunks, is put together again and when it
 * is refused. chunksOf splits an encoded message, a case may alter the chunks, and outcome feeds
 * them to an assembler and turns the result into a text to compare. One table of cases serves both
 * assemblers through StateKind and PageKind. The later tests reuse a single assembler across
 * transfers, since it keeps state between calls: the transfer in progress and, for states, the
 * epoch last published.
 */
#include <KelvoCore/Attachment/KelvoTerminalHistoryPageChunkAssembler.h>
#include <KelvoCore/Attachment/KelvoTerminalStateChunkAssembler.h>
#include <KelvoCore/Attachment/KelvoTerminalStateChunkError.h>
#include <KelvoProtocol/KelvoMessageCoding.h>
#include <KelvoProtocol/KelvoTerminalStateV2Limits.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KelvoCore/Attachment/ChunkedTransferTestSupport.h"
#include "KelvoProtocol/TerminalStateV2Builder.h"

namespace kelvo::test {
namespace {

namespace limits = KelvoTerminalStateV2Limits;

// What differs between the two kinds of transfer, so that one table covers both.
struct StateKind {
    using Assembler = KelvoTerminalStateChunkAssembler;
    using Chunk = v1::TerminalStateChunk;
    // The limit applies to the size of the encoded message, which each chunk declares as its total
    // size.
    static constexpr std::int64_t limit = limits::maxEncodedStateBytes;
    static constexpr std::uint32_t maximumChunks = 16;
    static std::string payload() { return encodeMessage(validState({.rows = 4, .cols = 20, .historyRows = 6})); }
};

struct PageKind {
    using Assembler = KelvoTerminalHistoryPageChunkAssembler;
    using Chunk = v1::HistoryPageChunk;
    static constexpr std::int64_t limit = limits::maxEncodedHistoryPageBytes;
    static constexpr std::uint32_t maximumChunks = 8;
    static std::string payload() { return encodeMessage(historyPageWithRows(12)); }
};

// Feeds the chunks up to the first refusal and returns its text; "complete" when the last
// chunk returned a message, "" when none did.
template <class Kind>
std::string outcome(typename Kind::Assembler& assembler, const std::vector<typename Kind::Chunk>& chunks)
{
    // Stops at the first refusal, so the chunks after it are never sent. Only chunk errors become
    // text; decoding and validation errors pass through to the caller, which is why the tests for
    // those use EXPECT_THROW.
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        try {
            const bool complete = assembler.append(chunks[i]).has_value();
            if (complete) {
                // A message returned before the last chunk gets its own text, so completing too
                // soon cannot pass for success.
                return i + 1 == chunks.size() ? "complete" : "complete early";
            }
        } catch (const KelvoTerminalStateChunkError& error) {
            return error.message();
        }
    }
    return "";
}

// One member for each reason to refuse. A case points at a member instead of holding a text, so
// the same case can expect different words from the two assemblers.
struct Texts {
    std::string transferID, digest, tooLarge, chunkRange, notAtZero, inconsistent, exceeded, sizeMismatch,
        digestMismatch;
};

// Filled by position, so the order must follow the members of Texts.
const Texts stateTexts{"semantic state transfer ID is invalid",
    "semantic state digest is invalid",
    "semantic state transfer is too large",
    "semantic state chunk range is invalid",
    "semantic state transfer did not start at zero",
    "semantic state chunks are inconsistent",
    "semantic state payload exceeded its declared size",
    "semantic state payload size did not match",
    "semantic state digest did not match"};

// The page assembler uses one text for several reasons: a bad identifier and a bad digest read
// alike, as do a size too large and a bad range, and a wrong final size and a wrong digest. The
// page table therefore cannot tell these pairs apart, while the state table can.
const Texts pageTexts{"history page transfer metadata is invalid",
    "history page transfer metadata is invalid",
    "history page chunk range is invalid",
    "history page chunk range is invalid",
    "history page transfer did not start at zero",
    "history page chunks are inconsistent",
    "history page payload exceeded its declared size",
    "history page payload integrity check failed",
    "history page payload integrity check failed"};

template <class Kind>
struct Case {
    const char* name;
    // Changes the three chunks of a valid transfer into the ones sent.
    std::function<void(std::vector<typename Kind::Chunk>&)> change;
    std::string Texts::*expected; // null: every chunk is taken and the last completes
};

template <class Kind>
std::vector<Case<Kind>> cases()
{
    using Chunks = std::vector<typename Kind::Chunk>;
    // Each case changes one thing about a valid transfer of three chunks, whose indexes run from 0
    // to 2. Some cases also fix the order of the checks: a short last chunk spoils the digest too,
    // yet the size text is expected, so the size is compared first. Flipping one bit keeps the
    // size right and leaves only the digest to fail.
    return {
        {"valid three chunks", [](Chunks&) {}, nullptr},
        {"empty chunk counts as one",
            [](Chunks& c) {
                // The second chunk takes over the third one's bytes in the same order, so size and
                // digest still hold. The transfer must nevertheless wait for the third chunk,
                // although all data has arrived by then.
                c[1].set_data(c[1].data() + c[2].data());
                c[2].clear_data();
            },
            nullptr},
        {"id of 15 bytes", [](Chunks& c) { c[0].set_transfer_id(std::string(15, 't')); }, &Texts::transferID},
        {"id of 17 bytes", [](Chunks& c) { c[0].set_transfer_id(std::string(17, 't')); }, &Texts::transferID},
        {"digest of 31 bytes", [](Chunks& c) { c[0].set_sha256(std::string(31, 'd')); }, &Texts::digest},
        {"declared size one past the limit", [](Chunks& c) { c[0].set_total_size(Kind::limit + 1); },
            &Texts::tooLarge},
        {"count 0",
            [](Chunks& c) {
                // Just the first chunk is sent, so the refusal has to come from its own count and
                // not from a disagreement with a later chunk.
                c.resize(1);
                c[0].set_chunk_count(0);
            },
            &Texts::chunkRange},
        {"count one past the maximum",
            [](Chunks& c) {
                // This gives 17 for a state and 9 for a page.
                c.resize(1);
                c[0].set_chunk_count(Kind::maximumChunks + 1);
            },
            &Texts::chunkRange},
        {"index equal to count", [](Chunks& c) { c[2].set_chunk_index(3); }, &Texts::chunkRange},
        {"first chunk has index 1", [](Chunks& c) { c.erase(c.begin()); }, &Texts::notAtZero},
        {"duplicate chunk", [](Chunks& c) { c[2] = c[1]; }, &Texts::inconsistent},
        {"out of order", [](Chunks& c) { std::swap(c[1], c[2]); }, &Texts::inconsistent},
        {"chunk of another transfer", [](Chunks& c) { c[1].set_transfer_id(transferID('u')); },
            &Texts::inconsistent},
        {"later chunk declares another digest", [](Chunks& c) { c[2].set_sha256(sha256Of("other")); },
            &Texts::inconsistent},
        {"later chunk declares another count",
            [](Chunks& c) {
                // Index 1 is valid for a count of 2, so this chunk is fine on its own. Only the
                // comparison with the first chunk's count of 3 can refuse it.
                c.resize(2);
                c[1].set_chunk_count(2);
            },
            &Texts::inconsistent},
        {"later chunk declares another size", [](Chunks& c) { c[1].set_total_size(c[1].total_size() + 1); },
            &Texts::inconsistent},
        {"data beyond the declared size", [](Chunks& c) { c[2].set_data(c[2].data() + "x"); }, &Texts::exceeded},
        {"last chunk short", [](Chunks& c) { c[2].set_data(c[2].data().substr(1)); }, &Texts::sizeMismatch},
        {"payload altered", [](Chunks& c) { c[1].mutable_data()->at(0) ^= 1; }, &Texts::digestMismatch},
        {"digest of other bytes, declared alike",
            [](Chunks& c) {
                // Every chunk declares the same wrong digest, so they agree with each other and
                // the fault shows only when the whole payload is hashed. Changing one chunk alone
                // would be refused earlier, as inconsistent.
                for (auto& chunk : c) {
                    chunk.set_sha256(sha256Of("other"));
                }
            },
            &Texts::digestMismatch},
    };
}

template <class Kind>
void runTable(const Texts& texts)
{
    const std::string payload = Kind::payload();
    for (const Case<Kind>& c : cases<Kind>()) {
        SCOPED_TRACE(c.name);
        // The chunks are split afresh for each case because change edits them in place, and the
        // assembler is new so that a refused transfer cannot affect the next case.
        auto chunks = chunksOf<typename Kind::Chunk>(payload, 3);
        c.change(chunks);
        typename Kind::Assembler assembler;
        // A null member pointer must not be applied to texts, so it is tested first and stands for
        // success.
        EXPECT_EQ(outcome<Kind>(assembler, chunks), c.expected ? texts.*c.expected : "complete");
    }
}

TEST(ChunkedTransferTest, StateChunkTable)
{
    runTable<StateKind>(stateTexts);
}

TEST(ChunkedTransferTest, HistoryPageChunkTable)
{
    runTable<PageKind>(pageTexts);
}

TEST(ChunkedTransferTest, CompletedStateIsTheEncodedOneAndRecordsItsEpoch)
{
    v2::State state = validState();
    state.set_epoch("fedcba9876543210");
    KelvoTerminalStateChunkAssembler assembler;
    // There is no epoch until a state has been completed.
    EXPECT_FALSE(assembler.lastPublishedEpoch());
    // With a single chunk the first is also the last, so one call returns the message.
    const auto chunks = chunksOf<v1::TerminalStateChunk>(encodeMessage(state), 1);
    const auto result = assembler.append(chunks[0]);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->get() == state);
    EXPECT_EQ(assembler.lastPublishedEpoch(), "fedcba9876543210");
}

// The largest payloads in the most chunks: a state of exactly 8 MiB in 16, a page of exactly
// 4 MiB in 8. One byte more is refused on the first chunk, before anything is held.
TEST(ChunkedTransferTest, PayloadsAtTheLimitsInTheMostChunks)
{
    v2::State state = validState();
    // Padding to the exact limit tests that the limit itself is allowed. In both transfers a chunk
    // carries 512 KiB on average: 8 MiB over 16, and 4 MiB over 8.
    padToEncodedSize(state, limits::maxEncodedStateBytes);
    KelvoTerminalStateChunkAssembler states;
    EXPECT_EQ(outcome<StateKind>(states, chunksOf<v1::TerminalStateChunk>(encodeMessage(state), 16)), "complete");

    v2::HistoryPage page = validHistoryPage();
    padToEncodedSize(page, limits::maxEncodedHistoryPageBytes);
    KelvoTerminalHistoryPageChunkAssembler pages;
    EXPECT_EQ(outcome<PageKind>(pages, chunksOf<v1::HistoryPageChunk>(encodeMessage(page), 8)), "complete");

    auto oversized = chunksOf<v1::TerminalStateChunk>("", 2);
    // These chunks carry no data, so only the declared size can decide. The limit itself is
    // accepted and opens a transfer, which states can do because its previous one has completed.
    oversized[0].set_total_size(limits::maxEncodedStateBytes);
    EXPECT_FALSE(states.append(oversized[0]));
    // A new assembler is needed because states now has a transfer open. It could refuse another
    // first chunk as inconsistent, with the same exception type, and the size check would go
    // untested.
    KelvoTerminalStateChunkAssembler fresh;
    oversized[0].set_total_size(limits::maxEncodedStateBytes + 1);
    EXPECT_THROW(fresh.append(oversized[0]), KelvoTerminalStateChunkError);
}

TEST(ChunkedTransferTest, ForeignChunkLeavesTheTransferInProgress)
{
    const auto chunks = chunksOf<v1::TerminalStateChunk>(StateKind::payload(), 3);
    // Same payload and chunk count under another identifier, so the identifier is what sets the
    // two transfers apart.
    const auto foreign = chunksOf<v1::TerminalStateChunk>(StateKind::payload(), 3, transferID('u'));
    KelvoTerminalStateChunkAssembler assembler;
    EXPECT_FALSE(assembler.append(chunks[0]));
    // The refusal must leave the collected data and the expected index alone, or chunks 1 and 2 of
    // the first transfer could not complete it below.
    EXPECT_THROW(assembler.append(foreign[0]), KelvoTerminalStateChunkError);
    EXPECT_FALSE(assembler.append(chunks[1]));
    EXPECT_TRUE(assembler.append(chunks[2]));
}

// A state transfer and a page transfer travel interleaved on one stream, each to its own
// assembler.
TEST(ChunkedTransferTest, InterleavedStateAndPageTransfersBothComplete)
{
    const auto states = chunksOf<v1::TerminalStateChunk>(StateKind::payload(), 3);
    const auto pages = chunksOf<v1::HistoryPageChunk>(PageKind::payload(), 3);
    KelvoTerminalStateChunkAssembler stateAssembler;
    KelvoTerminalHistoryPageChunkAssembler pageAssembler;
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(stateAssembler.append(states[i]));
        EXPECT_FALSE(pageAssembler.append(pages[i]));
    }
    // The page completes first although its transfer began second, so neither assembler depends on
    // the other's progress.
    EXPECT_TRUE(pageAssembler.append(pages[2]));
    EXPECT_TRUE(stateAssembler.append(states[2]));
}

// The last chunk ends its transfer whatever the outcome: the next transfer starts at index
// 0, under the same identifier or another.
TEST(ChunkedTransferTest, LastChunkEndsTheTransferOnEveryOutcome)
{
    const std::string payload = StateKind::payload();
    auto shortLast = chunksOf<v1::TerminalStateChunk>(payload, 2);
    shortLast[1].set_data(shortLast[1].data().substr(1));
    // Size and digest are computed from these bytes, so they match and the integrity checks pass.
    // The failure comes only when the bytes are decoded as a message.
    auto garbage = chunksOf<v1::TerminalStateChunk>("\xff\xff\xff", 1);
    const auto valid = chunksOf<v1::TerminalStateChunk>(payload, 2);

    KelvoTerminalStateChunkAssembler assembler;
    EXPECT_EQ(outcome<StateKind>(assembler, shortLast), stateTexts.sizeMismatch);
    // Being told that the transfer did not start at zero shows that the short one is closed. Were
    // it still open, this chunk would be judged against it instead.
    EXPECT_EQ(outcome<StateKind>(assembler, {valid[1]}), stateTexts.notAtZero);
    EXPECT_THROW(assembler.append(garbage[0]), KelvoMessageDecodingError);
    // Sending the same chunks twice shows that a finished identifier is not remembered as used.
    EXPECT_EQ(outcome<StateKind>(assembler, valid), "complete");
    EXPECT_EQ(outcome<StateKind>(assembler, valid), "complete");
}

TEST(ChunkedTransferTest, RefusedStateKeepsThePreviousEpoch)
{
    KelvoTerminalStateChunkAssembler assembler;
    ASSERT_EQ(outcome<StateKind>(assembler, chunksOf<v1::TerminalStateChunk>(StateKind::payload(), 2)), "complete");
    v2::State invalid = validState();
    invalid.set_epoch("ffffffffffffffff");
    // Zero rows still encode and hash correctly, so the state gets through the chunk checks and is
    // refused by the validator, after the last chunk.
    invalid.set_rows(0);
    const auto chunks = chunksOf<v1::TerminalStateChunk>(encodeMessage(invalid), 2);
    EXPECT_FALSE(assembler.append(chunks[0]));
    EXPECT_THROW(assembler.append(chunks[1]), KelvoTerminalStateV2ValidationError);
    // The epoch is still that of the first, accepted state, so it may be recorded only after
    // validation succeeds.
    EXPECT_EQ(assembler.lastPublishedEpoch(), epoch());
    // A validation failure closes the transfer too, so its last chunk, sent again, finds none
    // open.
    EXPECT_EQ(outcome<StateKind>(assembler, {chunks[1]}), stateTexts.notAtZero);
}

// Size 0 and the digest of nothing pass the integrity checks; the empty message that
// decodes from them is no valid state or page.
TEST(ChunkedTransferTest, EmptyPayloadReachesTheValidator)
{
    KelvoTerminalStateChunkAssembler states;
    EXPECT_THROW(states.append(chunksOf<v1::TerminalStateChunk>("", 1)[0]), KelvoTerminalStateV2ValidationError);
    // A refused state leaves the epoch unset when none was published before.
    EXPECT_FALSE(states.lastPublishedEpoch());
    KelvoTerminalHistoryPageChunkAssembler pages;
    EXPECT_THROW(pages.append(chunksOf<v1::HistoryPageChunk>("", 1)[0]), KelvoTerminalStateV2ValidationError);
}

TEST(ChunkedTransferTest, ErrorsAreEqualByText)
{
    EXPECT_EQ(KelvoTerminalStateChunkError::invalid("a"), KelvoTerminalStateChunkError::invalid("a"));
    EXPECT_FALSE(KelvoTerminalStateChunkError::invalid("a") == KelvoTerminalStateChunkError::invalid("b"));
}

} // namespace
} // namespace kelvo::test
