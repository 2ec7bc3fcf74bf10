/*
 * Takes the default drawing theme from the shared preferences, for views without their own.
 */
#include <KelvoApp/Terminal/KelvoTerminalBridgeView.h>

#include <KelvoApp/Terminal/KelvoTerminalPreferences.h>

namespace kelvo {

KelvoTerminalColorTheme KelvoTerminalBridgeView::colorTheme() const
{
    return KelvoTerminalPreferences::shared().colorTheme();
}

} // namespace kelvo
