#pragma once

#include <KelvoApp/Terminal/KelvoTerminalBridgeView.h>
#include <KelvoApp/Terminal/KelvoTerminalColorTheme.h>
#include <KelvoCore/Attachment/KelvoTerminalAttaching.h>
#include <KelvoCore/Attachment/KelvoTerminalReplica.h>
#include <KelvoCore/Support/OneShotContinuation.h>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// The bridge's own reasons for ending an attachment.
class KelvoTerminalBridgeError : public std::runtime_error {
public:
    enum class Case { attachmentEnded,
        legacyDataOnSemanticAttachment,
        semanticDataOnLegacyAttachment };

    explicit KelvoTerminalBridgeError(Case errorCase);
    Case errorCase() const { return case_; }

private:
    Case case_;
};

// Joins one live attachment to the terminal view that shows it, on the main thread: reads the
// attachment's events in order, writes raw output into the terminal, sends input strictly in
// order, and reports status, title, interactivity, lease and the end of the attachment to its
// owner. Each attachment taken on is a generation of its own; what the old one still delivers
// or fails with is dropped. The bridge owns its view for its whole life; without a view
// factory it runs headless and its output goes to the terminal callback.
class KelvoTerminalBridge : public std::enable_shared_from_this<KelvoTerminalBridge> {
public:
    struct Callbacks {
        std::function<void(const std::string& status)> statusChanged;
        std::function<void(const std::string& title)> titleChanged;
        std::function<void(bool interactive)> interactiveChanged;
        std::function<void(bool readOnly)> leaseChanged;
        std::function<void()> readOnlyInputAttempted;
        std::function<void(std::exception_ptr error)> disconnected;
    };
    // Where the terminal's bytes go: the terminal view once it exists.
    using Terminal = std::function<void(std::string_view bytes)>;

    static std::shared_ptr<KelvoTerminalBridge> make(std::shared_ptr<KelvoTerminalAttaching> attachment,
        Callbacks callbacks, const KelvoTerminalBridgeViewFactory& makeView = {});
    ~KelvoTerminalBridge();

    KelvoTerminalBridge(const KelvoTerminalBridge&) = delete;
    KelvoTerminalBridge& operator=(const KelvoTerminalBridge&) = delete;

    const std::shared_ptr<KelvoTerminalAttaching>& attachment() const { return attachment_; }
    // The view, none when headless.
    KelvoTerminalBridgeView* view() const { return view_.get(); }
    // Also receives every byte the view is fed. Bytes written before a terminal or a view
    // exists are kept (bounded) and handed over first.
    void setTerminal(Terminal terminal);
    bool acceptsUserInput() const { return acceptsUserInput_; }

    void replaceAttachment(std::shared_ptr<KelvoTerminalAttaching> attachment);
    // Before a detach: what the attachment still reports or fails with is dropped.
    void stopReceiving();
    void showSystemMessage(const std::string& message, bool isError = false);

    // Re-applies the user's font and colours, and renders a semantic replica again when its
    // colours belong to another theme.
    void applyCurrentAppearance();

    // Typed input, in call order; refused while read-only.
    void send(std::string bytes);
    // What the view sends: while read-only only the terminal's own replies get here, and
    // those are dropped without a warning.
    void sendFromView(std::string bytes);
    // The terminal's reply to a query in the output, after what was sent before it. Replies not
    // yet sent are joined and held up to replyQueueLimit bytes; a reply that does not fit is
    // dropped, so that a program flooding queries never holds the user's input back far.
    void sendReplyFromView(std::string bytes);
    static constexpr std::size_t replyQueueLimit = 65536;
    // Bytes of replies waiting to be sent.
    std::size_t queuedReplyBytes() const { return replyBytes_; }
    void sizeChanged(std::int64_t columns, std::int64_t rows, std::int64_t cellWidth, std::int64_t cellHeight);
    void inputRefused();
    void setTerminalTitle(const std::string& title);
    // The view scrolled; a semantic terminal may page older history in.
    void scrolled();
    // Opens a link of the terminal's output when the host policy accepts it.
    static void openLink(const std::string& link);

    static constexpr std::size_t pendingOutputLimit = 1 << 20;
    // While the view holds this much output back behind an image, no further event is read, so
    // that the attachment's stream fills and the peer's flow control holds the rest.
    static constexpr std::size_t heldOutputLimit = 4 << 20;
    // The view has taken in all the output it held; reading goes on.
    void heldOutputTaken();
    // Semantic states are drawn at most once per frame: the first at once, those that come
    // before the frame ends as one drawing of the newest at its end.
    static constexpr std::chrono::nanoseconds frameInterval{16'670'000};
    // Older history is asked for once the top displayed row is this close to the oldest loaded one.
    static constexpr std::int64_t historyRequestThreshold = 64;
    // How often in a row a history request that was given up is asked again without a scroll.
    static constexpr int maximumHistoryRetries = 3;
    const KelvoTerminalReplica& replica() const { return replica_; }

private:
    KelvoTerminalBridge(std::shared_ptr<KelvoTerminalAttaching> attachment, Callbacks callbacks);

    bool semantic() const { return attachment_->semanticStateVersion() >= 2; }
    void startReceiving(std::shared_ptr<KelvoTerminalAttaching> attachment, bool resetTerminal);
    static asio::awaitable<void> receive(std::weak_ptr<KelvoTerminalBridge> weak,
        std::shared_ptr<KelvoTerminalEventStream> events, std::int64_t generation);
    // What the receive loop waits for before its next event: nothing unless the view holds
    // heldOutputLimit bytes or more.
    std::shared_ptr<OneShotContinuation<void>> heldOutputWait();
    void endHeldOutputWait();
    // False once the process exited.
    bool handle(const KelvoTerminalEvent& event);
    // The semantic side: states, history pages, scrolling and re-rendering.
    void handleSemantic(const KelvoTerminalEvent& event);
    void semanticScrolled();
    void historyUnanswered();
    void askForHistory(std::int64_t displayedRow);
    void semanticAppearanceChanged();
    void renderReplica();
    // Draws the replica now, or at the end of the current frame when one was drawn in it.
    void drawReplica();
    void frameEnded();
    static asio::awaitable<void> sendHistoryRequest(std::weak_ptr<KelvoTerminalBridge> weak,
        std::shared_ptr<KelvoTerminalAttaching> attachment, KelvoTerminalReplica::HistoryRequest request,
        std::int64_t generation);
    void applySnapshot(const KelvoTerminalSnapshot& snapshot);
    static asio::awaitable<void> drainInput(std::weak_ptr<KelvoTerminalBridge> weak);
    static asio::awaitable<void> sendResize(std::weak_ptr<KelvoTerminalBridge> weak,
        std::shared_ptr<KelvoTerminalAttaching> attachment, KelvoTerminalSize size, std::int64_t generation);
    void setAcceptsUserInput(bool accepts);
    void queueInput(std::string bytes);
    void startSendingInput();
    void feed(std::string_view bytes);
    void reportDisconnect(std::exception_ptr error);
    void systemLine(const std::string& text, const char* colour);

    struct PendingInput {
        std::string bytes;
        std::int64_t generation;
        bool reply = false;
    };

    std::shared_ptr<KelvoTerminalAttaching> attachment_;
    Callbacks callbacks_;
    std::unique_ptr<KelvoTerminalBridgeView> view_;
    Terminal terminal_;
    std::string pendingOutput_;
    std::shared_ptr<OneShotContinuation<void>> heldOutputWait_;
    bool acceptsUserInput_ = true;
    std::int64_t generation_ = 0;
    bool disconnectReported_ = false;
    std::deque<PendingInput> input_;
    std::size_t replyBytes_ = 0;
    bool sendingInput_ = false;
    KelvoTerminalReplica replica_;
    // The window last drawn, whose rows the view's row indices refer to.
    std::optional<KelvoTerminalReplicaWindow> drawnWindow_;
    bool frameOpen_ = false;
    bool drawPending_ = false;
    // A state came while the user read rows above the server's screen; drawn when they scroll.
    bool drawOwed_ = false;
    // Requests given up and asked again since the last page or scroll.
    int historyRetries_ = 0;
    // A request went out whose page or give-up has not come yet. The attachment lets the next
    // one out as soon as the page reaches it, so asking then would bring the same rows twice.
    bool historyAsked_ = false;
    // The theme of the last import; none before the first.
    std::optional<KelvoTerminalColorTheme> renderedColorTheme_;
};

} // namespace kelvo
