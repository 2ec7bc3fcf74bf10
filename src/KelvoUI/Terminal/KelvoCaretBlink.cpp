#include <KelvoUI/Terminal/KelvoCaretBlink.h>

#include <Tervex/Qt/CaretView.h>
#include <Tervex/Qt/TerminalView.h>

namespace kelvo {

void useKelvoCaretBlink(tervex::TerminalView& view)
{
    if (auto* caret = view.caretView())
        caret->setBlinkPhase(kelvoCursorBlinkHalfPeriodMs);
}

} // namespace kelvo
