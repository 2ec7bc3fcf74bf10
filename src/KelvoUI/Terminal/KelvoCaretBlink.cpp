/*
 * Sets the caret's blink phase to 450 ms; a view without a caret is left as it is.
 */
#include <KelvoUI/Terminal/KelvoCaretBlink.h>

#include <Tervex/Qt/View/CaretView.h>
#include <Tervex/Qt/View/TerminalView.h>

namespace kelvo {

void useKelvoCaretBlink(tervex::TerminalView& view)
{
    if (auto* caret = view.caretView())
        caret->setBlinkPhase(kelvoCursorBlinkHalfPeriodMs);
}

} // namespace kelvo
