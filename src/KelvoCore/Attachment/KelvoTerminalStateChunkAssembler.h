#pragma once

#include <KelvoCore/Attachment/KelvoChunkedTransfer.h>
#include <KelvoProtocol/KelvoSharedMessage.h>

#include <optional>
#include <string>

#include "kelvo.pb.h"

namespace kelvo {

// Joins the chunks of semantic-state transfers, one transfer at a time, in arrival order,
// and hands back each completed state decoded and validated.
class KelvoTerminalStateChunkAssembler {
public:
    KelvoTerminalStateChunkAssembler();

    // Absent until a chunk completes its transfer. Throws KelvoTerminalStateChunkError for a
    // chunk or payload that breaks the transfer, KelvoMessageDecodingError and
    // KelvoTerminalStateV2ValidationError unchanged for the joined state.
    std::optional<KelvoSharedState> append(const v1::TerminalStateChunk& chunk);

    // The epoch of the last state completed and validated; absent before the first.
    const std::optional<std::string>& lastPublishedEpoch() const noexcept { return lastPublishedEpoch_; }

private:
    std::optional<std::string> lastPublishedEpoch_;
    KelvoChunkedTransfer transfer_;
};

} // namespace kelvo
