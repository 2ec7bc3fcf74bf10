/*
 * Turns zoom steps into changes of the font size preference and tells a terminal which keys belong
 * to its window.
 */
#include <KelvoUI/Terminal/KelvoTerminalZoom.h>

#include <KelvoApp/Terminal/KelvoTerminalPreferences.h>
#include <KelvoUI/Settings/KelvoSettingsView.h>
#include <KelvoUI/Tabs/KelvoTerminalTabShortcuts.h>

#include <Tervex/Qt/View/TerminalView.h>

#include <algorithm>
#include <cmath>

namespace kelvo {

bool kelvoZoomTerminalFont(KelvoTerminalPreferences& preferences, KelvoZoomStep step)
{
    double size = KelvoTerminalPreferences::defaultFontSize;
    // Fractions are rounded before the step: from 12.5, zooming in gives 14 and zooming out 12.
    if (step != KelvoZoomStep::reset)
        size = std::round(preferences.fontSize()) + (step == KelvoZoomStep::in ? 1 : -1);
    size = std::clamp<double>(size, KelvoSettingsView::smallestFontSize, KelvoSettingsView::largestFontSize);
    // At a limit nothing is set, yet the result is still true.
    if (size != preferences.fontSize())
        preferences.setFontSize(size);
    return true;
}

void kelvoLeaveWindowShortcuts(tervex::TerminalView& view)
{
    // This assignment replaces the whole list, so it has to precede the appending.
    view.windowShortcuts = {QKeySequence(Qt::CTRL | Qt::Key_Comma)};
    for (const QKeySequence& key : kelvoTerminalTabKeys())
        view.windowShortcuts.push_back(key);
}

} // namespace kelvo
