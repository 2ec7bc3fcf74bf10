#pragma once

#include <KelvoCore/Attachment/KelvoTerminalSnapshot.h>
#include <KelvoCore/Client/KelvoTerminalSummary.h>
#include <KelvoCore/Transport/KelvoFramedStream.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kelvo {

// Starts a wait that calls `expired` once `timeout` has passed, from any thread.
using KelvoWaitStarter = std::function<void(std::chrono::milliseconds timeout, std::function<void()> expired)>;

// An accepted attach: the open stream and everything the live terminal attachment is made
// from. The stream is still open for sending; whoever holds this value owns it.
struct KelvoAttachedTerminal {
    std::shared_ptr<KelvoFramedStream> stream;
    KelvoTerminalSummary terminal;
    std::string attachmentID; // empty without session objects
    std::string leaseID;
    std::string resumeToken;
    bool readOnly = false; // the server's decision, not the flag asked for
    std::string history;
    std::optional<KelvoTerminalSnapshot> snapshot;
    // Versions the server selected, 0 for a capability it did not select.
    std::uint32_t semanticStateVersion = 0;
    std::uint32_t historyPagingVersion = 0;
    std::uint32_t clipboardWriteVersion = 0;
    std::uint32_t sessionObjectsVersion = 0;
    // Times a history request's wait for its page; unset for a steady timer (tests end the
    // wait when they choose).
    KelvoWaitStarter historyAnswerWait;
};

} // namespace kelvo
