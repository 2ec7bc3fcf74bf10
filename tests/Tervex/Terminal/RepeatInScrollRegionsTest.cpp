#include "../Graphics/KittyTestSupport.h"
#include "TerminalTestSupport.h"

#include <gtest/gtest.h>

#include <Tervex/Search/SelectionService.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace tervex;
using tervex::testing::KittyTerminal;

namespace {

// Where a repeat runs: the screen's size, the sequences that set its margins, region and modes
// the cursor move to where the repeat starts, and the columns a row between the margins holds.
struct RepeatRegion {
    const char* name;
    std::int64_t cols;
    std::int64_t rows;
    std::string setup;
    // Where the repeat starts.
    std::string start;
    // Columns from the left margin to the right one, and rows of the scroll region.
    std::int64_t span;
    std::int64_t height;
};

// Every cell written, varied along rows and columns, some in colour, wide characters across the
// margins' columns, a wrapped row and a marked one.
std::string repeatRegionScreen(std::int64_t cols, std::int64_t rows)
{
    std::string text;
    for (std::int64_t y = 0; y < rows; ++y) {
        text += "\x1b[" + std::to_string(y + 1) + ";1H";
        if (y % 3 == 1)
            text += "\x1b[3" + std::to_string(y % 7) + "m";
        for (std::int64_t x = 0; x < cols;) {
            if ((x + y) % 5 == 1 && x + 1 < cols) {
                text += "\xe5\xad\x97";
                x += 2;
            } else {
                text += char('a' + (x * 3 + y) % 26);
                ++x;
            }
        }
        text += "\x1b[m";
    }
    // A row that wraps onto the next one, and a prompt's mark, which insert mode moves along.
    return text + "\x1b[2;" + std::to_string(cols - 1) + "Hwrap\x1b[4;4H\x1b]133;A\x07";
}

// Everything the repeat leaves that printing the character again and again must leave too: the
// screens and histories cell by cell with each row's state, the cursor (a pending wrap is its
// column past the margin), the scrolls told to the delegate, the images and placements, and
// whether the selection is still shown.
std::string repeatRegionState(KittyTerminal& t, const SelectionService* selection)
{
    std::string state = tervex::testing::screenDump(t.terminal);
    for (Buffer* buffer : {t.terminal.normalBuffer.get(), t.terminal.altBuffer.get()}) {
        state += "top " + std::to_string(buffer->linesTop) + " image rows " + std::to_string(buffer->linesWithImagesCount()) + "\n";
        for (std::int64_t row = 0; row < buffer->lines().count(); ++row) {
            const BufferLine& line = buffer->lines()[row];
            state += std::to_string(std::hash<BidiPresentationState>{}(line.bidiState())) + " "
                + std::to_string(int(line.renderMode())) + " " + std::to_string(line.images() ? line.images()->size() : 0) + ":";
            for (const SemanticMark& mark : line.semanticMarks())
                state += " mark@" + std::to_string(mark.column);
            for (std::int64_t col = 0; col < line.count(); ++col)
                state += " " + std::to_string(line[col].semanticContentCode) + "/" + std::to_string(line[col].payload.code);
            state += "\n";
        }
    }
    state += "scrolls";
    for (std::int64_t yDisp : t.view.scrolls)
        state += " " + std::to_string(yDisp);
    state += "\nplacements";
    for (const auto& [key, record] : t.terminal.kittyGraphicsState.placementsByKey)
        state += " " + std::to_string(record.imageId) + "@" + std::to_string(record.row) + "," + std::to_string(record.col);
    state += selection && selection->active() ? "\nselected\n" : "\nnothing selected\n";
    return state;
}

// A repeat inside margins, a scroll region or the other screen leaves what printing the character
// that many times leaves (up to the repeat's cap), whether it ends within the first row, fills
// the rows it reaches, fills the region exactly, or goes round it many times; narrow and wide,
// in replace and insert mode, with a shown selection or an image placed in the region, and again
// after a write in the middle of the rows the first repeat filled and after rows scrolled one at
// a time, and after a row that holds every copy but its last.
TEST(RepeatInScrollRegions, MatchesPrintingTheCharacterAgain)
{
    const std::vector<RepeatRegion> regions = {
        {"side margins", 10, 6, "\x1b[?69h\x1b[2;9s", "\x1b[3;4H", 8, 6},
        {"side margins, odd span", 11, 6, "\x1b[?69h\x1b[2;8s", "\x1b[6;3H", 7, 6},
        {"left margin at the edge", 9, 5, "\x1b[?69h\x1b[1;7s", "\x1b[5;1H", 7, 5},
        {"right margin at the edge", 11, 6, "\x1b[?69h\x1b[3;11s\x1b[3;7r", "\x1b[7;5H", 9, 5},
        {"margins and a region, origin mode", 12, 7, "\x1b[?69h\x1b[3;10s\x1b[2;6r\x1b[?6h", "\x1b[4;2H", 8, 5},
        {"margins and a region at the top", 12, 7, "\x1b[?69h\x1b[3;10s\x1b[1;5r", "\x1b[5;3H", 8, 5},
        {"two columns between margins", 10, 6, "\x1b[?69h\x1b[4;5s", "\x1b[6;4H", 2, 6},
        {"one column between margins", 10, 6, "\x1b[?69h\x1b[4;4s", "\x1b[6;4H", 1, 6},
        {"one row region between margins", 10, 6, "\x1b[?69h\x1b[2;9s\x1b[4;4r", "\x1b[4;2H", 8, 1},
        {"margins on the other screen", 10, 6, "\x1b[?1049h\x1b[?69h\x1b[2;9s", "\x1b[6;2H", 8, 6},
        {"a region without margins", 10, 6, "\x1b[2;5r", "\x1b[5;1H", 10, 4},
        {"margins mode with the whole width", 10, 6, "\x1b[?69h", "\x1b[6;1H", 10, 6},
        {"the whole screen", 10, 6, "", "\x1b[6;1H", 10, 6},
    };
    struct Character {
        const char* name;
        std::string text;
        std::int64_t width;
    };
    const Character characters[] = {
        {"narrow", "\x1b[1;34mx", 1},
        {"wide", "\x1b[45m\xe4\xb8\xad", 2},
        {"linked", "\x1b]8;;http://a/\x1b\\y", 1},
    };
    enum class Extra { none,
        selection,
        image };
    for (const RepeatRegion& region : regions) {
        for (const Character& character : characters) {
            const std::int64_t perRow = std::max<std::int64_t>(region.span / character.width, 1);
            const std::int64_t filling = perRow * region.height;
            for (const std::int64_t count : {std::int64_t(0), std::int64_t(1), perRow - 1, perRow, filling - 1, filling,
                     filling + 1, 3 * filling + 2, std::int64_t(65535)}) {
                for (const char* mode : {"\x1b[4l", "\x1b[4h"}) {
                    for (const Extra extra : {Extra::none, Extra::selection, Extra::image}) {
                        const std::int64_t cap = region.cols * region.rows * 2;
                        auto run = [&](bool repeat) {
                            KittyTerminal t(region.cols, region.rows, 20);
                            t.view.recordsImages = false;
                            t.feed(repeatRegionScreen(region.cols, region.rows));
                            std::unique_ptr<SelectionService> selection;
                            if (extra == Extra::image) {
                                t.transmit(1);
                                t.feed("\x1b[3;5H" + tervex::testing::kittyApc("a=p,i=1,p=1,q=2"));
                            }
                            t.feed(region.setup + region.start + mode);
                            if (extra == Extra::selection) {
                                selection = std::make_unique<SelectionService>(t.terminal);
                                selection->setSelection(Position(1, 2), Position(4, 3));
                            }
                            const auto repeated = [&](std::int64_t asked) {
                                if (repeat)
                                    return "\x1b[" + std::to_string(asked) + "b";
                                std::string copies;
                                for (std::int64_t n = 0; n < std::min(std::max<std::int64_t>(asked, 1), cap); ++n)
                                    copies += character.text.substr(character.text.find_last_of("m\\") + 1);
                                return copies;
                            };
                            t.feed(character.text + repeated(count));
                            // A write amid the rows the repeat filled, and the repeat again from there,
                            // and from the start over a few rows.
                            t.feed("\x1b[7m\x1b[3;3Hq" + character.text + repeated(count));
                            t.feed("\x1b[2;2Hq" + region.start + character.text + repeated(perRow * 2));
                            // Rows scrolled one at a time by line feeds and prints past the edge, and
                            // the repeat after them.
                            t.feed(region.start + "\n\n" + character.text + repeated(perRow) + character.text + "\n" + character.text
                                + repeated(count));
                            // A row holding every copy but the last, which a repeat going round the
                            // region then reads.
                            t.feed(region.start + character.text + repeated(std::max<std::int64_t>(perRow - 2, 0)) + "z" + character.text + repeated(count));
                            return repeatRegionState(t, selection.get());
                        };
                        EXPECT_EQ(run(true), run(false)) << region.name << ", " << character.name << ", " << count << " times"
                                                         << ::testing::PrintToString(std::string(mode)) << int(extra);
                    }
                }
            }
        }
    }
}

} // namespace
