/*
 * Carries text between the selection service and the system's ordinary and primary clipboards.
 * Both pastes drop the remembered commit and Hangul transaction and then go through insertText,
 * while the selection calls pass straight to the service.
 */
#include <Tervex/Qt/Input/KeyEventMapping.h>
#include <Tervex/Qt/View/TerminalView.h>

#include <QClipboard>
#include <QGuiApplication>

namespace tervex {

void TerminalView::copy()
{
    QGuiApplication::clipboard()->setText(QString::fromStdString(selection_->getSelectedText()));
}

void TerminalView::paste()
{
    recentCommit_.clear();
    hangulTransaction_.reset();
    insertText(QGuiApplication::clipboard()->text(), true);
}

void TerminalView::pastePrimarySelection()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    // On a platform without a primary selection nothing is pasted and the input state stays as it
    // was.
    if (!clipboard->supportsSelection())
        return;
    recentCommit_.clear();
    hangulTransaction_.reset();
    insertText(clipboard->text(QClipboard::Selection), true);
}

// Only the copy command sets the clipboard; a mouse selection goes to the primary selection.
void TerminalView::offerPrimarySelection() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && selection_->active())
        clipboard->setText(QString::fromStdString(selection_->getSelectedText()), QClipboard::Selection);
}

void TerminalView::selectAll()
{
    selection_->selectAll();
}

std::optional<std::string> TerminalView::getSelection() const
{
    // No active selection gives nullopt, distinct from an active one whose text is empty.
    if (!selection_->active())
        return std::nullopt;
    return selection_->getSelectedText();
}

void TerminalView::selectNone()
{
    selection_->selectNone();
}

} // namespace tervex
