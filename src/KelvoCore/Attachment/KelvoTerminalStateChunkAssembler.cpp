/*
 * Joins state chunks through transfer_ and publishes a state only once its payload has been
 * joined, decoded and validated, in that order. An exception at any of these steps leaves
 * lastPublishedEpoch_ at the earlier state's epoch.
 */
#include <KelvoCore/Attachment/KelvoTerminalStateChunkAssembler.h>

#include <KelvoProtocol/KelvoTerminalStateV2Limits.h>
#include <KelvoProtocol/KelvoTerminalStateV2Validator.h>

namespace kelvo {

namespace {

constexpr KelvoChunkedTransfer::Texts stateTransferTexts{
    .transferID = "semantic state transfer ID is invalid",
    .digest = "semantic state digest is invalid",
    .tooLarge = "semantic state transfer is too large",
    .chunkRange = "semantic state chunk range is invalid",
    .notStartedAtZero = "semantic state transfer did not start at zero",
    .inconsistent = "semantic state chunks are inconsistent",
    .exceededSize = "semantic state payload exceeded its declared size",
    .sizeMismatch = "semantic state payload size did not match",
    .digestMismatch = "semantic state digest did not match",
};

// Passed to transfer_ beside the byte limit, so a transfer is bounded in its number of chunks as
// well as in its size.
constexpr std::uint32_t maximumStateChunks = 16;

} // namespace

KelvoTerminalStateChunkAssembler::KelvoTerminalStateChunkAssembler()
    : transfer_(stateTransferTexts, KelvoTerminalStateV2Limits::maxEncodedStateBytes, maximumStateChunks)
{
}

std::optional<KelvoSharedState> KelvoTerminalStateChunkAssembler::append(const v1::TerminalStateChunk& chunk)
{
    std::optional<std::string> payload = transfer_.append(chunk);
    if (!payload) {
        return std::nullopt;
    }
    auto state = KelvoSharedState::decode(*payload);
    KelvoTerminalStateV2Validator::validate(*state);
    // Set last, after validate, so that a state which was rejected never shows up as published.
    lastPublishedEpoch_ = state->epoch();
    return state;
}

} // namespace kelvo
