#pragma once

#include <Tervex/Qt/Process/LocalProcessTerminalView.h>

#include <QPointer>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace kelvo {

class KelvoPageAlert;

// The terminal view of a local shell: the engine's local-process view whose output, while the
// view is hidden, only feeds the terminal; showing it again catches up. Dropped files are typed
// as shell-quoted paths; a drop with a control character in a name is refused with a message.
// Clipboard reads by the program are refused.
class KelvoLocalProcessTerminalView : public tervex::LocalProcessTerminalView,
                                      private tervex::LocalProcessTerminalViewDelegate {
    Q_OBJECT

public:
    explicit KelvoLocalProcessTerminalView(const std::optional<QFont>& font = std::nullopt, QWidget* parent = nullptr);
    ~KelvoLocalProcessTerminalView() override;

    bool startProcess(const std::string& executable, const std::vector<std::string>& args,
        const std::vector<std::string>& environment, const std::optional<std::string>& currentDirectory);

    // Drawn at present: shown in a window, itself and its ancestors visible.
    bool renderingActive() const;

    // Types the dropped paths into the running program; answers whether anything was typed.
    bool insertDroppedPaths(const std::vector<std::string>& paths);

    // The application zooms: the user's font size, in every terminal.
    bool zoomIn() override;
    bool zoomOut() override;
    bool zoomReset() override;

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
    void showRefusedDrop(const std::vector<std::string>& paths);
    void dataReceived(std::span<const std::uint8_t> slice) override;
    std::optional<std::vector<std::uint8_t>> clipboardRead(tervex::TerminalView& source) override;
    std::optional<std::vector<std::uint8_t>> clipboardRead(tervex::Terminal& source) override;

    // From the engine's local-process view.
    void sizeChanged(tervex::LocalProcessTerminalView& source, std::int64_t newCols, std::int64_t newRows) override;
    void setTerminalTitle(tervex::LocalProcessTerminalView& source, const std::string& title) override;
    void hostCurrentDirectoryUpdate(tervex::TerminalView& source, const std::optional<std::string>& directory) override;
    void processTerminated(tervex::TerminalView& source, std::optional<std::int32_t> exitCode) override;

    QPointer<KelvoPageAlert> refusedDropAlert_;
};

} // namespace kelvo
