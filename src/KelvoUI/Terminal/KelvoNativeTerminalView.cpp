/*
 * Connects the engine's terminal view to the application. Output and imported states pass through
 * the feeding helpers, which choose between the view and its bare terminal by visibility, and
 * showEvent catches up on what arrived while hidden. Keys and committed text are first checked for
 * refused input and then handed to the base class in either case. Zoom steps change the shared
 * preferences, not this one view.
 */
#include <KelvoUI/Terminal/KelvoNativeTerminalView.h>

#include <KelvoApp/Terminal/KelvoTerminalHostPolicy.h>
#include <KelvoApp/Terminal/KelvoTerminalPreferences.h>
#include <KelvoUI/Terminal/KelvoCaretBlink.h>
#include <KelvoUI/Terminal/KelvoTerminalFeeding.h>
#include <KelvoUI/Terminal/KelvoTerminalZoom.h>

#include <QInputMethodEvent>
#include <QKeyEvent>

namespace kelvo {

KelvoNativeTerminalView::KelvoNativeTerminalView(const std::optional<QFont>& font, QWidget* parent)
    : tervex::TerminalView(QRect(), font, parent)
{
    kelvoLeaveWindowShortcuts(*this);
    useKelvoCaretBlink(*this);
}

KelvoNativeTerminalView::KelvoNativeTerminalView(const std::optional<QFont>& font,
    const tervex::TerminalOptions& options, QWidget* parent)
    : tervex::TerminalView(QRect(), font, options, parent)
{
    // Both constructors repeat this setup, so a step added to one belongs in the other too.
    kelvoLeaveWindowShortcuts(*this);
    useKelvoCaretBlink(*this);
}

void KelvoNativeTerminalView::feedOutput(std::span<const std::uint8_t> bytes)
{
    feedShownOrModel(*this, bytes);
}

void KelvoNativeTerminalView::importOutputState(const tervex::TerminalStateImport& state)
{
    importShownOrModel(*this, state);
}

std::size_t KelvoNativeTerminalView::heldOutputBytes() const
{
    const tervex::Terminal& terminal = getTerminal();
    // The held size counts only while a decode is pending; at other times the answer is zero,
    // whatever heldInputSize would say.
    return terminal.isWaitingForDecode() ? terminal.heldInputSize() : 0;
}

void KelvoNativeTerminalView::heldOutputTaken()
{
    // The callback is optional, and calling an empty std::function would throw.
    if (heldOutputDrained)
        heldOutputDrained();
}

void KelvoNativeTerminalView::showEvent(QShowEvent* event)
{
    tervex::TerminalView::showEvent(event);
    catchUpAfterShown(*this);
}

void KelvoNativeTerminalView::keyPressEvent(QKeyEvent* event)
{
    // The owner is told before the base class sees the key. The key is still passed on, so
    // shortcuts the view handles itself keep working while it is read-only.
    if (!acceptsUserInput() && readOnlyInputAttempted && reachesProgram(*event))
        readOnlyInputAttempted();
    tervex::TerminalView::keyPressEvent(event);
}

// What the view would send to the program when it took input: every key but a lone modifier,
// the view's own Ctrl+Shift and zoom shortcuts and Super combinations, which belong to the
// desktop. The pastes among the shortcuts are input too.
bool KelvoNativeTerminalView::reachesProgram(const QKeyEvent& event)
{
    // Only these four modifiers count. Qt also sets a keypad flag for number-pad keys, which would
    // break the exact comparisons below, for example for Shift+Insert typed there.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const int key = event.key();
    // Pastes have to be recognised before the Ctrl+Shift rule further down, which would otherwise
    // return false for Ctrl+Shift+V.
    const bool pastes = (key == Qt::Key_V && modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
        || (key == Qt::Key_Insert && modifiers == Qt::ShiftModifier);
    if (pastes)
        return true;
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_unknown:
        return false;
    default:
        break;
    }
    if (modifiers & Qt::MetaModifier)
        return false;
    if ((modifiers & Qt::ControlModifier) && (modifiers & Qt::ShiftModifier))
        return false;
    // Alt turns a zoom key back into input: Ctrl+Minus returns false here, Ctrl+Alt+Minus returns
    // true.
    const bool zooms = (modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier)
        && (key == Qt::Key_Equal || key == Qt::Key_Plus || key == Qt::Key_Minus || key == Qt::Key_Underscore
            || key == Qt::Key_0 || key == Qt::Key_ParenRight);
    return !zooms;
}

void KelvoNativeTerminalView::inputMethodEvent(QInputMethodEvent* event)
{
    // Text still being composed arrives with an empty commit string and is not reported; only
    // committed text counts as an attempt.
    if (!acceptsUserInput() && !event->commitString().isEmpty() && readOnlyInputAttempted)
        readOnlyInputAttempted();
    tervex::TerminalView::inputMethodEvent(event);
}

void KelvoNativeTerminalView::setTerminalTitle(tervex::Terminal&, const std::string& title)
{
    // The title is read as UTF-8; bytes that are not valid UTF-8 become replacement characters.
    emit terminalTitleChanged(QString::fromStdString(title));
}

void KelvoNativeTerminalView::clipboardCopy(tervex::Terminal&, const std::vector<std::uint8_t>& content)
{
    KelvoTerminalHostPolicy::writeClipboard(KelvoClipboardSelection::clipboard, content);
}

std::optional<std::vector<std::uint8_t>> KelvoNativeTerminalView::clipboardRead(tervex::Terminal&)
{
    return std::nullopt;
}

bool KelvoNativeTerminalView::zoomIn()
{
    return kelvoZoomTerminalFont(KelvoTerminalPreferences::shared(), KelvoZoomStep::in);
}

bool KelvoNativeTerminalView::zoomOut()
{
    return kelvoZoomTerminalFont(KelvoTerminalPreferences::shared(), KelvoZoomStep::out);
}

bool KelvoNativeTerminalView::zoomReset()
{
    return kelvoZoomTerminalFont(KelvoTerminalPreferences::shared(), KelvoZoomStep::reset);
}

} // namespace kelvo
