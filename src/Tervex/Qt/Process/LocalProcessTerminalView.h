#pragma once

#include <Tervex/Process/LocalProcess.h>
#include <Tervex/Qt/View/TerminalView.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tervex {

class LocalProcessTerminalView;

// What the owner of a local-process view hears about; held without ownership.
class LocalProcessTerminalViewDelegate {
public:
    virtual ~LocalProcessTerminalViewDelegate() = default;
    virtual void sizeChanged(LocalProcessTerminalView& source, std::int64_t newCols, std::int64_t newRows) = 0;
    virtual void setTerminalTitle(LocalProcessTerminalView& source, const std::string& title) = 0;
    virtual void hostCurrentDirectoryUpdate(TerminalView& source, const std::optional<std::string>& directory) = 0;
    virtual void processTerminated(TerminalView& source, std::optional<std::int32_t> exitCode) = 0;
};

// A terminal view running one local program on a pseudo-terminal: the program's output is drawn,
// the view's input and the terminal's replies go to the program, grid changes reach the
// pseudo-terminal. Its process delivers on the main queue.
class LocalProcessTerminalView : public TerminalView, public TerminalViewDelegate, public LocalProcessDelegate {
    Q_OBJECT

public:
    explicit LocalProcessTerminalView(QWidget* parent = nullptr);
    LocalProcessTerminalView(const QRect& frame, const std::optional<QFont>& font, const TerminalOptions& options,
        QWidget* parent = nullptr);
    ~LocalProcessTerminalView() override;

    std::unique_ptr<LocalProcess> process;
    LocalProcessTerminalViewDelegate* processDelegate = nullptr;

    void startProcess(const std::string& executable = "/bin/bash", const std::vector<std::string>& args = {},
        const std::optional<std::vector<std::string>>& environment = std::nullopt,
        const std::optional<std::string>& execName = std::nullopt,
        const std::optional<std::string>& currentDirectory = std::nullopt);
    void terminate();
    void setHostLogging(const std::optional<std::string>& directory);

    // TerminalViewDelegate
    void sizeChanged(TerminalView& source, std::int64_t newCols, std::int64_t newRows) override;
    void setTerminalTitle(TerminalView& source, const std::string& title) override;
    void hostCurrentDirectoryUpdate(TerminalView& source, const std::optional<std::string>& directory) override;
    void send(TerminalView& source, std::span<const std::uint8_t> data) override;
    void sendReply(TerminalView& source, std::span<const std::uint8_t> data) override;
    void scrolled(TerminalView&, double) override { }
    void rangeChanged(TerminalView&, std::int64_t, std::int64_t) override { }
    void clipboardCopy(TerminalView& source, const std::vector<std::uint8_t>& content) override;
    std::optional<std::vector<std::uint8_t>> clipboardRead(TerminalView& source) override;

    // LocalProcessDelegate
    void processTerminated(LocalProcess& source, std::optional<std::int32_t> exitCode) override;
    void dataReceived(std::span<const std::uint8_t> slice) override;
    winsize getWindowSize() override;
    // Output waits in the process while an image is loaded aside, so that what the terminal
    // holds meanwhile is bounded by the process's read limit, not by the child's output.
    bool holdsOutput() override;

    // The view's own send paths stay reachable beside the delegate's.
    using TerminalView::clipboardCopy;
    using TerminalView::clipboardRead;
    using TerminalView::scrolled;
    using TerminalView::send;
    using TerminalView::setTerminalTitle;
    using TerminalView::sizeChanged;

protected:
    void heldOutputTaken() override;

private:
    void setupProcess();
};

} // namespace tervex
