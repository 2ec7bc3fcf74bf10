#pragma once

#include <KelvoCore/Attachment/KelvoTerminalEvent.h>
#include <KelvoCore/Attachment/KelvoTerminalSnapshot.h>
#include <KelvoCore/Client/KelvoTerminalSummary.h>
#include <KelvoCore/Support/KelvoAsyncQueue.h>

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kelvo {

using KelvoTerminalEventStream = KelvoAsyncQueue<KelvoTerminalEvent>;

// A terminal's events waiting for a view that is slower than the network. While the stream
// holds this many, or this many bytes, its producer reads no further, so the peer's flow
// control holds the rest back.
inline constexpr std::size_t maximumQueuedTerminalEvents = 256;
inline constexpr std::size_t maximumQueuedTerminalEventBytes = 8 * 1024 * 1024;

inline std::shared_ptr<KelvoTerminalEventStream> makeTerminalEventStream()
{
    return std::make_shared<KelvoTerminalEventStream>(maximumQueuedTerminalEvents, maximumQueuedTerminalEventBytes,
        [](const KelvoTerminalEvent& event) { return event.byteSize(); });
}

// One live remote terminal, whatever carries it. Properties are fixed at construction;
// the four operations are coroutines.
class KelvoTerminalAttaching {
public:
    virtual ~KelvoTerminalAttaching() = default;

    virtual const KelvoTerminalSummary& terminal() const = 0;
    virtual const std::string& history() const = 0;
    virtual const std::optional<KelvoTerminalSnapshot>& snapshot() const = 0;
    virtual bool readOnly() const = 0;
    virtual const std::string& resumeToken() const = 0;
    virtual std::uint32_t semanticStateVersion() const { return 0; }
    virtual std::uint32_t historyPagingVersion() const { return 0; }
    virtual std::uint32_t clipboardWriteVersion() const { return 0; }
    virtual std::uint32_t sessionObjectsVersion() const { return 0; }
    virtual const std::string& attachmentID() const
    {
        static const std::string none;
        return none;
    }
    // The same stream on every call; it ends normally or with an error.
    virtual std::shared_ptr<KelvoTerminalEventStream> events() const = 0;

    virtual asio::awaitable<void> sendInput(std::string bytes) = 0;
    virtual asio::awaitable<void> resize(KelvoTerminalSize size) = 0;
    virtual asio::awaitable<void> requestHistory(terminal::v2::Anchor before, std::uint32_t maximumRows)
    {
        (void)before;
        (void)maximumRows;
        co_return;
    }
    // Never fails.
    virtual asio::awaitable<void> detach() = 0;
};

} // namespace kelvo
