#pragma once

#include <KelvoCore/Attachment/KelvoChunkedTransfer.h>
#include <KelvoProtocol/KelvoSharedMessage.h>

#include <optional>

#include "kelvo.pb.h"

namespace kelvo {

// Joins the chunks of history-page transfers, one transfer at a time, in arrival order,
// and hands back each completed page decoded and validated.
class KelvoTerminalHistoryPageChunkAssembler {
public:
    KelvoTerminalHistoryPageChunkAssembler();

    // Absent until a chunk completes its transfer. Throws KelvoTerminalStateChunkError for a
    // chunk or payload that breaks the transfer, KelvoMessageDecodingError and
    // KelvoTerminalStateV2ValidationError unchanged for the joined page.
    std::optional<KelvoSharedHistoryPage> append(const v1::HistoryPageChunk& chunk);

private:
    KelvoChunkedTransfer transfer_;
};

} // namespace kelvo
