#pragma once

#include <KelvoApp/Terminal/KelvoTerminalPreferences.h>

#include <Tervex/Qt/TerminalView.h>

namespace kelvo {

// Gives a terminal view the preferences' font.
void applyTerminalFont(const KelvoTerminalPreferences& preferences, tervex::TerminalView& view);
// Gives a terminal view the preferences' font and every colour of their theme.
void applyTerminalPreferences(const KelvoTerminalPreferences& preferences, tervex::TerminalView& view);

} // namespace kelvo
