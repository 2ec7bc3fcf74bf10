#pragma once

#include <KelvoApp/Terminal/KelvoTerminalColorTheme.h>
#include <KelvoCore/Attachment/KelvoTerminalReplica.h>

#include <Tervex/Terminal/StateImport.h>

#include <cstdint>
#include <optional>

#include "terminal_state_v2.pb.h"

namespace kelvo {

// Turns a validated semantic terminal state into the engine's whole-state import. Palette
// references and default-colour markers are resolved here against the display palette: 0-15
// and the defaults follow the user's theme, 16-255 the server's palette, direct RGB passes
// through. Pure; cannot fail.
namespace KelvoTerminalStateRenderer {

tervex::TerminalStateImport importedState(const terminal::v2::State& state,
    std::optional<std::int64_t> primaryDisplayViewportStart,
    const KelvoTerminalPalette& displayPalette = KelvoTerminalColorTheme(KelvoTerminalColorTheme::kelvo).palette());

// The same for a replica's window, read in place: the state whose primary rows, viewport,
// display start and tables are the window's.
tervex::TerminalStateImport importedState(const KelvoTerminalReplicaWindow& window, const KelvoTerminalPalette& displayPalette);

} // namespace KelvoTerminalStateRenderer

} // namespace kelvo
