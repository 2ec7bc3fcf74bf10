#pragma once

// The attachment folder: terminal attachments and their values, chunked transfers and the terminal
// replica.

#include <KelvoCore/Attachment/KelvoAttachedTerminal.h>
#include <KelvoCore/Attachment/KelvoTerminalAttaching.h>
#include <KelvoCore/Attachment/KelvoTerminalHistoryPageChunkAssembler.h>
#include <KelvoCore/Attachment/KelvoTerminalHistoryRequestInFlight.h>
#include <KelvoCore/Attachment/KelvoTerminalStateChunkAssembler.h>
#include <KelvoCore/Support/OneShotContinuation.h>
#include <KelvoCore/Transport/KelvoFramedStream.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kelvo.pb.h"

namespace kelvo {

// The live link to one terminal of a Kelvo host, on the stream its attach request opened.
// An actor: operations on the changing state run one at a time on its own strand. Commands
// carry sequence numbers 1, 2, 3 ... and each is written only after the previous one; the
// first failed write fails that command and every later one. Events are checked against the
// terminal, the attachment and the negotiated capabilities before they reach `events`; while
// that holds all it may, the stream is not read, so the host's credit is held back.
class KelvoTerminalAttachment final : public KelvoTerminalAttaching,
                                      public std::enable_shared_from_this<KelvoTerminalAttachment> {
public:
    // Takes over the attach stream and starts reading it on a strand of `executor`.
    static std::shared_ptr<KelvoTerminalAttachment> start(asio::any_io_executor executor,
        KelvoAttachedTerminal attached);
    // Ends the event stream normally if it has not ended, and resets the stream unless detached.
    ~KelvoTerminalAttachment() override;

    KelvoTerminalAttachment(const KelvoTerminalAttachment&) = delete;
    KelvoTerminalAttachment& operator=(const KelvoTerminalAttachment&) = delete;

    const KelvoTerminalSummary& terminal() const override { return terminal_; }
    const std::string& history() const override { return history_; }
    const std::optional<KelvoTerminalSnapshot>& snapshot() const override { return snapshot_; }
    // The attach-time flag; lease changes do not alter it.
    bool readOnly() const override { return readOnly_; }
    const std::string& resumeToken() const override { return resumeToken_; }
    std::uint32_t semanticStateVersion() const override { return semanticStateVersion_; }
    std::uint32_t historyPagingVersion() const override { return historyPagingVersion_; }
    std::uint32_t clipboardWriteVersion() const override { return clipboardWriteVersion_; }
    std::uint32_t sessionObjectsVersion() const override { return sessionObjectsVersion_; }
    const std::string& attachmentID() const override { return attachmentID_; }
    std::shared_ptr<KelvoTerminalEventStream> events() const override { return events_; }

    // Input and resize send nothing while the lease is held elsewhere or after detach. Input
    // beyond `maximumInputBytesPerCommand` goes out as several commands in a row. A resize
    // with no rows or columns, one pixel side only, or a side above 65,535 pixels sends
    // nothing either.
    asio::awaitable<void> sendInput(std::string bytes) override;
    asio::awaitable<void> resize(KelvoTerminalSize size) override;
    // Sends nothing without semantic state 2 and history paging, after detach, or while an
    // earlier request is unanswered. Fails before the first semantic state and for a
    // request the validator refuses. Only the page that fits the request goes on to the
    // events; a page that does not fit it, an error event, or `historyAnswerTimeout` without
    // a page gives the request up with a historyUnanswered event instead, and a page nobody
    // asked for is dropped.
    asio::awaitable<void> requestHistory(terminal::v2::Anchor before, std::uint32_t maximumRows) override;
    // Writes the detach command last, with end of stream, then ends the event stream normally.
    asio::awaitable<void> detach() override;

    // The client event for a host's clipboard write, or KelvoProtocolError when the write is
    // not negotiated or not acceptable.
    static KelvoTerminalEvent clipboardEvent(const v1::ClipboardWrite& write, std::uint32_t semanticStateVersion,
        std::uint32_t clipboardWriteVersion);

    static constexpr std::size_t maximumClipboardBytes = 262'144;
    // Well inside the frame limit with the command's other fields.
    static constexpr std::size_t maximumInputBytesPerCommand = 1'048'576;
    static constexpr std::uint32_t maximumPixelSide = 65'535;
    // Long enough for a page on a loaded host, short enough that a user at the top of the
    // loaded rows is not left waiting on a lost one.
    static constexpr std::chrono::seconds historyAnswerTimeout{10};

private:
    struct SendChain;
    enum class Next { read,
        stop };

    KelvoTerminalAttachment(asio::any_io_executor executor, KelvoAttachedTerminal attached);

    template <typename T>
    asio::awaitable<T> onStrand(asio::awaitable<T> work);

    asio::awaitable<void> sendInputHere(std::string bytes);
    asio::awaitable<void> resizeHere(KelvoTerminalSize size);
    asio::awaitable<void> requestHistoryHere(terminal::v2::Anchor before, std::uint32_t maximumRows);
    asio::awaitable<void> detachHere();

    v1::TerminalCommand command(bool withLease) const;
    asio::awaitable<void> send(v1::TerminalCommand command, bool endOfStream = false);
    std::shared_ptr<OneShotContinuation<void>> enqueue(v1::TerminalCommand command, bool endOfStream);
    static asio::awaitable<void> drain(std::shared_ptr<SendChain> chain);

    static asio::awaitable<void> receiveTask(std::weak_ptr<KelvoTerminalAttachment> weak,
        std::shared_ptr<KelvoFramedStream> stream);
    Next handle(const v1::WireMessage& message);
    void answerHistoryRequest(KelvoSharedHistoryPage page);
    void startHistoryAnswerWait(std::uint64_t number);
    void giveUpHistoryRequest(std::uint64_t number);
    static asio::awaitable<void> roomForEvents(std::shared_ptr<KelvoTerminalEventStream> events);
    std::string currentHistoryEpoch() const;

    // Fixed at construction, read from any thread.
    const KelvoTerminalSummary terminal_;
    const std::string history_;
    const std::optional<KelvoTerminalSnapshot> snapshot_;
    const bool readOnly_;
    const std::string resumeToken_;
    const std::uint32_t semanticStateVersion_;
    const std::uint32_t historyPagingVersion_;
    const std::uint32_t clipboardWriteVersion_;
    const std::uint32_t sessionObjectsVersion_;
    const std::string attachmentID_;
    const std::shared_ptr<KelvoTerminalEventStream> events_;
    const std::shared_ptr<KelvoFramedStream> stream_;
    const std::string leaseID_;
    const KelvoWaitStarter historyAnswerWait_;
    asio::strand<asio::any_io_executor> strand_;

    // Touched on the strand only.
    std::uint64_t sequence_ = 1;
    std::shared_ptr<SendChain> sendChain_;
    bool detached_ = false;
    bool writable_;
    KelvoTerminalStateChunkAssembler stateChunks_;
    KelvoTerminalHistoryPageChunkAssembler historyPageChunks_;
    KelvoTerminalHistoryRequestInFlight historyRequest_;
};

} // namespace kelvo
