/*
 * Turns one buffer row into the segments and glyph items that are drawn. buildAttributedString
 * visits the cells, in bidi visual order when there is a layout, and hands each to a RowWalk. The
 * walk gathers text while attributes stay equal, flushes it into a builder when they change, and
 * closes the builder into a segment when the cell width changes. Block, box, powerline and
 * placeholder cells become items and leave a space in the text, so columns stay aligned.
 */
#include <Tervex/Qt/TerminalView.h>

#include <Tervex/Render/TerminalBidi.h>
#include <Tervex/Screen/Buffer.h>
#include <Tervex/Screen/UnicodeUtil.h>

#include <string>

namespace tervex {

namespace {

// The walk over one row's cells, in visual order, into segments and glyph items.
class RowWalk {
public:
    RowWalk(TerminalView& view, std::int64_t row, bool forceLeftToRight)
        : view_(view)
        , row_(row)
        , forceLeftToRight_(forceLeftToRight)
    {
    }

    void cell(const CharData& cell, int visualCol, int width, const std::optional<std::u32string>& display, bool link,
        bool selected)
    {
        if (!builder_ || builder_->columnWidth() != width) {
            // A segment holds cells of one width. Pending text is flushed first because it belongs
            // to the builder about to be closed.
            flushPending();
            closeBuilder();
            builder_.emplace(visualCol, width);
        }
        const bool blinkHidden = !view_.textBlinkVisible && cell.attribute.style.contains(CharacterStyle::blink);
        if (!pendingAttributes_ || !previous_ || !(*previous_ == cell.attribute) || blinkHidden != previousBlinkHidden_
            || link != previousLink_ || selected != previousSelected_) {
            // Waiting text has to go out with the old attributes before they are replaced. Equal
            // neighbours skip this and share one run.
            flushPending();
            previous_ = cell.attribute;
            previousBlinkHidden_ = blinkHidden;
            previousLink_ = link;
            previousSelected_ = selected;
            pendingAttributes_ = runAttributes(view_.getAttributes(cell.attribute, link), blinkHidden, selected);
        }

        std::u32string character = display ? *display
            : cell.code != 0               ? view_.getTerminal().getCharacter(cell)
                                           : std::u32string(U" ");
        // A cluster of several scalars has no single code point, so the cell's own code is tested
        // instead.
        const std::uint32_t codePoint = character.size() == 1 ? std::uint32_t(character[0]) : std::uint32_t(cell.code);
        // Hidden blinking cells draw no glyph item. An item also ends a run of placeholders, so
        // the next one inherits nothing across it.
        if (!blinkHidden && addItem(codePoint, visualCol, width)) {
            placeholder_.reset();
            return;
        }
        if (addPlaceholder(character, cell.attribute, visualCol))
            return;
        placeholder_.reset();

        // Such a cell gets a segment of its own, apart from its neighbours' text. The builder is
        // left empty, and the next cell opens one at its own column.
        if (!blinkHidden && forceLeftToRight_ && TerminalBidi::needsCellIsolation(character)) {
            flushPending();
            closeBuilder();
            ViewLineSegmentBuilder isolated(visualCol, width);
            const QString text = QString::fromStdU32String(character);
            isolated.append(text, *pendingAttributes_, {int(text.size())});
            if (auto segment = isolated.buildIfNeeded())
                info.segments.push_back(std::move(*segment));
            return;
        }
        // Appended in place: a string made for every cell cost more than the rest of the walk.
        const qsizetype before = pendingText_.size();
        if (blinkHidden) {
            // The space keeps the cell's column while the blink is in its hidden phase.
            pendingText_ += QChar(u' ');
        } else {
            for (const char32_t scalar : character)
                appendScalar(scalar);
            // U+FE0E asks for the text form instead of an emoji. It is appended before the length
            // is taken, so a scalar of one unit then records 2.
            if (character.size() == 1 && character[0] > 0xFF
                && UnicodeUtil::prefersTextPresentation(pendingText_.sliced(before).toStdString()))
                pendingText_ += QChar(0xFE0E);
        }
        // One entry per cell, in UTF-16 units; the entries add up to the length of pendingText_.
        pendingCellLengths_.push_back(int(pendingText_.size() - before));
    }

    ViewLineInfo finish()
    {
        flushPending();
        closeBuilder();
        return std::move(info);
    }

    ViewLineInfo info;

private:
    RunAttributes runAttributes(const RunAttributes& base, bool blinkHidden, bool selected) const
    {
        RunAttributes run = base;
        if (selected) {
            run.selectionBackgroundColor = view_.selectedTextBackgroundColor();
            run.foregroundColor = view_.selectedTextForegroundColor();
            if (run.underlineColor)
                run.underlineColor = view_.selectedTextForegroundColor();
            if (run.strikethroughColor)
                run.strikethroughColor = view_.selectedTextForegroundColor();
        }
        // Applied after the selection colours, so a hidden cell that is selected keeps its
        // selection background but shows no text or lines.
        if (blinkHidden) {
            run.foregroundColor = Qt::transparent;
            run.underlineColor.reset();
            run.underlineStyle.reset();
            run.strikethroughColor.reset();
            run.strikethroughStyle.reset();
            run.tervexUnderlineStyle.reset();
        }
        // The cells already come in drawing order, so text layout must not reorder them again.
        if (forceLeftToRight_)
            run.leftToRightOverride = true;
        return run;
    }

    // A scalar in UTF-16; what is no scalar goes through QString's own conversion.
    void appendScalar(char32_t scalar)
    {
        if (scalar < 0xD800 || (scalar >= 0xE000 && scalar < 0x10000)) {
            pendingText_ += QChar(char16_t(scalar));
        } else if (scalar >= 0x10000 && scalar <= 0x10FFFF) {
            // Beyond the BMP a scalar takes two units: U+1F600 becomes D83D DE00.
            pendingText_ += QChar(QChar::highSurrogate(scalar));
            pendingText_ += QChar(QChar::lowSurrogate(scalar));
        } else {
            pendingText_ += QString::fromStdU32String(std::u32string(1, scalar));
        }
    }

    // A cell drawn without a font: a space in the text, its glyph as an item.
    bool addItem(std::uint32_t codePoint, int visualCol, int width)
    {
        const QColor& fg = pendingAttributes_->foregroundColor.isValid() ? pendingAttributes_->foregroundColor
                                                                         : view_.effectiveNativeForegroundColor();
        const bool custom = view_.customBlockGlyphs();
        if (PowerlineRenderer::shouldRender(codePoint, custom)) {
            // Earlier text must enter the builder before the space appended below, or the cells
            // would change order.
            flushPending();
            info.powerlineGlyphs.push_back({visualCol, width, codePoint, fg});
        } else if (custom && codePoint >= std::uint32_t(BoxDrawingRenderer::lowerBoundary)
            && codePoint <= std::uint32_t(BoxDrawingRenderer::upperBoundary)) {
            flushPending();
            info.boxDrawings.push_back({visualCol, width, codePoint, fg});
        } else if (auto rects = custom && codePoint >= std::uint32_t(BlockElementMapping::lowerBoundary)
                    && codePoint <= std::uint32_t(BlockElementMapping::upperBoundary)
                ? BlockElementMapping::rects(codePoint)
                : std::nullopt) {
            flushPending();
            info.blockElements.push_back({visualCol, width, codePoint, *rects, fg});
        } else {
            return false;
        }
        builder_->append(QStringLiteral(" "), *pendingAttributes_, {1});
        return true;
    }

    // A kitty image placeholder: a space in the text, the image drawn over its cell.
    bool addPlaceholder(const std::u32string& character, const Attribute& attribute, int visualCol)
    {
        // The preceding placeholder and its attribute go to the decoder as context for this cell;
        // they are unset after any other kind of cell.
        const auto previous = placeholder_ ? std::optional(placeholder_->first) : std::nullopt;
        const auto previousAttribute = placeholder_ ? std::optional(placeholder_->second) : std::nullopt;
        auto decoded = KittyPlaceholderDecoder::decode(character, attribute, row_, visualCol, previous, previousAttribute);
        if (!decoded)
            return false;
        flushPending();
        info.kittyPlaceholders.push_back(*decoded);
        builder_->append(QStringLiteral(" "), *pendingAttributes_, {1});
        placeholder_.emplace(*decoded, attribute);
        return true;
    }

    // Pending text implies an open builder and set attributes, which cell() ensures before adding
    // any. Clearing after the move gives the string a known empty state.
    void flushPending()
    {
        if (pendingText_.isEmpty())
            return;
        builder_->append(std::move(pendingText_), *pendingAttributes_, pendingCellLengths_);
        pendingText_.clear();
        pendingCellLengths_.clear();
    }

    // Does not flush by itself, so callers run flushPending first.
    void closeBuilder()
    {
        if (!builder_)
            return;
        if (auto segment = builder_->buildIfNeeded())
            info.segments.push_back(std::move(*segment));
        builder_.reset();
    }

    TerminalView& view_;
    const std::int64_t row_;
    const bool forceLeftToRight_;
    std::optional<std::pair<KittyPlaceholderCell, Attribute>> placeholder_;
    std::optional<ViewLineSegmentBuilder> builder_;
    QString pendingText_;
    std::vector<int> pendingCellLengths_;
    std::optional<RunAttributes> pendingAttributes_;
    std::optional<Attribute> previous_;
    bool previousBlinkHidden_ = false;
    bool previousLink_ = false;
    bool previousSelected_ = false;
};

// Both spans are half-open: against 10 to 20, a wide cell at 9 reaches 11 and overlaps, while one
// at 20 does not.
bool overlaps(const std::optional<std::pair<std::int64_t, std::int64_t>>& range, std::int64_t col, std::int64_t width)
{
    return range && col < range->second && col + width > range->first;
}

} // namespace

ViewLineInfo TerminalView::buildAttributedString(std::int64_t row, const BufferLine& line, std::int64_t cols)
{
    Terminal& terminal = getTerminal();
    const auto layout = TerminalBidi::layout(row, terminal.displayBuffer(), cols, terminal, fontSet_.identity,
        bidiHostPolicy_);
    // Left-to-right is also forced when there is no layout but the line may need bidi, so that
    // text layout does not reorder cells placed by column.
    RowWalk walk(*this, row, layout || TerminalBidi::mayNeedBidi(line, cols, terminal));
    const auto selected = selectedColumnsRange(row, cols);
    if (layout) {
        int visualCol = 0;
        for (const BidiCell& cell : layout->visualCells) {
            const CharData& data = line[cell.logicalCol];
            const int width = int(std::max<std::int64_t>(1, data.width));
            // Links and selection are tested by logical column, drawing goes by visual column; the
            // two differ in reordered rows.
            walk.cell(data, visualCol, width, cell.display, shouldUnderlineLink(row, cell.logicalCol, width, data),
                overlaps(selected, cell.logicalCol, width));
            visualCol += width;
        }
    } else {
        for (std::int64_t col = 0; col < cols;) {
            // A width of at least 1 keeps the loop moving past cells of width 0, and a wide cell
            // steps over its second column.
            const int width = std::max(1, int(line[col].width));
            walk.cell(line[col], int(col), width, std::nullopt, shouldUnderlineLink(row, col, width, line[col]),
                overlaps(selected, col, width));
            col += width;
        }
    }
    ViewLineInfo info = walk.finish();
    if (const auto* images = line.images())
        info.images = *images;
    return info;
}

} // namespace tervex
