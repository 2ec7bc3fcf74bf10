#pragma once

#include <Tervex/Terminal/StateImport.h>

#include <cstdint>
#include <span>

class QWidget;

namespace tervex {
class TerminalView;
}

namespace kelvo {

// Output of a view nobody sees costs only parsing: it goes straight into the terminal, and the
// view catches up when it is shown again.
bool kelvoRenderingActive(const QWidget& view);
void feedShownOrModel(tervex::TerminalView& view, std::span<const std::uint8_t> bytes);
void importShownOrModel(tervex::TerminalView& view, const tervex::TerminalStateImport& state);
// Draws what was fed while hidden and puts the caret on the cursor.
void catchUpAfterShown(tervex::TerminalView& view);

} // namespace kelvo
