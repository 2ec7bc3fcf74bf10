#pragma once

#include <Tervex/Process/LocalProcess.h>
#include <Tervex/Qt/TerminalView.h>
#include <Tervex/Qt/TerminalViewDelegate.h>

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvo {

// The terminal view of a local program: the engine's view bound to a child on a
// pseudo-terminal. Output of a hidden view only feeds the terminal; the next show redraws it
// whole. Dropped files are typed as shell-quoted paths. Clipboard reads by the program are
// refused.
class KelvoLocalProcessTerminalView : public tervex::TerminalView,
                                      private tervex::LocalProcessDelegate,
                                      private tervex::TerminalViewDelegate {
    Q_OBJECT

public:
    explicit KelvoLocalProcessTerminalView(const std::optional<QFont>& font = std::nullopt, QWidget* parent = nullptr);
    ~KelvoLocalProcessTerminalView() override;

    tervex::LocalProcess& process() { return *process_; }
    bool startProcess(const std::string& executable, const std::vector<std::string>& args,
        const std::vector<std::string>& environment, const std::optional<std::string>& currentDirectory);
    void terminate();

    // Drawn at present: shown in a window, itself and its ancestors visible.
    bool renderingActive() const;

    // Types the dropped paths into the running program; answers whether anything was typed.
    bool insertDroppedPaths(const std::vector<std::string>& paths);

signals:
    void terminalTitleChanged(const QString& title);
    void currentDirectoryChanged(const std::optional<std::string>& directory);
    // `exitCode` is the raw wait status when it could be collected.
    void processTerminated(std::optional<int> exitCode);

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // From the process.
    void processTerminated(tervex::LocalProcess& source, std::optional<std::int32_t> exitCode) override;
    void dataReceived(std::span<const std::uint8_t> slice) override;
    winsize getWindowSize() override;

    // From the view.
    void sizeChanged(tervex::TerminalView& source, std::int64_t newCols, std::int64_t newRows) override;
    void setTerminalTitle(tervex::TerminalView& source, const std::string& title) override;
    void hostCurrentDirectoryUpdate(tervex::TerminalView& source, const std::optional<std::string>& directory) override;
    void send(tervex::TerminalView& source, std::span<const std::uint8_t> data) override;
    void scrolled(tervex::TerminalView& source, double position) override;
    void rangeChanged(tervex::TerminalView& source, std::int64_t startY, std::int64_t endY) override;
    std::optional<std::vector<std::uint8_t>> clipboardRead(tervex::TerminalView& source) override;

    // From the terminal.
    void setTerminalTitle(tervex::Terminal& source, const std::string& title) override;
    std::optional<std::vector<std::uint8_t>> clipboardRead(tervex::Terminal& source) override;

    std::unique_ptr<tervex::LocalProcess> process_;
};

} // namespace kelvo
