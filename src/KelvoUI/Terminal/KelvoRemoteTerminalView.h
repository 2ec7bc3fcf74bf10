#pragma once

#include <KelvoApp/Terminal/KelvoTerminalBridgeView.h>
#include <KelvoUI/Terminal/KelvoNativeTerminalView.h>

#include <Tervex/Qt/Support/QtScheduler.h>
#include <Tervex/Qt/View/TerminalViewDelegate.h>

#include <QPointer>

namespace kelvo {

// The terminal view of one remote terminal: a native terminal view whose user input, resizes,
// titles, scrolling and links go to its bridge, and into which the bridge feeds output.
class KelvoRemoteTerminalView : public KelvoTerminalBridgeView, public tervex::TerminalViewDelegate {
public:
    KelvoRemoteTerminalView(KelvoTerminalBridge& bridge, std::int64_t columns, std::int64_t rows);
    ~KelvoRemoteTerminalView() override;

    // The factory that gives every bridge a view of this kind.
    static KelvoTerminalBridgeViewFactory factory();

    KelvoNativeTerminalView& terminalView() const { return *view_; }

    QWidget* widget() override;
    void feed(std::string_view bytes) override;
    std::size_t heldOutputBytes() const override;
    void resizeTerminal(std::int64_t columns, std::int64_t rows) override;
    void setAcceptsUserInput(bool accepts) override;
    void applyCurrentAppearance() override;
    void importState(const tervex::TerminalStateImport& state) override;
    Viewport importedDisplayViewport() const override;
    tervex::Scheduler* frameScheduler() override { return &frames_; }

    void sizeChanged(tervex::TerminalView& source, std::int64_t newCols, std::int64_t newRows) override;
    void setTerminalTitle(tervex::TerminalView& source, const std::string& title) override;
    void hostCurrentDirectoryUpdate(tervex::TerminalView& source, const std::optional<std::string>& directory) override;
    void send(tervex::TerminalView& source, std::span<const std::uint8_t> data) override;
    void sendReply(tervex::TerminalView& source, std::span<const std::uint8_t> data) override;
    void scrolled(tervex::TerminalView& source, double position) override;
    void clipboardCopy(tervex::TerminalView& source, const std::vector<std::uint8_t>& content) override;
    std::optional<std::vector<std::uint8_t>> clipboardRead(tervex::TerminalView& source) override;
    void rangeChanged(tervex::TerminalView& source, std::int64_t startY, std::int64_t endY) override;
    void requestOpenLink(tervex::TerminalView& source, const std::string& link,
        const std::map<std::string, std::string>& params) override;

private:
    KelvoTerminalBridge& bridge_;
    // Guarded: a container that is torn down with the view still inside must not leave this dangling.
    QPointer<KelvoNativeTerminalView> view_;
    tervex::QtScheduler frames_;
};

} // namespace kelvo
