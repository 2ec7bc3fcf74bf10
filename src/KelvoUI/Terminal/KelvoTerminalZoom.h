#pragma once

namespace tervex {
class TerminalView;
}

namespace kelvo {

class KelvoTerminalPreferences;

// Ctrl+= and Ctrl+- step the user's terminal font size by a point within the sizes the settings
// offer; Ctrl+0 returns it to the default. Every terminal follows the preference.
enum class KelvoZoomStep { in,
    out,
    reset };
bool kelvoZoomTerminalFont(KelvoTerminalPreferences& preferences, KelvoZoomStep step);

// The keys a terminal leaves to the application's window: Ctrl+comma opens the settings, and the
// tab keys go to the page that holds the terminal.
void kelvoLeaveWindowShortcuts(tervex::TerminalView& view);

} // namespace kelvo
