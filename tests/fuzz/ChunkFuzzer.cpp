// Feeds chunked transfers of semantic states and history pages to their assemblers: the
// payload, the chunk count and the perturbations of each chunk come from the input, sizes and
// digests are made right unless a perturbation breaks them. A state or page handed back
// passes the validator and re-encodes to an equal message; a refused chunk that does not end
// its transfer leaves the assembler as it was.
#include <KelvoCore/Attachment/KelvoTerminalHistoryPageChunkAssembler.h>
#include <KelvoCore/Attachment/KelvoTerminalStateChunkAssembler.h>
#include <KelvoCore/Attachment/KelvoTerminalStateChunkError.h>
#include <KelvoProtocol/KelvoMessageCoding.h>
#include <KelvoProtocol/KelvoTerminalStateV2ValidationError.h>
#include <KelvoProtocol/KelvoTerminalStateV2Validator.h>

#include <openssl/sha.h>

#include "FuzzSupport.h"

#include <optional>

namespace {

using namespace kelvo;

std::string sha256(std::string_view bytes)
{
    std::string digest(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

// One chunk's fields, of which `change` alters one.
template <class Chunk>
Chunk chunkOf(fuzz::FuzzInput& input, std::string_view payload, std::uint32_t index, std::uint32_t count,
    std::string_view id, std::uint8_t change)
{
    const std::size_t piece = (payload.size() + count - 1) / count;
    Chunk chunk;
    chunk.set_transfer_id(std::string(id));
    chunk.set_chunk_index(index);
    chunk.set_chunk_count(count);
    chunk.set_total_size(static_cast<std::uint32_t>(payload.size()));
    chunk.set_sha256(sha256(payload));
    chunk.set_data(std::string(payload.substr(std::min<std::size_t>(payload.size(), index * piece), piece)));
    switch (change % 16) {
    case 1: chunk.set_transfer_id(std::string(input.piece())); break;
    case 2: chunk.set_chunk_index(input.byte()); break;
    case 3: chunk.set_chunk_count(input.byte()); break;
    case 4: chunk.set_total_size(chunk.total_size() + input.u16() - 0x8000); break;
    case 5: chunk.set_sha256(std::string(input.piece())); break;
    case 6: chunk.set_data(std::string(input.piece())); break;
    case 7: chunk.mutable_data()->append(input.piece()); break;
    default: break;
    }
    return chunk;
}

template <class Message>
void checkDelivered(const Message& message)
{
    KelvoTerminalStateV2Validator::validate(message);
    const std::string encoded = encodeMessage(message);
    fuzz::require(encodeMessage(decodeMessage<Message>(encoded)) == encoded, "a delivered message re-encodes equal");
}

// Refusals of a chunk's own fields, which come before the transfer is touched. A chunk that
// overruns the size may have started a transfer, and the last chunk ends its transfer
// whatever comes of it.
bool refusedUntouched(std::string_view message)
{
    return message.find("exceeded its declared size") == std::string_view::npos
        && message.find("did not match") == std::string_view::npos;
}

// The outcome of one append as text: the delivered message's encoding, "-" for none, or the
// refusal's message.
template <class Assembler, class Chunk>
std::string appended(Assembler& assembler, const Chunk& chunk, bool& untouched)
{
    untouched = false;
    try {
        if (const auto delivered = assembler.append(chunk)) {
            checkDelivered(**delivered);
            return encodeMessage(**delivered);
        }
        return "-";
    } catch (const KelvoTerminalStateChunkError& error) {
        untouched = refusedUntouched(error.what());
        return error.what();
    } catch (const KelvoMessageDecodingError& error) {
        return error.what();
    } catch (const KelvoTerminalStateV2ValidationError& error) {
        return error.what();
    }
}

template <class Assembler, class Chunk>
void transfer(Assembler& assembler, fuzz::FuzzInput& input)
{
    const std::uint8_t shape = input.byte();
    const std::string_view payload = input.piece();
    const std::uint32_t count = 1 + shape % 4;
    std::string id = "0123456789abcdef";
    id[0] = static_cast<char>(shape >> 4);
    // Set after a refused chunk: the assembler as it was before, fed the same chunks since.
    std::optional<Assembler> untouched;
    for (std::uint32_t index = 0; index < count && !input.empty(); ++index) {
        const auto chunk = chunkOf<Chunk>(input, payload, index, count, id, input.byte());
        const std::optional<Assembler> before = untouched ? std::nullopt : std::optional<Assembler>(assembler);
        bool refused = false;
        const std::string outcome = appended(assembler, chunk, refused);
        if (untouched) {
            bool ignored = false;
            fuzz::require(appended(*untouched, chunk, ignored) == outcome, "a refused chunk left the transfer as it was");
        } else if (refused) {
            untouched = before;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::FuzzInput input(data, size);
    KelvoTerminalStateChunkAssembler states;
    KelvoTerminalHistoryPageChunkAssembler pages;
    while (!input.empty()) {
        if (input.byte() % 2 == 0) {
            transfer<KelvoTerminalStateChunkAssembler, v1::TerminalStateChunk>(states, input);
        } else {
            transfer<KelvoTerminalHistoryPageChunkAssembler, v1::HistoryPageChunk>(pages, input);
        }
    }
    return 0;
}
