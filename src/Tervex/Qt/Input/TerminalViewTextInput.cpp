#include <Tervex/Qt/Input/KeyEventMapping.h>
#include <Tervex/Qt/Input/MarkedTextOverlay.h>
#include <Tervex/Qt/View/TerminalView.h>

#include <Tervex/Input/TextInputUTF16.h>

#include <QGuiApplication>
#include <QTextBoundaryFinder>

namespace tervex {

namespace {

namespace Flag = KittyKeyboardFlag;

constexpr std::string_view bracketedPasteStart = "\x1b[200~";

constexpr std::string_view bracketedPasteEnd = "\x1b[201~";

// Pasted text with no bracket marker in it. Taking one out can join the bytes around it into
// another, so a marker goes as soon as the kept text ends with it: none is ever left.
std::string withoutPasteMarkers(std::string_view text)
{
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text) {
        kept += c;
        if (kept.ends_with(bracketedPasteStart) || kept.ends_with(bracketedPasteEnd))
            kept.resize(kept.size() - bracketedPasteEnd.size());
    }
    return kept;
}

// Characters as the text system counts them: grapheme clusters.
int characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString withoutLastCharacters(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    for (int i = 0; i < count && finder.toPreviousBoundary() > 0;)
        ++i;
    return count > 0 ? text.left(std::max<qsizetype>(0, finder.position())) : text;
}

// Enough of the committed text for an input method to take back a syllable and the character
// in front of it, never starting inside a surrogate pair.
QString keptCommit(const QString& text)
{
    constexpr qsizetype kept = 16;
    QString tail = text.right(kept);
    if (!tail.isEmpty() && tail.front().isLowSurrogate())
        tail.remove(0, 1);
    return tail;
}

} // namespace

void TerminalView::insertText(const QString& text, bool isPaste)
{
    if (hasMarkedText()) {
        markedText_.clear();
        updateMarkedTextOverlay();
    }
    if (!acceptsUserInput())
        return;
    const std::string utf8 = text.toStdString();
    if (isPaste) {
        // A paste is never key events, and the text cannot end the bracket early.
        if (!terminal_->bracketedPasteMode) {
            send(utf8);
            return;
        }
        send(std::string(bracketedPasteStart) + withoutPasteMarkers(utf8) + std::string(bracketedPasteEnd));
        return;
    }
    // Committed text reaches the program as text unless it asked for text as key events.
    if (terminal_->keyboardEnhancementFlags().contains(Flag::reportText))
        sendKittyEvent(kittyTextEventFromText(utf8, false));
    else
        send(utf8);
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event)
{
    const int start = event->replacementStart();
    if (start < 0 && event->replacementLength() >= -start)
        replaceCommittedText(-start, event->commitString());
    else if (!event->commitString().isEmpty())
        commitText(event->commitString());
    markedText_ = event->preeditString();
    markedCursor_ = int(markedText_.size());
    for (const auto& attribute : event->attributes())
        if (attribute.type == QInputMethodEvent::Cursor)
            markedCursor_ = std::clamp(attribute.start, 0, int(markedText_.size()));
    updateMarkedTextOverlay();
    event->accept();
}

// Input methods take back what they committed before the caret; the program is sent one
// delete per character taken back. A Korean input method that re-composes a deleted syllable's
// final consonant into the next one gets the earlier syllable back, less that consonant.
void TerminalView::replaceCommittedText(int units, const QString& text)
{
    if (units > recentCommit_.size()) {
        // Not what this view committed lately, so nothing is taken back.
        hangulTransaction_.reset();
        if (!text.isEmpty())
            commitText(text);
        return;
    }
    const QString taken = recentCommit_.right(units);
    recentCommit_.chop(units);
    hangulTransaction_.begin(taken.toStdString());
    sendDeletes(characterCount(taken));
    if (!text.isEmpty())
        commitText(text);
}

void TerminalView::commitText(const QString& text)
{
    const auto result = hangulTransaction_.consumeInsertion(text.toStdString());
    QString inserted = text;
    if (result.kind() == HangulInput::ResyllabificationTransaction::InsertionResult::Kind::replacement) {
        const auto& edit = result.edit();
        sendDeletes(edit.charactersToDelete);
        recentCommit_ = withoutLastCharacters(recentCommit_, edit.charactersToDelete);
        inserted = QString::fromStdString(edit.textToInsert);
    }
    insertText(inserted);
    recentCommit_ = keptCommit(recentCommit_ + inserted);
}

void TerminalView::sendDeletes(int count)
{
    if (count > 0)
        send(std::string(std::size_t(count), backspaceSendsControlH ? '\x08' : '\x7f'));
}

QRectF TerminalView::caretCellRect() const
{
    const QSizeF cell = cellDimension_.value_or(QSizeF(10, 16));
    const Buffer& buffer = terminal_->displayBuffer();
    const double row = double(buffer.y() + buffer.yBase() - buffer.yDisp());
    return QRectF(double(buffer.x()) * cell.width(), row * cell.height(), cell.width(), cell.height());
}

void TerminalView::updateMarkedTextOverlay()
{
    if (markedText_.isEmpty()) {
        delete markedTextOverlay_;
        markedTextOverlay_ = nullptr;
        return;
    }
    if (!markedTextOverlay_)
        markedTextOverlay_ = new MarkedTextOverlay(this);
    const QSizeF cell = cellDimension_.value_or(QSizeF(10, 16));
    markedTextOverlay_->setMarkedText(markedText_,
        {terminalFont(), effectiveNativeForegroundColor(), effectiveNativeBackgroundColor(), cell},
        caretCellRect().topLeft(), width());
    markedTextOverlay_->show();
    markedTextOverlay_->raise();
    QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    const std::u16string_view marked(reinterpret_cast<const char16_t*>(markedText_.utf16()), markedText_.size());
    switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImHints: return int(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    case Qt::ImFont: return terminalFont();
    case Qt::ImCursorRectangle: return caretCellRect().toRect();
    // Only the text being composed can be read; the screen is not editable text.
    case Qt::ImSurroundingText: return markedText_;
    case Qt::ImCurrentSelection: return QString();
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
        return qlonglong(textInputValidUTF16Offset(marked, markedCursor_, TextInputUTF16Rounding::backward));
    case Qt::ImMaximumTextLength: return QVariant();
    default: return QWidget::inputMethodQuery(query);
    }
}

} // namespace tervex
