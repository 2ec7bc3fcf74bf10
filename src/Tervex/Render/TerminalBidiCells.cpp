/*
 * Gathers a terminal row into logical cells and works out the order in which they appear on
 * screen. Each cell is reduced to a single UTF-16 unit, and these units form the string the
 * typesetter lays out, so a glyph's string index is also a cell index. Sorting the glyphs by x
 * then gives the visual order, and cells that got no glyph are slotted in beside a neighbour. A
 * cheap scan for right-to-left scalars tells beforehand whether a row can need any of this.
 */
#include <Tervex/Render/BidiTypesetter.h>
#include <Tervex/Render/TerminalBidi.h>

#include <Tervex/Screen/BufferLine.h>
#include <Tervex/Terminal/Terminal.h>

#include <unicode/uchar.h>

#include <algorithm>

namespace tervex {

// The first comparison settles Latin, Greek and Cyrillic at once. The four single values are the
// invisible controls RLM, RLE, RLO and RLI, which can affect the order even where no right-to-left
// letter is present.
bool TerminalBidi::isRTLTrigger(std::uint32_t scalar)
{
    if (scalar < 0x0590)
        return false;
    return scalar <= 0x08FF || (scalar >= 0xFB1D && scalar <= 0xFDFF) || (scalar >= 0xFE70 && scalar <= 0xFEFC)
        || (scalar >= 0x10800 && scalar <= 0x10FFF) || (scalar >= 0x1E800 && scalar <= 0x1EFFF) || scalar == 0x200F
        || scalar == 0x202B || scalar == 0x202E || scalar == 0x2067;
}

bool TerminalBidi::mayNeedBidi(const BufferLine& line, std::int64_t cols, const Terminal& terminal)
{
    const std::int64_t limit = std::min(cols, line.count());
    const CharData* cells = line.cells();
    // The step is at least 1, since a cell of width 0 would otherwise keep the loop in place
    // forever.
    for (std::int64_t col = 0; col < limit; col += std::max<std::int64_t>(1, cells[col].width)) {
        const std::int32_t code = cells[col].code;
        if (code < 0x0590)
            continue;
        // Codes below maxRune are tested directly as scalars. For the others the text comes from
        // the terminal, and one trigger anywhere in it is enough.
        if (code < CharData::maxRune) {
            if (isRTLTrigger(std::uint32_t(code)))
                return true;
            continue;
        }
        const std::u32string text = terminal.getCharacter(cells[col]);
        if (std::any_of(text.begin(), text.end(), [](char32_t s) { return isRTLTrigger(s); }))
            return true;
    }
    return false;
}

bool TerminalBidi::needsCellIsolation(std::u32string_view grapheme)
{
    // Any grapheme of several scalars qualifies, whatever its script. A single scalar does so only
    // in the Arabic ranges below, so a lone Hebrew letter does not.
    if (grapheme.size() >= 2)
        return true;
    if (grapheme.empty())
        return false;
    const char32_t s = grapheme.front();
    return (s >= 0x0600 && s <= 0x06FF) || (s >= 0x0750 && s <= 0x077F) || (s >= 0x0870 && s <= 0x08FF)
        || (s >= 0xFB50 && s <= 0xFDFF) || (s >= 0xFE70 && s <= 0xFEFC);
}

std::int64_t TerminalBidi::appendCells(const BufferLine& line, std::int64_t row, std::int64_t cols,
    const Terminal& terminal, std::vector<Cell>& cells)
{
    // A wide cell that starts in the last column carries the result past the limit: with 80
    // columns and a cell of width 2 at column 79, 81 is returned. Callers that need a column
    // inside the row have to clamp it.
    const std::int64_t limit = std::min({cols, line.count(), line.getTrimmedLength()});
    std::int64_t col = 0;
    while (col < limit) {
        const CharData& cell = line[col];
        const std::int64_t width = std::max<std::int64_t>(1, cell.width);
        cells.push_back({row, col, width, cell.code != 0 ? terminal.getCharacter(cell) : std::u32string(U" ")});
        col += width;
    }
    return col;
}

bool TerminalBidi::isJoiningCapable(std::uint32_t s)
{
    return (s >= 0x0620 && s <= 0x064A) || s == 0x066E || s == 0x066F || (s >= 0x0671 && s <= 0x06D5) || s == 0x06EE
        || s == 0x06EF || (s >= 0x06FA && s <= 0x06FF) || (s >= 0x0750 && s <= 0x077F) || (s >= 0x0870 && s <= 0x088F)
        || (s >= 0x08A0 && s <= 0x08D2) || s == 0x200D;
}

char16_t TerminalBidi::probeScalar(std::u32string_view grapheme)
{
    if (grapheme.empty())
        return u' ';
    const char32_t s = grapheme.front();
    // No mark lies below U+0300, which spares the property lookups for most cells.
    if (s < 0x0300)
        return char16_t(s);
    const std::int8_t category = u_charType(UChar32(s));
    // A mark would combine with the unit before it, which belongs to another cell. The neutral
    // middle dot stands on its own instead.
    if (u_getCombiningClass(UChar32(s)) != 0 || category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK)
        return u'\u00B7';
    // A letter that never joins keeps the Arabic class without letting the engine see joins.
    if (isJoiningCapable(s))
        return u'\u0621';
    // A scalar beyond the BMP would take two units and shift the index of every later cell. One
    // unit keeps just its direction: U+10900 becomes the right-to-left mark, U+1F600 the neutral
    // middle dot.
    if (s > 0xFFFF)
        return isRTLTrigger(s) ? u'\u200F' : u'\u00B7';
    return char16_t(s);
}

std::unique_ptr<BidiTypesetter> TerminalBidi::makeTypesetter(const std::vector<Cell>& cells, BidiDirection direction)
{
    if (cells.empty())
        return nullptr;
    std::u16string probe;
    probe.reserve(cells.size());
    for (const Cell& cell : cells)
        probe.push_back(probeScalar(cell.text));
    return BidiTypesetter::make(std::move(probe), direction);
}

std::optional<TerminalBidi::VisualOrder> TerminalBidi::computeVisualOrder(std::int64_t start, std::int64_t end,
    const BidiTypesetter& typesetter, BidiDirection baseDirection)
{
    const std::int64_t n = end - start;
    // An empty range is a valid, empty order. The missing value is kept for a line that could not
    // be laid out.
    if (n <= 0)
        return VisualOrder{};
    const auto glyphs = typesetter.lineGlyphs(start, end);
    if (!glyphs)
        return std::nullopt;
    return visualOrderFromGlyphs(*glyphs, start, n, baseDirection);
}

namespace {

enum class Flag : std::int8_t { unset = -1,
    leftToRight = 0,
    rightToLeft = 1 };

// The direction of a cell without a glyph: that of its nearest neighbour with one, else the base.
Flag inferredFlag(const std::vector<Flag>& flags, std::int64_t i, BidiDirection base)
{
    const std::int64_t n = std::int64_t(flags.size());
    // The search widens by one cell on both sides at a time and looks left first, so a tie goes to
    // the logical predecessor.
    for (std::int64_t d = 1; i - d >= 0 || i + d < n; ++d) {
        if (i - d >= 0 && flags[std::size_t(i - d)] != Flag::unset)
            return flags[std::size_t(i - d)];
        if (i + d < n && flags[std::size_t(i + d)] != Flag::unset)
            return flags[std::size_t(i + d)];
    }
    return base == BidiDirection::rightToLeft ? Flag::rightToLeft : Flag::leftToRight;
}

// Puts a cell without a glyph beside its logical predecessor or successor, on the side its
// direction puts it.
void placeMissing(std::vector<std::int64_t>& order, std::int64_t i, bool rtl)
{
    const auto at = [&](std::int64_t value) { return std::find(order.begin(), order.end(), value); };
    if (auto p = at(i - 1); p != order.end()) {
        // Right-to-left cells run leftwards, so the cell goes to the left of its predecessor: with
        // the order [2, 0], a missing right-to-left cell 1 gives [2, 1, 0].
        order.insert(rtl ? p : p + 1, i);
    } else if (auto q = at(i + 1); q != order.end()) {
        order.insert(rtl ? q + 1 : q, i);
    } else {
        order.push_back(i);
    }
}

} // namespace

std::optional<TerminalBidi::VisualOrder> TerminalBidi::visualOrderFromGlyphs(const std::vector<BidiGlyph>& glyphs,
    std::int64_t lowerBound, std::int64_t n, BidiDirection baseDirection)
{
    std::vector<std::pair<double, std::int64_t>> positions;
    positions.reserve(std::size_t(n));
    std::vector<Flag> flags(std::size_t(n), Flag::unset);
    for (const BidiGlyph& glyph : glyphs) {
        const std::int64_t local = glyph.stringIndex - lowerBound;
        if (local < 0 || local >= n)
            continue;
        positions.emplace_back(glyph.x, local);
        flags[std::size_t(local)] = glyph.rightToLeft ? Flag::rightToLeft : Flag::leftToRight;
    }
    // Glyphs mostly come in visual order already.
    if (!std::is_sorted(positions.begin(), positions.end()))
        std::sort(positions.begin(), positions.end());

    VisualOrder result;
    result.order.reserve(std::size_t(n));
    std::vector<bool> placed(std::size_t(n), false);
    for (const auto& [x, local] : positions) {
        // A cell with several glyphs takes its place from the leftmost one, as the positions are
        // sorted by x. Its later glyphs are ignored.
        if (!placed[std::size_t(local)]) {
            placed[std::size_t(local)] = true;
            result.order.push_back(local);
        }
    }
    if (std::int64_t(result.order.size()) < n) {
        // Going upwards matters: when cell i is reached, cell i - 1 already has a place and a
        // direction, so only cell 0 ever looks to its right. Without any glyph and with a
        // right-to-left base, three cells build up as [0], [1, 0], [2, 1, 0].
        for (std::int64_t i = 0; i < n; ++i) {
            if (placed[std::size_t(i)])
                continue;
            const Flag flag = inferredFlag(flags, i, baseDirection);
            flags[std::size_t(i)] = flag;
            placeMissing(result.order, i, flag == Flag::rightToLeft);
            placed[std::size_t(i)] = true;
        }
    }
    if (std::int64_t(result.order.size()) != n)
        return std::nullopt;

    result.rtl.reserve(std::size_t(n));
    for (const Flag flag : flags)
        result.rtl.push_back(flag == Flag::unset ? baseDirection == BidiDirection::rightToLeft : flag == Flag::rightToLeft);
    return result;
}

} // namespace tervex
