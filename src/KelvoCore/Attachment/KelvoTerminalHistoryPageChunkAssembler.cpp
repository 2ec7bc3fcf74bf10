/*
 * Passes history page chunks to a chunked transfer set up with page-specific error texts and
 * limits, and turns the finished payload into a page. Until the transfer gives back a payload,
 * append returns nothing; then the bytes are decoded and validated before the page leaves.
 */
#include <KelvoCore/Attachment/KelvoTerminalHistoryPageChunkAssembler.h>

#include <KelvoProtocol/KelvoTerminalStateV2Limits.h>
#include <KelvoProtocol/KelvoTerminalStateV2Validator.h>

namespace kelvo {

namespace {

// Pages report less detail than states: metadata, range and integrity share a text each.
constexpr KelvoChunkedTransfer::Texts texts{
    .transferID = "history page transfer metadata is invalid",
    .digest = "history page transfer metadata is invalid",
    .tooLarge = "history page chunk range is invalid",
    .chunkRange = "history page chunk range is invalid",
    .notStartedAtZero = "history page transfer did not start at zero",
    .inconsistent = "history page chunks are inconsistent",
    .exceededSize = "history page payload exceeded its declared size",
    .sizeMismatch = "history page payload integrity check failed",
    .digestMismatch = "history page payload integrity check failed",
};

constexpr std::uint32_t maximumChunkCount = 8;

} // namespace

KelvoTerminalHistoryPageChunkAssembler::KelvoTerminalHistoryPageChunkAssembler()
    : transfer_(texts, KelvoTerminalStateV2Limits::maxEncodedHistoryPageBytes, maximumChunkCount)
{
}

std::optional<KelvoSharedHistoryPage> KelvoTerminalHistoryPageChunkAssembler::append(const v1::HistoryPageChunk& chunk)
{
    std::optional<std::string> payload = transfer_.append(chunk);
    if (!payload) {
        return std::nullopt;
    }
    // An exception from decoding or validation leaves append before the return, so a caller never
    // receives a page that failed either step.
    auto page = KelvoSharedHistoryPage::decode(*payload);
    KelvoTerminalStateV2Validator::validate(*page);
    return page;
}

} // namespace kelvo
