/*
 * Shows where links lead, highlights them and decides which one a click opens. A cell's payload is
 * split by urlAndParamsFrom, for the preview label and for clicks alike, while linkMatch finds the
 * link's extent for the highlight. linkHighlightRange_ ties the two together: in the hover modes
 * updateHoverLink must have highlighted a link before linkForClick will return it.
 */
#include <Tervex/Qt/View/TerminalView.h>

#include <Tervex/Search/LinkLookup.h>
#include <Tervex/Support/VisibleText.h>

#include <QGuiApplication>
#include <QLabel>

namespace tervex {

void TerminalView::previewLinkAt(const Position& at)
{
    Buffer& buffer = terminal_->displayBuffer();
    // Rows index the buffer's whole list of lines, so a position outside it shows no preview.
    if (at.row < 0 || at.row >= buffer.lines().count())
        return;
    const BufferLine& line = buffer.lines()[at.row];
    if (at.col < line.count())
        if (auto payload = line[at.col].getPayload())
            previewUrl(*payload);
}

void TerminalView::previewUrl(const std::string& payload)
{
    auto parsed = urlAndParamsFrom(payload);
    if (!parsed)
        return;
    // The label is reused until removePreviewUrl deletes it, so its font and colours are those in
    // force when it was made.
    if (!urlPreview_) {
        urlPreview_ = new QLabel(this);
        QFont font;
        font.setPointSize(12);
        // The first installed family wins; with none of them the default font stays at 12 points.
        for (const char* family : {"Optima", "Helvetica", "Helvetica Neue"}) {
            if (QFontDatabase::hasFamily(family)) {
                font = QFont(family, 12);
                break;
            }
        }
        urlPreview_->setFont(font);
        urlPreview_->setAutoFillBackground(true);
        QPalette palette = urlPreview_->palette();
        // Foreground and background are exchanged so that the label stands out from the terminal
        // text.
        palette.setColor(QPalette::Window, nativeForegroundColor());
        palette.setColor(QPalette::WindowText, nativeBackgroundColor());
        urlPreview_->setPalette(palette);
        urlPreview_->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The target is the program's text: never markup, and nothing in it hides or reorders.
        urlPreview_->setTextFormat(Qt::PlainText);
    }
    urlPreview_->setText(QString::fromStdString(VisibleText::showingHidden(parsed->first)));
    urlPreview_->adjustSize();
    // Placed in the bottom left corner, which needs the height adjustSize has just set.
    urlPreview_->move(0, height() - urlPreview_->height());
    urlPreview_->show();
    urlPreview_->raise();
}

void TerminalView::removePreviewUrl()
{
    // Clearing the pointer makes the next previewUrl build a new label; deleting a null one does
    // nothing.
    delete urlPreview_;
    urlPreview_ = nullptr;
}

void TerminalView::setLinkHighlight(std::optional<std::vector<LinkMatch::RowRange>> range)
{
    // Moving within one link gives the same ranges again and costs no repaint.
    if (range == linkHighlightRange_)
        return;
    linkHighlightRange_ = std::move(range);
    update();
}

void TerminalView::updateHoverLink(const Position& at, std::optional<bool> modifierOverride)
{
    if (linkHighlightMode_ != LinkHighlightMode::hover && linkHighlightMode_ != LinkHighlightMode::hoverWithModifier) {
        setLinkHighlight(std::nullopt);
        return;
    }
    // The override lets a key handler state the modifier itself; other callers get Qt's current
    // keyboard state.
    const bool modifier = modifierOverride.value_or(QGuiApplication::keyboardModifiers().testFlag(linkModifier));
    if (linkHighlightMode_ == LinkHighlightMode::hoverWithModifier && !modifier) {
        setLinkHighlight(std::nullopt);
        return;
    }
    auto match = linkMatch(*terminal_, LinkLookupLocation::buffer(at), LinkLookupMode::explicitAndImplicit);
    setLinkHighlight(match ? std::optional(match->rowRanges) : std::nullopt);
}

std::optional<std::pair<std::string, std::map<std::string, std::string>>> TerminalView::linkForClick(const Position& at,
    bool hasLinkModifier)
{
    const bool highlighted = linkHighlightRange_.has_value();
    // Links merely recognised in the text count only in the hover modes and only while something
    // is highlighted.
    bool allowImplicit = false;
    if (linkHighlightMode_ == LinkHighlightMode::hover)
        allowImplicit = highlighted;
    else if (linkHighlightMode_ == LinkHighlightMode::hoverWithModifier)
        allowImplicit = hasLinkModifier && highlighted;
    auto match = linkMatch(*terminal_, LinkLookupLocation::buffer(at),
        allowImplicit ? LinkLookupMode::explicitAndImplicit : LinkLookupMode::explicitOnly);
    if (!match)
        return std::nullopt;
    // Comparing the ranges keeps a highlight left on one link from approving a click on another.
    const bool shown = linkHighlightRange_ && *linkHighlightRange_ == match->rowRanges;
    bool visible = false;
    switch (linkHighlightMode_) {
    case LinkHighlightMode::hover: visible = shown; break;
    case LinkHighlightMode::hoverWithModifier: visible = hasLinkModifier && shown; break;
    case LinkHighlightMode::always: visible = match->isExplicit; break;
    case LinkHighlightMode::alwaysWithModifier: visible = match->isExplicit && hasLinkModifier; break;
    }
    if (!visible)
        return std::nullopt;
    if (match->isExplicit) {
        const BufferLine& line = terminal_->displayBuffer().lines()[at.row];
        // The clicked cell is tried first, then the one to its left. At column 0 the second try is
        // -1 and is skipped.
        for (std::int64_t col : {at.col, at.col - 1}) {
            if (col < 0 || col >= line.count())
                continue;
            if (auto payload = line[col].getPayload())
                if (auto parsed = urlAndParamsFrom(*payload))
                    return parsed;
        }
    }
    // Also reached by an explicit link whose payload could not be read: the matched text is
    // returned without parameters.
    return std::pair(match->text, std::map<std::string, std::string>());
}

std::optional<std::pair<std::string, std::map<std::string, std::string>>> TerminalView::urlAndParamsFrom(
    const std::string& payload)
{
    // The URI is all after the first ';': URIs may hold semicolons, parameters may not.
    const auto split = payload.find(';');
    if (split == std::string::npos)
        return std::nullopt;
    // Empty pieces are dropped, so "a::b" split at ':' gives a and b. The min calls cover the last
    // piece, which has no separator after it.
    const auto nonEmptyPieces = [](std::string_view text, char separator) {
        std::vector<std::string_view> pieces;
        while (!text.empty()) {
            const auto end = std::min(text.find(separator), text.size());
            if (end > 0)
                pieces.push_back(text.substr(0, end));
            text.remove_prefix(std::min(end + 1, text.size()));
        }
        return pieces;
    };
    std::map<std::string, std::string> params;
    for (const std::string_view part : nonEmptyPieces(std::string_view(payload).substr(0, split), ':')) {
        const auto pieces = nonEmptyPieces(part, '=');
        // Only a key with one value is kept: "id=7:x;U" yields U with id set to 7, and x is
        // skipped. A repeated key keeps its last value.
        if (pieces.size() == 2)
            params.insert_or_assign(std::string(pieces[0]), std::string(pieces[1]));
    }
    return std::pair(payload.substr(split + 1), std::move(params));
}

} // namespace tervex
