/*
 * Sends output and states through the view while it is visible and into the terminal alone
 * otherwise, leaving the drawing to catchUpAfterShown.
 */
#include <KelvoUI/Terminal/KelvoTerminalFeeding.h>

#include <Tervex/Qt/View/TerminalView.h>

namespace kelvo {

bool kelvoRenderingActive(const QWidget& view)
{
    // A hidden ancestor makes isVisible false; a window that is merely covered still counts as
    // visible.
    return view.window() && view.isVisible();
}

void feedShownOrModel(tervex::TerminalView& view, std::span<const std::uint8_t> bytes)
{
    if (kelvoRenderingActive(view))
        view.feed(bytes);
    else
        view.getTerminal().feed(tervex::Terminal::Bytes(bytes));
}

void importShownOrModel(tervex::TerminalView& view, const tervex::TerminalStateImport& state)
{
    if (kelvoRenderingActive(view))
        view.importState(state);
    else
        view.getTerminal().importState(state);
}

void catchUpAfterShown(tervex::TerminalView& view)
{
    if (!kelvoRenderingActive(view))
        return;
    // The empty span adds no input; it only runs the view's own feed path.
    view.feed(std::span<const std::uint8_t>());
    view.updateCursorPosition();
    view.update();
}

} // namespace kelvo
