#include <KelvoUI/Terminal/KelvoNativeTerminalView.h>

#include <KelvoApp/Terminal/KelvoTerminalHostPolicy.h>
#include <KelvoApp/Terminal/KelvoTerminalPreferences.h>
#include <KelvoUI/Terminal/KelvoTerminalFeeding.h>
#include <KelvoUI/Terminal/KelvoTerminalZoom.h>

#include <QInputMethodEvent>
#include <QKeyEvent>

namespace kelvo {

KelvoNativeTerminalView::KelvoNativeTerminalView(const std::optional<QFont>& font, QWidget* parent)
    : tervex::TerminalView(QRect(), font, parent)
{
    kelvoLeaveWindowShortcuts(*this);
}

KelvoNativeTerminalView::KelvoNativeTerminalView(const std::optional<QFont>& font,
    const tervex::TerminalOptions& options, QWidget* parent)
    : tervex::TerminalView(QRect(), font, options, parent)
{
    kelvoLeaveWindowShortcuts(*this);
}

void KelvoNativeTerminalView::feedOutput(std::span<const std::uint8_t> bytes)
{
    feedShownOrModel(*this, bytes);
}

void KelvoNativeTerminalView::importOutputState(const tervex::TerminalStateImport& state)
{
    importShownOrModel(*this, state);
}

void KelvoNativeTerminalView::showEvent(QShowEvent* event)
{
    tervex::TerminalView::showEvent(event);
    catchUpAfterShown(*this);
}

void KelvoNativeTerminalView::keyPressEvent(QKeyEvent* event)
{
    // Shortcuts (copy, find) still work; only keys that would type or paste something are refused.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool types = !event->text().isEmpty() && !(modifiers & (Qt::ControlModifier | Qt::MetaModifier));
    const bool pastes = (event->key() == Qt::Key_V && modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
        || (event->key() == Qt::Key_Insert && modifiers == Qt::ShiftModifier);
    if (!acceptsUserInput() && (types || pastes) && readOnlyInputAttempted)
        readOnlyInputAttempted();
    tervex::TerminalView::keyPressEvent(event);
}

void KelvoNativeTerminalView::inputMethodEvent(QInputMethodEvent* event)
{
    if (!acceptsUserInput() && !event->commitString().isEmpty() && readOnlyInputAttempted)
        readOnlyInputAttempted();
    tervex::TerminalView::inputMethodEvent(event);
}

void KelvoNativeTerminalView::setTerminalTitle(tervex::Terminal&, const std::string& title)
{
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
