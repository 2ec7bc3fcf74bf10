#pragma once

#include <QString>

#include <functional>

#include <Tervex/Qt/View/TerminalView.h>

namespace kelvo {

// The application's terminal view for a program it does not trust: titles it sets are passed
// on, its clipboard writes follow the host policy and its clipboard reads are refused. While
// read-only it refuses keys, typed and pasted text, and tells its owner.
class KelvoNativeTerminalView : public tervex::TerminalView {
    Q_OBJECT

public:
    explicit KelvoNativeTerminalView(const std::optional<QFont>& font = std::nullopt, QWidget* parent = nullptr);
    KelvoNativeTerminalView(const std::optional<QFont>& font, const tervex::TerminalOptions& options,
        QWidget* parent = nullptr);

    // Host output and whole states: through the view while it is shown, into the terminal
    // alone while it is hidden.
    void feedOutput(std::span<const std::uint8_t> bytes);
    void importOutputState(const tervex::TerminalStateImport& state);
    // Output the terminal holds back while an image is decoded elsewhere, and what is called
    // once all of it has been taken in.
    std::size_t heldOutputBytes() const;
    std::function<void()> heldOutputDrained;

    // Called when a key, committed text or a paste is refused because the view is read-only.
    std::function<void()> readOnlyInputAttempted;
    // Whether the key would reach the program when the view takes input.
    static bool reachesProgram(const QKeyEvent& event);

    // The application zooms: the user's font size, in every terminal.
    bool zoomIn() override;
    bool zoomOut() override;
    bool zoomReset() override;

signals:
    void terminalTitleChanged(const QString& title);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void heldOutputTaken() override;

private:
    void setTerminalTitle(tervex::Terminal& source, const std::string& title) override;
    void clipboardCopy(tervex::Terminal& source, const std::vector<std::uint8_t>& content) override;
    std::optional<std::vector<std::uint8_t>> clipboardRead(tervex::Terminal& source) override;
};

} // namespace kelvo
