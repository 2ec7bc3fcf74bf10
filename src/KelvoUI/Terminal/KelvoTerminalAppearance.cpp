#include <KelvoUI/Terminal/KelvoTerminalAppearance.h>

#include <vector>

namespace kelvo {

void applyTerminalFont(const KelvoTerminalPreferences& preferences, tervex::TerminalView& view)
{
    view.setTerminalFont(preferences.terminalFont());
}

void applyTerminalPreferences(const KelvoTerminalPreferences& preferences, tervex::TerminalView& view)
{
    applyTerminalFont(preferences, view);
    const KelvoTerminalPalette palette = preferences.colorTheme().palette();
    view.setNativeBackgroundColor(palette.background.nativeColor());
    view.setNativeForegroundColor(palette.foreground.nativeColor());
    std::vector<tervex::Color> ansi;
    ansi.reserve(palette.ansi.size());
    for (const auto& color : palette.ansi)
        ansi.push_back(color.tervexColor());
    view.installColors(ansi);
    view.setSelectedTextBackgroundColor(palette.selection.nativeColor());
    view.update();
}

} // namespace kelvo
