#pragma once

#include <KelvoApp/Terminal/KelvoTerminalColorTheme.h>
#include <KelvoCore/Attachment/KelvoTerminalAttaching.h>
#include <KelvoCore/Attachment/KelvoTerminalReplica.h>

#include <Tervex/Terminal/StateImport.h>

#include <asio/awaitable.hpp>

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

// Joins one live attachment to the terminal that shows it, on the main thread: reads the
// attachment's events in order, writes raw output into the terminal, sends input strictly in
// order, and reports status, title, interactivity, lease and the end of the attachment to its
// owner. Each attachment taken on is a generation of its own; what the old one still delivers
// or fails with is dropped.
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
    // Where a semantic attachment's replica is drawn: the view's whole-state import, which
    // throws the engine's error, and the user's colour theme (the preferences' by default).
    struct StateView {
        std::function<void(const tervex::TerminalStateImport& state)> importState;
        std::function<KelvoTerminalColorTheme()> colorTheme;
    };

    static std::shared_ptr<KelvoTerminalBridge> make(std::shared_ptr<KelvoTerminalAttaching> attachment,
        Callbacks callbacks);
    ~KelvoTerminalBridge();

    KelvoTerminalBridge(const KelvoTerminalBridge&) = delete;
    KelvoTerminalBridge& operator=(const KelvoTerminalBridge&) = delete;

    const std::shared_ptr<KelvoTerminalAttaching>& attachment() const { return attachment_; }
    // Bytes written before a terminal is set are kept (bounded) and handed over first.
    void setTerminal(Terminal terminal);
    bool acceptsUserInput() const { return acceptsUserInput_; }
    // The replica held so far is drawn at once.
    void setStateView(StateView view);
    // Draws a semantic replica again when the colour theme changed since it was last drawn.
    void applyCurrentAppearance();

    void replaceAttachment(std::shared_ptr<KelvoTerminalAttaching> attachment);
    // Before a detach: what the attachment still reports or fails with is dropped.
    void stopReceiving();
    void showSystemMessage(const std::string& message, bool isError = false);

    // From the view: input in call order, a new grid size, a refused keystroke, a title.
    void send(std::string bytes);
    void sizeChanged(std::int64_t columns, std::int64_t rows, std::int64_t cellWidth, std::int64_t cellHeight);
    void inputRefused();
    void setTerminalTitle(const std::string& title);
    // The view's top displayed row among the imported rows; near the oldest loaded row, older
    // history is asked for.
    void scrolled(std::int64_t topRow, bool followsOutput);

    static constexpr std::int64_t historyRequestThreshold = 64;
    const KelvoTerminalReplica& replica() const { return replica_; }

    static constexpr std::size_t pendingOutputLimit = 1 << 20;

private:
    KelvoTerminalBridge(std::shared_ptr<KelvoTerminalAttaching> attachment, Callbacks callbacks);

    bool semantic() const { return attachment_->semanticStateVersion() >= 2; }
    void startReceiving(std::shared_ptr<KelvoTerminalAttaching> attachment, bool resetTerminal);
    static asio::awaitable<void> receive(std::weak_ptr<KelvoTerminalBridge> weak,
        std::shared_ptr<KelvoTerminalAttaching> attachment, std::int64_t generation);
    // False once the process exited.
    bool handle(KelvoTerminalEvent& event);
    void applySemantic(KelvoTerminalEvent& event);
    void renderReplica();
    static asio::awaitable<void> sendHistoryRequest(std::weak_ptr<KelvoTerminalBridge> weak,
        std::shared_ptr<KelvoTerminalAttaching> attachment, KelvoTerminalReplica::HistoryRequest request,
        std::int64_t generation);
    static asio::awaitable<void> drainInput(std::weak_ptr<KelvoTerminalBridge> weak);
    static asio::awaitable<void> sendResize(std::weak_ptr<KelvoTerminalBridge> weak,
        std::shared_ptr<KelvoTerminalAttaching> attachment, KelvoTerminalSize size, std::int64_t generation);
    void feed(std::string_view bytes);
    void reportDisconnect(std::exception_ptr error);
    void systemLine(const std::string& text, const char* colour);

    struct PendingInput {
        std::string bytes;
        std::int64_t generation;
    };

    std::shared_ptr<KelvoTerminalAttaching> attachment_;
    Callbacks callbacks_;
    Terminal terminal_;
    std::string pendingOutput_;
    bool acceptsUserInput_ = true;
    std::int64_t generation_ = 0;
    bool disconnectReported_ = false;
    std::deque<PendingInput> input_;
    bool sendingInput_ = false;
    StateView stateView_;
    KelvoTerminalReplica replica_;
    std::optional<KelvoTerminalColorTheme> renderedColorTheme_;
};

} // namespace kelvo
