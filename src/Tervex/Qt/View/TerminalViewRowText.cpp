#include <Tervex/Qt/View/TerminalView.h>

#include <Tervex/Graphics/KittyPlaceholder.h>
#include <Tervex/Render/ColorConversion.h>
#include <Tervex/Render/TerminalBidi.h>
#include <Tervex/Render/ViewCellPieces.h>
#include <Tervex/Screen/Buffer.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

namespace tervex {

namespace {

// A cell's attributes as drawn: in the selection's colours, or without text and decorations in
// the dark phase of blinking text.
RunAttributes runAttributes(const TerminalView& view, const RunAttributes& base, bool blinkHidden, bool selected,
    bool leftToRightOverride)
{
    RunAttributes run = base;
    if (selected) {
        run.selectionBackgroundColor = view.selectedTextBackgroundColor();
        run.foregroundColor = view.selectedTextForegroundColor();
        if (run.underlineColor)
            run.underlineColor = view.selectedTextForegroundColor();
        if (run.strikethroughColor)
            run.strikethroughColor = view.selectedTextForegroundColor();
    }
    if (blinkHidden) {
        run.foregroundColor = Qt::transparent;
        run.underlineColor.reset();
        run.underlineStyle.reset();
        run.strikethroughColor.reset();
        run.strikethroughStyle.reset();
        run.tervexUnderlineStyle.reset();
    }
    if (leftToRightOverride)
        run.leftToRightOverride = true;
    return run;
}

// Most cells repeat the cell before them byte for byte, and equal bytes are equal attributes:
// an attribute is its fields' bytes, with no padding between them.
bool sameAttribute(const Attribute& a, const Attribute& b)
{
    static_assert(std::is_trivially_copyable_v<Attribute>);
    return std::memcmp(&a, &b, sizeof(Attribute)) == 0 || a == b;
}

// What a run of cells drawn alike shares: the attribute, whether blinking hides the text, and
// whether the cells are a link and selected. A cell that differs in any of them starts a new run.
struct CellRun {
    Attribute attribute;
    bool blinkHidden = false;
    bool link = false;
    bool selected = false;

    bool takes(const Attribute& cellAttribute, bool cellBlinkHidden, bool cellLink, bool cellSelected) const
    {
        return blinkHidden == cellBlinkHidden && link == cellLink && selected == cellSelected
            && sameAttribute(attribute, cellAttribute);
    }
};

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
            flushPending();
            closeBuilder();
            builder_.emplace(visualCol, width);
        }
        const bool blinkHidden = !view_.textBlinkVisible && cell.attribute.style.contains(CharacterStyle::blink);
        if (!pendingAttributes_ || !previous_.takes(cell.attribute, blinkHidden, link, selected)) {
            flushPending();
            previous_ = CellRun{cell.attribute, blinkHidden, link, selected};
            pendingAttributes_ = runAttributes(view_, view_.getAttributes(cell.attribute, link), blinkHidden, selected,
                forceLeftToRight_);
        }
        // A blank, as most cells of a row are, is a space in the text and no glyph of its own.
        if (!display && (cell.code == 0 || cell.code == ' ')) {
            placeholder_.reset();
            pendingText_ += QChar(u' ');
            pendingCellLengths_.push_back(1);
            return;
        }

        std::u32string character = display ? *display
            : cell.code != 0               ? view_.getTerminal().getCharacter(cell)
                                           : std::u32string(U" ");
        const std::uint32_t codePoint = character.size() == 1 ? std::uint32_t(character[0]) : std::uint32_t(cell.code);
        if (!blinkHidden && addItem(codePoint, visualCol, width)) {
            placeholder_.reset();
            return;
        }
        if (addPlaceholder(character, cell.attribute, visualCol))
            return;
        placeholder_.reset();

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
        if (blinkHidden)
            pendingText_ += QChar(u' ');
        else
            appendCellText(pendingText_, character);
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
    // A cell drawn without a font: a space in the text, its glyph as an item.
    bool addItem(std::uint32_t codePoint, int visualCol, int width)
    {
        const QColor& fg = pendingAttributes_->foregroundColor.isValid() ? pendingAttributes_->foregroundColor
                                                                         : view_.effectiveNativeForegroundColor();
        CustomGlyphItem item = customGlyphItem(codePoint, visualCol, width, fg, view_.customBlockGlyphs());
        if (std::holds_alternative<std::monostate>(item))
            return false;
        flushPending();
        if (auto* box = std::get_if<BoxDrawingRenderItem>(&item))
            info.boxDrawings.push_back(*box);
        else if (auto* block = std::get_if<BlockElementRenderItem>(&item))
            info.blockElements.push_back(*block);
        else
            info.powerlineGlyphs.push_back(std::get<PowerlineRenderItem>(item));
        builder_->append(QStringLiteral(" "), *pendingAttributes_, {1});
        return true;
    }

    // A kitty image placeholder: a space in the text, the image drawn over its cell.
    bool addPlaceholder(const std::u32string& character, const Attribute& attribute, int visualCol)
    {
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

    void flushPending()
    {
        if (pendingText_.isEmpty())
            return;
        builder_->append(std::move(pendingText_), *pendingAttributes_, pendingCellLengths_);
        pendingText_.clear();
        pendingCellLengths_.clear();
    }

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
    CellRun previous_; // meaningful while pendingAttributes_ holds a run
};

bool overlaps(const std::optional<std::pair<std::int64_t, std::int64_t>>& range, std::int64_t col, std::int64_t width)
{
    return range && col < range->second && col + width > range->first;
}

// The walk over a row's cells in column order into the pieces a prepared row would hold: a piece
// ends where the attributes or the width change, and a cell drawn without a font is one alone.
class CellPieceWalk {
public:
    CellPieceWalk(TerminalView& view, const BufferLine& line, const std::function<void(const ViewCellPiece&)>& visit)
        : view_(view)
        , visit_(visit)
    {
        piece_.line = &line;
        piece_.terminal = &view.getTerminal();
    }

    // False for a cell only a prepared row describes: an image placeholder, or a character that
    // may start right-to-left text.
    bool cell(const CharData& cell, int col, int width, bool link, bool selected)
    {
        if (cell.code >= 0x0590 && cell.code < CharData::maxRune && TerminalBidi::isRTLTrigger(std::uint32_t(cell.code)))
            return false;
        const bool blinkHidden = !view_.textBlinkVisible && cell.attribute.style.contains(CharacterStyle::blink);
        if (!piece_.attributes || !previous_.takes(cell.attribute, blinkHidden, link, selected)) {
            flush();
            previous_ = CellRun{cell.attribute, blinkHidden, link, selected};
            ++piece_.attributesTaken;
            const RunAttributes& base = attributesOf(cell.attribute, link);
            if (selected || blinkHidden) {
                changed_ = runAttributes(view_, base, blinkHidden, selected, false);
                piece_.attributes = &changed_;
            } else {
                piece_.attributes = &base;
            }
        }
        if (width != piece_.columnWidth)
            flush();
        // A code below the surrogates is its own one scalar.
        std::uint32_t codePoint = std::uint32_t(cell.code);
        if (cell.code <= 0 || cell.code >= 0xD800) {
            const std::u32string character = cell.code != 0 ? view_.getTerminal().getCharacter(cell) : U" ";
            if ((!character.empty() && character[0] == KittyPlaceholder::baseScalar)
                || std::any_of(character.begin(), character.end(), [](char32_t s) { return TerminalBidi::isRTLTrigger(s); }))
                return false;
            codePoint = character.size() == 1 ? std::uint32_t(character[0]) : std::uint32_t(cell.code);
        }
        if (!blinkHidden && codePoint >= 0x80) {
            const RunAttributes& attributes = *piece_.attributes;
            const QColor& fg = attributes.foregroundColor.isValid() ? attributes.foregroundColor
                                                                    : view_.effectiveNativeForegroundColor();
            CustomGlyphItem item = customGlyphItem(codePoint, col, width, fg, view_.customBlockGlyphs());
            if (!std::holds_alternative<std::monostate>(item)) {
                flush();
                ViewCellPiece alone{piece_.line, piece_.terminal, col, width, 1, piece_.attributes, piece_.attributesTaken,
                    std::move(item)};
                visit_(alone);
                return true;
            }
        }
        if (piece_.cellCount == 0) {
            piece_.column = col;
            piece_.columnWidth = width;
        }
        ++piece_.cellCount;
        return true;
    }

    // Whether a cell only lengthens the open piece, as `cell` would find, in a row with no link
    // or selection shown: of one column, an ASCII code or none, and the bytes of the run's
    // attribute.
    bool lengthens(const CharData& cell) const
    {
        return piece_.cellCount > 0 && piece_.columnWidth == 1 && cell.width <= 1 && cell.code >= 0 && cell.code < 0x80
            && !previous_.link && !previous_.selected
            && std::memcmp(&cell.attribute, &previous_.attribute, sizeof(Attribute)) == 0;
    }
    void lengthen() { ++piece_.cellCount; }

    void flush()
    {
        if (piece_.cellCount == 0)
            return;
        visit_(piece_);
        piece_.cellCount = 0;
    }

private:
    // The view's attributes of a cell; a row's sets, a colour a word, are found again in a slot
    // picked by their colours and styles. The view's cache only grows during a walk, unless it
    // starts over when full.
    const RunAttributes& attributesOf(const Attribute& attribute, bool link)
    {
        Known& known = known_[slotOf(attribute, link)];
        // Equal bytes suffice: an attribute missed here is found in the view's cache.
        if (known.run && known.link == link && std::memcmp(&known.attribute, &attribute, sizeof(Attribute)) == 0)
            return *known.run;
        const RunAttributes& run = view_.getAttributes(attribute, link);
        const std::size_t cached = view_.cachedAttributeCount(false) + view_.cachedAttributeCount(true);
        if (cached < cachedAttributes_)
            known_ = {};
        cachedAttributes_ = cached;
        known_[slotOf(attribute, link)] = {attribute, link, &run};
        return run;
    }

    static std::size_t slotOf(const Attribute& attribute, bool link)
    {
        // The first eight bytes hold both colours.
        static_assert(offsetof(Attribute, fg) == 0 && offsetof(Attribute, bg) + sizeof(Attribute::Color) <= 8);
        std::uint64_t colours = 0;
        std::memcpy(&colours, &attribute, sizeof(colours));
        const std::uint64_t styles
            = std::uint64_t(attribute.style.rawValue) << 8 | std::uint64_t(attribute.underlineStyle) << 1 | link;
        return std::size_t(((colours ^ styles << 40) * 0x9E3779B97F4A7C15ull) >> 59);
    }

    struct Known {
        Attribute attribute;
        bool link = false;
        const RunAttributes* run = nullptr;
    };
    std::array<Known, 32> known_{};
    std::size_t cachedAttributes_ = 0;
    TerminalView& view_;
    const std::function<void(const ViewCellPiece&)>& visit_;
    ViewCellPiece piece_;
    RunAttributes changed_;
    CellRun previous_; // meaningful while piece_.attributes is set
};

} // namespace

ViewLineInfo TerminalView::buildAttributedString(std::int64_t row, const BufferLine& line, std::int64_t cols)
{
    Terminal& terminal = getTerminal();
    const auto layout = TerminalBidi::layout(row, terminal.displayBuffer(), cols, terminal, fontSet_.identity,
        bidiHostPolicy_);
    RowWalk walk(*this, row, layout || TerminalBidi::mayNeedBidi(line, cols, terminal));
    const auto selected = selectedColumnsRange(row, cols);
    if (layout) {
        int visualCol = 0;
        for (const BidiCell& cell : layout->visualCells) {
            const CharData& data = line[cell.logicalCol];
            const int width = int(std::max<std::int64_t>(1, data.width));
            walk.cell(data, visualCol, width, cell.display, shouldUnderlineLink(row, cell.logicalCol, width, data),
                overlaps(selected, cell.logicalCol, width));
            visualCol += width;
        }
    } else {
        for (std::int64_t col = 0; col < cols;) {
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

bool TerminalView::forEachCellPiece(std::int64_t row, const BufferLine& line, std::int64_t cols,
    const std::function<void(const ViewCellPiece&)>& visit)
{
    Terminal& terminal = getTerminal();
    // The cells themselves are checked for right-to-left text on the way.
    if (line.images()
        || TerminalBidi::layout(row, terminal.displayBuffer(), cols, terminal, fontSet_.identity, bidiHostPolicy_))
        return false;
    const auto selected = selectedColumnsRange(row, cols);
    const bool linksShown = rowMayUnderlineLinks(row);
    CellPieceWalk walk(*this, line, visit);
    // Most cells of a row with no link or selection shown only lengthen a piece.
    const bool plain = !linksShown && !selected;
    for (std::int64_t col = 0; col < cols;) {
        const CharData& cell = line[col];
        if (plain && walk.lengthens(cell)) {
            walk.lengthen();
            ++col;
            continue;
        }
        const int width = std::max(1, int(cell.width));
        const bool link = linksShown && shouldUnderlineLink(row, col, width, cell);
        if (!walk.cell(cell, int(col), width, link, overlaps(selected, col, width)))
            return false;
        col += width;
    }
    walk.flush();
    return true;
}

// Cell attributes.

const QFont& TerminalView::face(CharacterStyle style, bool bold) const
{
    const bool italic = style.contains(CharacterStyle::italic);
    if (bold && italic)
        return fontSet_.boldItalic;
    if (bold)
        return fontSet_.bold;
    if (italic)
        return fontSet_.italic;
    return fontSet_.normal;
}

void TerminalView::addUnderline(RunAttributes& attributes, const Attribute& attribute, const QColor& fallback)
{
    if (!attribute.style.contains(CharacterStyle::underline))
        return;
    attributes.underlineColor = attribute.underlineColor
        ? mapColor(*attribute.underlineColor, true, attribute.style.contains(CharacterStyle::bold), useBrightColors)
        : fallback;
    const UnderlineStyle style = attribute.underlineStyle == UnderlineStyle::none ? UnderlineStyle::single : attribute.underlineStyle;
    attributes.underlineStyle = LineStyleBits::of(style);
    attributes.tervexUnderlineStyle = std::uint8_t(style);
}

const RunAttributes& TerminalView::getAttributes(const Attribute& attribute, bool withUrl)
{
    auto& cache = withUrl ? urlAttributes_ : attributes_;
    if (auto found = cache.find(attribute); found != cache.end())
        return found->second;

    Attribute::Color fg = attribute.fg;
    Attribute::Color bg = attribute.bg;
    if (attribute.style.contains(CharacterStyle::inverse)) {
        std::swap(fg, bg);
        for (Attribute::Color* c : {&fg, &bg}) {
            if (c->kind == Attribute::Color::Case::defaultColor)
                *c = Attribute::Color::defaultInvertedColor();
        }
    }
    const bool styleBold = attribute.style.contains(CharacterStyle::bold);
    const bool drawnBold = styleBold || (fg.kind == Attribute::Color::Case::ansi256 && fg.code() >= 8 && !useBrightColors);

    RunAttributes result;
    result.font = face(attribute.style, drawnBold);
    result.foregroundColor = mapColor(fg, true, styleBold, useBrightColors);
    result.backgroundColor = mapColor(bg, false, false, true);
    if (attribute.style.contains(CharacterStyle::dim))
        result.foregroundColor = ColorConversion::dimmedColor(result.foregroundColor, result.backgroundColor);
    addUnderline(result, attribute, result.foregroundColor);
    if (attribute.style.contains(CharacterStyle::crossedOut)) {
        result.strikethroughColor = result.foregroundColor;
        result.strikethroughStyle = LineStyleBits::single;
    }
    if (withUrl) {
        result.underlineStyle = LineStyleBits::single;
        result.underlineColor = result.foregroundColor;
        result.tervexUnderlineStyle = std::uint8_t(UnderlineStyle::dashed);
    }
    if (cache.size() >= attributeCacheLimit)
        cache.clear();
    return cache.emplace(attribute, std::move(result)).first->second;
}

RunAttributes TerminalView::getAttributedValue(const Attribute& attribute, const QColor& fg, const QColor& bg)
{
    const bool inverse = attribute.style.contains(CharacterStyle::inverse);
    RunAttributes result;
    result.foregroundColor = inverse ? bg : fg;
    result.backgroundColor = inverse ? fg : bg;
    result.font = face(attribute.style, attribute.style.contains(CharacterStyle::bold));
    addUnderline(result, attribute, result.foregroundColor);
    if (attribute.style.contains(CharacterStyle::crossedOut)) {
        result.strikethroughColor = result.foregroundColor;
        result.strikethroughStyle = LineStyleBits::single;
    }
    return result;
}

} // namespace tervex
