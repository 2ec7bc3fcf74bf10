#include "TerminalTestSupport.h"
#include "Tervex/AllocationCounter.h"

#include <Tervex/Search/SelectionService.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tervex {
namespace {

using testing::RecordingDelegate;
using testing::screenDump;
using testing::sized;

// Output that moves the cursor down, scrolls, or changes what a scroll does: regions, margins,
// colours of the erase, wrapping, screens, modes, prompts, links and bidi state; and the view
// scrolling back through the history or following the output again.
const std::string viewBack = "<view back>";
const std::string viewFollows = "<view follows>";

const std::vector<std::string>& fragments()
{
    static const std::vector<std::string> all{"lorem ", "ipsum dolor ", "abcdefghijklmnopq", "x", "\r\n", "\r\n", "\n", "\n", "\r",
        "\x0b", "\x0c", "\x1b"
                        "D",
        "\x1b"
        "E",
        "\x1b"
        "M",
        "\t", "\x1b[41m", "\x1b[m", "\x1b[2;4r", "\x1b[3;5r", "\x1b[r", "\x1b[?69h\x1b[3;9s", "\x1b[?69h\x1b[1;12s", "\x1b[?69l",
        "\x1b[?7l", "\x1b[?7h", "\x1b[20h", "\x1b[20l", "\x1b[?1049h", "\x1b[?1049l", "\x1b[99;1H", "\x1b[99;12H", "\x1b[H",
        "\x1b[?6h", "\x1b[?6l", "\x1b[4h", "\x1b[4l", "\x1b]133;A\x07", "\x1b]133;B\x07", "\x1b]133;C\x07", "\x1b]133;D\x07",
        "\x1b]8;;http://a/\x1b\\", "\x1b]8;;\x1b\\", "\x1b[?2500h", "\x1b[?2500l", "\x1b[S", "\x1b[2T", viewBack, viewFollows};
    return all;
}

// Mostly text and line feeds, the rest picked from everything else.
std::vector<std::string> randomSteps(unsigned seed, int count)
{
    std::uint32_t state = seed;
    auto next = [&](std::uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    };
    const auto& all = fragments();
    std::vector<std::string> steps;
    for (int i = 0; i < count; ++i)
        steps.push_back(all[next(3) != 0 ? next(8) : next(std::uint32_t(all.size()))]);
    return steps;
}

// What a scroll changes beyond the cells: the row state, the counters of both screens and the
// scrolls told to the delegate. Generations count the edits of each row, so they agree only
// between feeds cut at the same places.
std::string scrollState(Terminal& terminal, const RecordingDelegate& delegate, bool withGenerations)
{
    std::string dump = screenDump(terminal);
    for (Buffer* buffer : {terminal.normalBuffer.get(), terminal.altBuffer.get()}) {
        dump += "top " + std::to_string(buffer->linesTop) + " disp " + std::to_string(buffer->yDisp()) + "\n";
        for (std::int64_t row = 0; row < buffer->lines().count(); ++row) {
            const BufferLine& line = buffer->lines()[row];
            dump += std::to_string(int(line.bidiState().boxMirroring)) + std::to_string(int(line.renderMode())) + " group "
                + std::to_string(line.semanticHardContinuationGroup().value_or(0)) + " recycled "
                + std::to_string(line.recycleGeneration());
            if (withGenerations)
                dump += " edits " + std::to_string(line.generation());
            dump += "\n";
        }
    }
    for (std::int64_t yDisp : delegate.scrolls)
        dump += std::to_string(yDisp) + ",";
    return dump;
}

// The redraw ranges a step left, cleared for the next one.
std::string takeRanges(Terminal& terminal)
{
    std::string ranges;
    for (auto range : {terminal.getUpdateRange(), terminal.getScrollInvariantUpdateRange()})
        ranges += range ? std::to_string(range->first) + "-" + std::to_string(range->second) + " " : "none ";
    terminal.clearUpdateRange();
    return ranges;
}

struct ScrollConfig {
    const char* name;
    std::int64_t scrollback;
};

// A line feed or wrap at the bottom of a full ring takes a short path; a shown selection, which
// the rows must carry along, keeps the scrolls on the general path (it is put back on the last
// row before every step, so that no scroll drops it). Both, and feeds cut
// into reads of 1 and 5 bytes, must leave the same screens, rows and reports, and both paths the
// same redraw ranges after every step.
TEST(ScrollPath, FullRingScrollsMatchTheGeneralPath)
{
    for (const ScrollConfig& config : {ScrollConfig{"three rows of scrollback", 3}, ScrollConfig{"no scrollback", 0}}) {
        for (unsigned seed = 1; seed <= 12; ++seed) {
            const std::vector<std::string> steps = randomSteps(seed, 600);
            auto run = [&](std::size_t readSize, bool withSelection, bool exact) {
                RecordingDelegate delegate;
                Terminal terminal(&delegate, sized(12, 5, config.scrollback));
                terminal.silentLog = true;
                std::unique_ptr<SelectionService> selection;
                if (withSelection)
                    selection = std::make_unique<SelectionService>(terminal);
                std::string ranges;
                for (const std::string& step : steps) {
                    if (selection) {
                        const std::int64_t last = terminal.displayBuffer().lines().count() - 1;
                        selection->setSelection(Position(0, last), Position(1, last));
                    }
                    if (step == viewBack || step == viewFollows) {
                        terminal.userScrolling = step == viewBack;
                        terminal.setViewYDisp(step == viewBack ? 0 : terminal.buffer->yBase());
                        continue;
                    }
                    for (std::size_t at = 0; at < step.size(); at += readSize)
                        terminal.feed(std::string_view(step).substr(at, readSize));
                    ranges += takeRanges(terminal);
                }
                return scrollState(terminal, delegate, exact) + (exact ? ranges : "");
            };
            const std::string what = std::string(config.name) + ", seed " + std::to_string(seed);
            EXPECT_EQ(run(1u << 20, false, true), run(1u << 20, true, true)) << what;
            const std::string general = run(1u << 20, true, false);
            EXPECT_EQ(run(1, false, false), general) << what;
            EXPECT_EQ(run(5, false, false), general) << what;
        }
    }
}

// Line feeds into a large scrollback add rows that hold no cells until something is written
// on them; they read as blank rows, and a row that must carry an erase colour is made whole.
TEST(ScrollPath, BlankRowsScrolledInHoldNoCellsUntilWritten)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(300, 100, 100000));
    delegate.scrolls.reserve(30000);
    terminal.feed("top\r\n");
    const std::size_t before = testing::allocatedBytes();
    terminal.feed(std::string(20000, '\n'));
    EXPECT_LT(testing::allocatedBytes() - before, 20000u * 64u);

    Buffer& b = *terminal.buffer;
    ASSERT_EQ(b.lines().count(), 100 + 20000 - 98);
    EXPECT_EQ(b.translateBufferLineToString(0, true), "top");
    for (std::int64_t row : {std::int64_t(1), std::int64_t(5000), b.lines().count() - 1}) {
        EXPECT_EQ(b.translateBufferLineToString(row, false, 0, 4), std::string(4, '\0')) << row;
        EXPECT_FALSE(b.lines()[row].isWrapped()) << row;
        EXPECT_EQ(b.lines()[row][299], CharData(CharData::defaultAttr)) << row;
    }

    terminal.feed("\x1b[41m\n\x1b[mend");
    const BufferLine& last = b.lines()[b.lines().count() - 1];
    EXPECT_EQ(last[299].attribute.bg, Attribute::Color::ansi256(1));
    EXPECT_EQ(b.translateBufferLineToString(b.lines().count() - 1, true), "end");
}

// Rows of a full ring that were never read come back from a line feed as the erased blank, as
// the rows it had made do.
TEST(ScrollPath, RowsNeverReadComeBackWithTheEraseColour)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(10, 4, 5));
    terminal.feed(std::string(8, '\n') + "\x1b[44m" + std::string(9, '\n'));
    CircularBufferLineList& lines = terminal.buffer->lines();
    ASSERT_TRUE(lines.isFull());
    for (std::int64_t row = 0; row < lines.count(); ++row)
        EXPECT_EQ(lines[row][9].attribute.bg, Attribute::Color::ansi256(4)) << row;
}

// Lines of a character or two, printed one byte at a time as a program writes them, cost the
// history their bytes rather than a block of cells each, and read as they were printed.
TEST(ScrollPath, ShortLinesInTheHistoryHoldTheirBytes)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(300, 100, 100000));
    delegate.scrolls.reserve(30000);
    const std::size_t before = testing::allocatedBytes();
    for (int n = 0; n < 20000; ++n) {
        if (n % 2) {
            terminal.feed("y\r\n");
            continue;
        }
        // Each byte in a read of its own.
        terminal.feed("\x1b[31mn");
        terminal.feed("o");
        terminal.feed("\x1b[m\r\n");
    }
    EXPECT_LT(testing::allocatedBytes() - before, 20000u * (300u + 512u));
    Buffer& b = *terminal.buffer;
    EXPECT_EQ(b.translateBufferLineToString(0, true), "no");
    EXPECT_EQ(b.translateBufferLineToString(1, true), "y");
    EXPECT_EQ(b.lines()[0][0].attribute.fg, Attribute::Color::ansi256(1));
    EXPECT_EQ(b.lines()[0][1].attribute.fg, Attribute::Color::ansi256(1));
    EXPECT_EQ(b.lines()[0][2].attribute.fg, Attribute::Color::defaultColor());
    EXPECT_EQ(b.lines()[19999][0].code, 'y');
}

// A region at the top of the screen sends the rows leaving it into the history; the rows below
// it stay, and the rows it scrolls in hold no cells until written, whether the ring is full or
// still growing.
TEST(ScrollPath, TopRegionSendsItsRowsToTheHistoryAndKeepsTheRowsBelow)
{
    for (std::int64_t scrollback : {std::int64_t(4), std::int64_t(100000)}) {
        RecordingDelegate delegate;
        Terminal terminal(&delegate, sized(300, 100, scrollback));
        delegate.scrolls.reserve(30000);
        std::string screen;
        for (int row = 0; row < 100; ++row)
            screen += (row ? "\r\n" : "") + std::string("row ") + std::to_string(row);
        // The region is the top three rows; the cursor on its bottom row.
        terminal.feed(screen + "\x1b[1;3r\x1b[3;1H");
        const std::size_t before = testing::allocatedBytes();
        terminal.feed(std::string(20000, '\n'));
        EXPECT_LT(testing::allocatedBytes() - before, 20000u * 64u) << scrollback;
        terminal.feed("\ra\r\nb\r\nc");

        Buffer& b = *terminal.buffer;
        const std::int64_t kept = std::min<std::int64_t>(scrollback, 20002);
        ASSERT_EQ(b.lines().count(), 100 + kept) << scrollback;
        ASSERT_EQ(b.yBase(), kept) << scrollback;
        const auto text = [&](std::int64_t screenRow) { return b.translateBufferLineToString(b.yBase() + screenRow, true); };
        EXPECT_EQ(text(0), "a") << scrollback;
        EXPECT_EQ(text(1), "b") << scrollback;
        EXPECT_EQ(text(2), "c") << scrollback;
        for (int row = 3; row < 100; ++row)
            EXPECT_EQ(text(row), "row " + std::to_string(row)) << scrollback;
        if (scrollback == 100000) {
            EXPECT_EQ(b.translateBufferLineToString(0, true), "row 0");
            EXPECT_EQ(b.translateBufferLineToString(1, true), "row 1");
            EXPECT_EQ(b.translateBufferLineToString(2, true), "row 2");
            EXPECT_EQ(b.translateBufferLineToString(3, true), "");
        }
        EXPECT_EQ(b.translateBufferLineToString(kept - 1, true), "") << scrollback;
        EXPECT_EQ(b.translateBufferLineToString(kept - 2, true), "") << scrollback;
    }
}

} // namespace
} // namespace tervex
