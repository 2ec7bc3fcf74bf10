/*
 * Sets up small terminals and presentation states for tests of bidirectional row layout. A test
 * derives from the fixture, writes graphemes into rows, marks a range of rows as one paragraph,
 * and then asks for a row's layout or its drawn text. Cells and wrap flags must be in place before
 * the layout is requested, since it is computed from the buffer. The paragraph caches are shared
 * by the whole process, so the fixture's constructor empties them.
 */
#pragma once

#include <Tervex/Render/BidiParagraphCaches.h>
#include <Tervex/Render/TerminalBidi.h>
#include <Tervex/Screen/UnicodeUtil.h>
#include <Tervex/Terminal/Terminal.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tervex::testing {

inline constexpr TerminalBidi::FontIdentity testFont = 1;

inline BidiPresentationState implicitState(BidiDirection fallback = BidiDirection::leftToRight, bool autodetect = true,
    bool boxMirroring = false)
{
    return {BidiSupportMode::implicit, autodetect, fallback, boxMirroring};
}

// Autodetection is off, so the caller has to name the direction; there is no default as in
// implicitState.
inline BidiPresentationState explicitState(BidiDirection fallback, bool boxMirroring = false)
{
    return {BidiSupportMode::explicit_, false, fallback, boxMirroring};
}

// One cell per scalar of the text.
inline std::vector<std::u32string> scalars(std::u32string_view text)
{
    std::vector<std::u32string> cells;
    for (const char32_t s : text)
        cells.emplace_back(1, s);
    return cells;
}

// The second field counts up by one per text and the third stays 1, so a wide grapheme gets no
// extra room here, unlike in writeCells.
inline std::vector<TerminalBidi::Cell> bidiCells(const std::vector<std::u32string>& texts)
{
    std::vector<TerminalBidi::Cell> cells;
    for (std::size_t i = 0; i < texts.size(); ++i)
        cells.push_back({0, std::int64_t(i), 1, texts[i]});
    return cells;
}

// A terminal whose rows the tests write directly, with the process-wide paragraph caches
// emptied so that every test starts cold.
class BidiTest : public ::testing::Test {
protected:
    explicit BidiTest(std::int64_t cols = 10, std::int64_t rows = 20, std::int64_t maximumParagraphRows = 500)
        : terminal_(nullptr, options(cols, rows, maximumParagraphRows))
    {
        BidiParagraphCaches::shared().clear();
        terminal_.silentLog = true;
    }

    // Static because the constructor calls it while terminal_ is still being initialised.
    static TerminalOptions options(std::int64_t cols, std::int64_t rows, std::int64_t maximumParagraphRows)
    {
        TerminalOptions o;
        o.cols = cols;
        o.rows = rows;
        o.scrollback = 0;
        o.maximumBidiParagraphRows = maximumParagraphRows;
        return o;
    }

    Terminal& terminal() { return terminal_; }
    Buffer& buffer() { return *terminal_.buffer; }
    // The row indexes the buffer's lines directly, with no offset for scrolled lines.
    BufferLine& line(std::int64_t row) { return buffer().lines()[row]; }
    std::int64_t cols() const { return terminal_.cols; }

    // Writes one grapheme per cell from column `col`; wide graphemes take their second column.
    void writeCells(std::int64_t row, const std::vector<std::u32string>& graphemes, std::int64_t col = 0,
        const Attribute& attribute = CharData::defaultAttr)
    {
        for (const std::u32string& grapheme : graphemes) {
            // Only the first scalar decides the width, so a grapheme must not be empty. Anything
            // that does not measure 2, a lone combining mark included, takes one column.
            const int width = UnicodeUtil::columnWidth(grapheme.front()) == 2 ? 2 : 1;
            line(row).set(col, terminal_.makeCharData(attribute, grapheme, std::int8_t(width)));
            // The second column gets an empty cell of width 0. At column 9 of 10 there is no room
            // for it and it is left out.
            if (width == 2 && col + 1 < line(row).count())
                line(row).set(col + 1, CharData(attribute, 0, 0));
            col += width;
        }
    }
    void write(std::int64_t row, std::u32string_view text, std::int64_t col = 0) { writeCells(row, scalars(text), col); }

    // Rows first..last as one paragraph in the given state.
    void paragraph(std::int64_t first, std::int64_t last, BidiPresentationState state = implicitState())
    {
        // paragraph(2, 4) sets the wrap flag on rows 3 and 4 and clears it on rows 2 and 5, which
        // cuts the range off from both neighbours. Row 5 keeps its own bidi state.
        for (std::int64_t row = first; row <= last; ++row) {
            line(row).setIsWrapped(row > first);
            line(row).setBidiState(state);
        }
        if (last + 1 < buffer().lines().count())
            line(last + 1).setIsWrapped(false);
    }

    std::shared_ptr<const BidiRowLayout> layout(std::int64_t row,
        BidiHostPolicy policy = BidiHostPolicy::respectTerminal)
    {
        return TerminalBidi::layout(row, buffer(), cols(), terminal_, testFont, policy);
    }

    // The row as drawn from left to right: each visual cell's display or own text, "_" for a blank.
    std::u32string drawn(std::int64_t row, const BidiRowLayout& layout)
    {
        std::u32string text;
        for (const BidiCell& cell : layout.visualCells) {
            const CharData& data = line(row)[cell.logicalCol];
            if (cell.display)
                text += *cell.display;
            else
                text += data.code == 0 ? U"_" : terminal_.getCharacter(data);
        }
        return text;
    }

    // A row for which layout() returns null yields the marker "<logical>", so a test can expect
    // that case as plain text.
    std::u32string drawn(std::int64_t row)
    {
        const auto l = layout(row);
        return l ? drawn(row, *l) : U"<logical>";
    }

    static BidiParagraphCaches::Statistics stats() { return BidiParagraphCaches::shared().statistics(); }

private:
    Terminal terminal_;
};

} // namespace tervex::testing
