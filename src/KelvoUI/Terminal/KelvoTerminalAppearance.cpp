/*
 * Carries the preferences into terminal views: font, drawing path and theme colours. While the
 * process-wide hold is on, views that want the GPU are collected in a list, and releasing the hold
 * runs applyTerminalRendering for those still alive. followTerminalPreferences applies everything
 * once and again on four change signals. The hold is static state without a lock, so these
 * functions belong on the GUI thread, like the widgets they change.
 */
#include <KelvoUI/Terminal/KelvoTerminalAppearance.h>

#include <QFontDatabase>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kelvo {

namespace {

Q_LOGGING_CATEGORY(renderingLog, "kelvo.terminal.rendering")

struct HeldView {
    // A view may be destroyed during the hold, which clears this pointer. The preferences are a
    // plain pointer and have to outlive the hold.
    QPointer<tervex::TerminalView> view;
    const KelvoTerminalPreferences* preferences;
};

struct GpuHold {
    bool held = false;
    std::vector<HeldView> views;
};

GpuHold& gpuHold()
{
    static GpuHold hold;
    return hold;
}

void holdBack(const KelvoTerminalPreferences& preferences, tervex::TerminalView& view)
{
    auto& views = gpuHold().views;
    // Entries of destroyed views are dropped at each addition, so the list does not grow with
    // them. The check that follows keeps a view from being listed twice when its preferences are
    // applied again during the hold.
    std::erase_if(views, [](const HeldView& held) { return held.view.isNull(); });
    if (std::none_of(views.begin(), views.end(), [&](const HeldView& held) { return held.view == &view; }))
        views.push_back({&view, &preferences});
}

// Every view built falls back for the same reason; the log says it once per reason.
void logFallBack(const char* reason)
{
    static std::string lastReason;
    if (lastReason == reason)
        return;
    lastReason = reason;
    qCInfo(renderingLog, "Terminal drawn with QPainter: %s", reason);
}

} // namespace

void holdGpuRendering()
{
    gpuHold().held = true;
}

void releaseGpuRendering()
{
    // The flag has to be cleared first, or applyTerminalRendering would put each view straight
    // back on the list.
    gpuHold().held = false;
    // The exchange empties the shared list before the loop, so the loop runs over its own copy.
    // The preference is read again for each view, so one whose setting was turned off meanwhile
    // stays off the GPU.
    for (const HeldView& held : std::exchange(gpuHold().views, {})) {
        if (held.view)
            applyTerminalRendering(*held.preferences, *held.view);
    }
}

bool gpuRenderingHeld()
{
    return gpuHold().held;
}

void applyTerminalFont(const KelvoTerminalPreferences& preferences, tervex::TerminalView& view)
{
    view.setTerminalFont(preferences.terminalFont());
}

void applyTerminalRendering(const KelvoTerminalPreferences& preferences, tervex::TerminalView& view)
{
    using State = tervex::MetalRendererStatus::State;
    // Switching off comes before the hold is looked at, so it takes effect at once even while
    // views are held back.
    if (!preferences.gpuRendering()) {
        view.setUseMetal(false);
        return;
    }
    if (gpuHold().held) {
        holdBack(preferences, view);
        return;
    }
    // A view that fell back stays on the CPU path until the setting is switched off and on.
    if (view.isUsingMetalRenderer() || view.metalRendererStatus().state == State::fellBackToCoreGraphics)
        return;
    // A MetalError ends here: the reason is logged and the view goes on with QPainter. Other
    // exceptions reach the caller.
    try {
        view.setUseMetal(true);
    } catch (const tervex::MetalError& error) {
        logFallBack(error.what());
    }
}

void applyTerminalPreferences(const KelvoTerminalPreferences& preferences, tervex::TerminalView& view)
{
    applyTerminalFont(preferences, view);
    applyTerminalRendering(preferences, view);
    const KelvoTerminalPalette palette = preferences.colorTheme().palette();
    view.setNativeBackgroundColor(palette.background.nativeColor());
    view.setNativeForegroundColor(palette.foreground.nativeColor());
    std::vector<tervex::Color> ansi;
    ansi.reserve(palette.ansi.size());
    for (const auto& color : palette.ansi)
        ansi.push_back(color.tervexColor());
    view.installColors(ansi);
    view.setCaretColor(palette.cursor.nativeColor());
    // The character under the caret takes the theme's background colour, against the cursor colour
    // behind it.
    view.setCaretTextColor(palette.background.nativeColor());
    view.setSelectedTextBackgroundColor(palette.selection.nativeColor());
    view.update();
}

void followTerminalPreferences(const KelvoTerminalPreferences& preferences, tervex::TerminalView& view)
{
    applyTerminalPreferences(preferences, view);
    // Each signal re-applies everything, so a new font size also sets the colours again. The view
    // is the context object, so the connections end with it and the captured reference is not used
    // afterwards.
    for (auto signal : {&KelvoTerminalPreferences::fontFamilyChanged, &KelvoTerminalPreferences::fontSizeChanged,
             &KelvoTerminalPreferences::colorThemeChanged, &KelvoTerminalPreferences::gpuRenderingChanged})
        QObject::connect(&preferences, signal, &view, [&view, &preferences] { applyTerminalPreferences(preferences, view); });
}

QFont initialTerminalFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(13);
    return font;
}

} // namespace kelvo
