/*
 * Checks how stored terminal preferences reach a native terminal view: the caret's colours under
 * each theme, the zoom keys, and the switch to a GPU renderer. Two of the tests keep their
 * preferences in an INI file in a temporary folder and push them into a view by hand. The zoom
 * test works on the shared preferences object instead, so it puts the font size back at its end.
 * The GPU hold is set by a free function and not on a view, so a hold has to be followed by a
 * release before views switch at once again.
 */
#include "KelvoApp/UITestEnvironment.h"

#include <KelvoApp/Terminal/KelvoTerminalPreferences.h>
#include <KelvoUI/Terminal/KelvoNativeTerminalView.h>
#include <KelvoUI/Terminal/KelvoTerminalAppearance.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kelvo {

TEST(TerminalAppearance, EveryThemeGivesTheCaretItsCursorColourOverTheBackground)
{
    // Declared before the preferences, so it is destroyed after them and the folder still exists
    // when the settings object goes.
    QTemporaryDir folder;
    KelvoTerminalPreferences preferences(
        std::make_unique<QSettings>(folder.filePath(QStringLiteral("Kelvo Shell.conf")), QSettings::IniFormat));
    KelvoNativeTerminalView view;
    // One view takes the themes in turn, so each pass also shows that a new theme replaces the
    // colours of the last.
    for (const KelvoTerminalColorTheme& theme : KelvoTerminalColorTheme::allCases()) {
        preferences.setColorTheme(theme);
        applyTerminalPreferences(preferences, view);
        const KelvoTerminalPalette palette = theme.palette();
        SCOPED_TRACE(palette.cursor.nativeColor().name().toStdString());
        EXPECT_EQ(view.effectiveCaretColor(), palette.cursor.nativeColor());
        EXPECT_EQ(view.effectiveCaretTextColor(), palette.background.nativeColor());
    }
}

} // namespace kelvo

namespace kelvo {

// The application is the owner that zooms: the keys change the user's font size and never reach
// the shell; Ctrl+comma is left to the window, which opens the settings with it.
TEST(TerminalKeys, ZoomKeysStepTheUsersFontAndCtrlCommaIsTheWindows)
{
    // The view is given no preferences here; its zoom keys act on this shared object.
    KelvoTerminalPreferences& preferences = KelvoTerminalPreferences::shared();
    const double before = preferences.fontSize();
    preferences.setFontSize(14);
    KelvoNativeTerminalView view;
    std::string sent;
    struct Sink : tervex::TerminalViewDelegate {
        std::string& sent;
        explicit Sink(std::string& s)
            : sent(s)
        {
        }
        void sizeChanged(tervex::TerminalView&, std::int64_t, std::int64_t) override { }
        void setTerminalTitle(tervex::TerminalView&, const std::string&) override { }
        void hostCurrentDirectoryUpdate(tervex::TerminalView&, const std::optional<std::string>&) override { }
        void send(tervex::TerminalView&, std::span<const std::uint8_t> data) override { sent.append(data.begin(), data.end()); }
        void scrolled(tervex::TerminalView&, double) override { }
        void rangeChanged(tervex::TerminalView&, std::int64_t, std::int64_t) override { }
    } sink(sent);
    view.setTerminalDelegate(&sink);
    const struct {
        int key;
        const char* text;
        double size;
    } steps[] = {{Qt::Key_Equal, "=", 15}, {Qt::Key_Minus, "-", 14}, {Qt::Key_Minus, "-", 13}, {Qt::Key_0, "0", 13}};
    for (const auto& step : steps) {
        QKeyEvent press(QEvent::KeyPress, step.key, Qt::ControlModifier, step.text);
        QCoreApplication::sendEvent(&view, &press);
        EXPECT_EQ(preferences.fontSize(), step.size) << step.text;
    }
    EXPECT_EQ(sent, "");
    QKeyEvent comma(QEvent::ShortcutOverride, Qt::Key_Comma, Qt::ControlModifier);
    // A QEvent starts out accepted, so without this the check below would fail even if the view
    // never touched the event.
    comma.ignore();
    QCoreApplication::sendEvent(&view, &comma);
    EXPECT_FALSE(comma.isAccepted());
    preferences.setFontSize(before);
}

} // namespace kelvo

namespace kelvo {

namespace {

class StubRenderer : public tervex::FrameRenderer {
public:
    explicit StubRenderer(tervex::TerminalView& view)
        : surface_(new QWidget(&view))
    {
    }
    // Deleting a child widget takes it off its parent's list, so the view does not delete it
    // again. That needs the renderer to go before the view's own children are deleted.
    ~StubRenderer() override { delete surface_; }
    QWidget* surface() override { return surface_; }
    void requestDisplay() override { }
    void drawNow() override { }
    void invalidateForReplacement() override { }
    bool isIdle() const override { return true; }

private:
    QWidget* surface_;
};

} // namespace

// Held, a view that asks for the GPU draws with QPainter and builds no renderer; released, it
// switches as the preferences say, once, and a view gone meanwhile is skipped.
TEST(TerminalAppearance, HeldGpuRenderingStartsWhenReleased)
{
    QTemporaryDir folder;
    KelvoTerminalPreferences preferences(
        std::make_unique<QSettings>(folder.filePath(QStringLiteral("Kelvo Shell.conf")), QSettings::IniFormat));
    preferences.setGpuRendering(true);
    int made = 0;
    // Both views and the later one share this counter, so it shows a renderer built for any of
    // them.
    const auto factory = [&made](tervex::TerminalView& view, tervex::FrameRendererHost&) {
        ++made;
        return std::make_unique<StubRenderer>(view);
    };
    KelvoNativeTerminalView view;
    view.setFrameRendererFactory(factory);
    auto gone = std::make_unique<KelvoNativeTerminalView>();
    gone->setFrameRendererFactory(factory);

    holdGpuRendering();
    EXPECT_TRUE(gpuRenderingHeld());
    applyTerminalPreferences(preferences, view);
    // Applied twice while held, yet the release below must build one renderer for this view, not
    // two.
    applyTerminalPreferences(preferences, view);
    applyTerminalRendering(preferences, *gone);
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(view.isUsingMetalRenderer());
    // Destroyed with its switch still waiting; the count of 1 after the release comes from the
    // other view alone.
    gone.reset();

    releaseGpuRendering();
    EXPECT_FALSE(gpuRenderingHeld());
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(view.isUsingMetalRenderer());
    // Not held, the switch is at once.
    KelvoNativeTerminalView later;
    later.setFrameRendererFactory(factory);
    applyTerminalRendering(preferences, later);
    EXPECT_EQ(made, 2);
}

} // namespace kelvo
