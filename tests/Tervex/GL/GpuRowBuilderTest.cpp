#include "GlTestSupport.h"

#include <Tervex/GL/GpuRowBuilder.h>
#include <Tervex/GL/TerminalViewGpuSource.h>
#include <Tervex/Qt/View/TerminalView.h>
#include <Tervex/Screen/Buffer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace tervex;

namespace {

// What a random row is made of: text the face has, text it lacks, wide characters, clusters,
// glyphs drawn without a font and spaces.
const std::vector<std::string> randomTexts{"a", "Z", "0", "~", "{", "\x7f", "\xc3\xa9", "\xc2\xa0", " ", "  ",
    "\xe4\xb8\xad", "\xe6\x96\x87", "e\xcc\x81", "\xf0\x9f\x98\x80", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9",
    "\xe2\x98\x83\xef\xb8\x8e", "\xe2\x98\x83", "\xe0\xb8\x81", "\xe2\x94\x80", "\xe2\x94\xbc", "\xe2\x96\x88",
    "\xe2\x96\x8c", "\xee\x82\xb0", "\xee\x82\xb6", "\xef\xbf\xbd"};

// Attributes in SGR form: colours of every kind, styles, every underline style and its colour.
const std::vector<std::string> randomAttributes{"0", "1", "2", "3", "4", "4:2", "4:3", "4:4", "4:5", "5", "7", "8",
    "9", "31", "38;5;202", "38;2;10;200;30", "44", "48;5;17", "48;2;90;20;40", "58;5;196", "1;3;4", "7;5", "39;49"};

std::string randomRow(std::mt19937& random)
{
    std::string row;
    const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    for (int i = 0; i < 40; ++i) {
        switch (random() % 6) {
        case 0: row += "\x1b[" + pick(randomAttributes) + "m"; break;
        case 1: row += "\x1b]8;;https://example.com/" + std::to_string(random() % 3) + "\x1b\\"; break;
        case 2: row += "\x1b]8;;\x1b\\"; break;
        default: row += pick(randomTexts); break;
        }
    }
    return row + "\x1b[m\x1b]8;;\x1b\\";
}

bool sameBytes(const void* a, const void* b, std::size_t size) { return std::memcmp(a, b, size) == 0; }

template <typename Record>
void expectSameList(const std::vector<Record>& fromCells, const std::vector<Record>& prepared, const char* name)
{
    ASSERT_EQ(fromCells.size(), prepared.size()) << name;
    for (std::size_t i = 0; i < prepared.size(); ++i)
        EXPECT_TRUE(sameBytes(&fromCells[i], &prepared[i], sizeof(Record))) << name << " record " << i;
}

void expectSameRow(const RowDrawData& fromCells, const RowDrawData& prepared)
{
    expectSameList(fromCells.backgrounds, prepared.backgrounds, "backgrounds");
    expectSameList(fromCells.grayscale, prepared.grayscale, "grayscale tiles");
    expectSameList(fromCells.color, prepared.color, "colour tiles");
    EXPECT_EQ(fromCells.grayscaleColumns, prepared.grayscaleColumns);
    EXPECT_EQ(fromCells.colorColumns, prepared.colorColumns);
}

class GpuRowsFromCells : public ::testing::Test {
protected:
    GpuRowsFromCells()
        : view(QRect(0, 0, 720, 420), glTestFont(12))
        , source(view)
    {
    }

    // Each shown row built from its cells and from its prepared row with one builder, at a
    // whole and a fractional row top or at the given ones; the rows read from cells counted.
    int expectSameRows(const std::vector<double>& phases = {0.0, 0.375})
    {
        const GpuFrameGeometry geometry = source.geometry();
        const GpuAppearance appearance = source.appearance();
        GpuRowBuilder builder(tiles, {fonts, shaper}, source, geometry, appearance, placeholders);
        int fromCells = 0;
        for (std::int64_t r = 0; r < view.getTerminal().rows; ++r) {
            const std::int64_t ring = geometry.topRow + r;
            for (const double phaseY : phases) {
                SCOPED_TRACE("row " + std::to_string(r) + " phase " + std::to_string(phaseY));
                RowDrawData cells;
                if (!builder.buildFromCells(ring, phaseY, cells))
                    continue;
                ++fromCells;
                expectSameRow(cells, builder.build(source.prepareRow(ring), phaseY));
            }
        }
        return fromCells;
    }

    TerminalView view;
    TerminalViewGpuSource source;
    GlyphTiles tiles{4096};
    FontCache fonts;
    ShaperCache shaper;
    PlaceholderImages placeholders;
};

// Random rows of every kind of cell, with and without glyphs drawn without a font, link
// underlines, selections, and blinking text in both phases: the lists, and so the pixels, are
// those of the prepared rows.
TEST_F(GpuRowsFromCells, RandomRowsMatchTheirPreparedRows)
{
    std::mt19937 random(27);
    const std::int64_t rows = view.getTerminal().rows;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string screen = "\x1b[H\x1b[2J";
        for (std::int64_t r = 0; r < rows; ++r)
            screen += "\x1b[" + std::to_string(r + 1) + ";1H" + randomRow(random);
        view.getTerminal().feed(screen);
        view.setCustomBlockGlyphs(round % 2 == 0);
        view.setLinkHighlightMode(round % 4 == 3 ? TerminalView::LinkHighlightMode::hover
                                                 : TerminalView::LinkHighlightMode::always);
        view.textBlinkVisible = round % 3 != 1;
        if (round >= 3) {
            const std::int64_t top = view.getTerminal().displayBuffer().yDisp();
            view.selection().setSelection(Position{std::int64_t(random() % 30), top + 1},
                Position{std::int64_t(random() % 30), top + 1 + round});
        } else {
            view.selection().selectNone();
        }
        EXPECT_EQ(expectSameRows(), 2 * rows) << "every row is read from its cells";
    }
}

// Rows of the walk's short ways: runs of ASCII in a few colours and faces, blanks and text of one
// set of attributes around glyphs drawn without a font, ASCII after cells drawn the general way,
// selected and blinking text, and rows of one colour each after them. At many row tops, so that
// the tables of known tiles start over between the pieces of a row.
TEST_F(GpuRowsFromCells, RowsOfTheWalksShortWaysMatchTheirPreparedRows)
{
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"words in colours", "\x1b[31malpha\x1b[m \x1b[32mbeta\x1b[m \x1b[44;33mgamma\x1b[m \x1b[7mok\x1b[m"},
        {"blanks and glyphs drawn without a font in one set of attributes",
            "\x1b[35m   \xe2\x94\x80" "ab  \xe2\x96\x88\xe2\x94\xbc cd \xee\x82\xb0\x1b[m"},
        {"faces taking turns", "\x1b[1mbold\x1b[22m \x1b[3mitalic\x1b[23m \x1b[1;3mboth\x1b[m plain \x1b[1mB"},
        {"ASCII after wide characters and clusters", "a\xe4\xb8\xad" "b e\xcc\x81" "c\xf0\x9f\x98\x80" "d"},
        {"ASCII after what the face lacks", "x\xe0\xb8\x81y\xef\xbf\xbdz\xc2\xa0w"},
        {"only blanks in colours", "\x1b[41m    \x1b[42m  \x1b[m   \x1b[7m  \x1b[m"},
        {"blinking text", "\x1b[5mblink\x1b[m steady \x1b[5;31mred\x1b[m \x1b[5;4mline\x1b[m"},
        {"decorated text", "\x1b[4mline\x1b[m \x1b[9mstruck\x1b[m \x1b[4:3;58;5;196mcurl\x1b[m \x1b[2mdim"},
    };
    std::vector<double> phases;
    for (int k = 0; k < 24; ++k)
        phases.push_back(k / 24.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.getTerminal().feed("\x1b[H\x1b[2J\x1b[m" + c.text + "\r\n" + c.text + " " + c.text + "\x1b[m");
        for (int r = 0; r < 3; ++r)
            view.getTerminal().feed("\r\n\x1b[3" + std::to_string(r + 2) + "mrow " + std::to_string(r) + "\x1b[m");
        for (int variant = 0; variant < 4; ++variant) {
            SCOPED_TRACE("variant " + std::to_string(variant));
            view.setCustomBlockGlyphs(variant % 2 == 0);
            view.textBlinkVisible = variant < 2;
            const std::int64_t top = view.getTerminal().displayBuffer().yDisp();
            if (variant == 3)
                view.selection().setSelection(Position{3, top}, Position{9, top + 1});
            else
                view.selection().selectNone();
            EXPECT_EQ(expectSameRows(phases), int(phases.size()) * int(view.getTerminal().rows))
                << "every row is read from its cells";
        }
    }
}

// Cells drawn the general way that came before in the frame, at other columns and row tops and
// so other phases, take the tiles of their own phase: each row built by the frame's builder is
// the row a builder of its own builds.
TEST_F(GpuRowsFromCells, CellsSeenBeforeInTheFrameTakeTheTilesOfTheirPhase)
{
    const std::string texts[] = {"\xe4\xb8\xad", "\xe2\x98\x83", "\xe2\x98\x83\xef\xb8\x8e", "\xc3\xa9", "\xe0\xb8\x81",
        "e\xcc\x81", "\xf0\x9f\x98\x80", "\xef\xbf\xbd"};
    std::string screen = "\x1b[H\x1b[2J";
    const std::int64_t rows = view.getTerminal().rows;
    for (std::int64_t r = 0; r < rows; ++r) {
        screen += "\x1b[" + std::to_string(r + 1) + ";" + std::to_string(1 + r % 9) + "H";
        for (const std::string& text : texts)
            screen += text + "x ";
    }
    view.getTerminal().feed(screen);
    const GpuFrameGeometry geometry = source.geometry();
    const GpuAppearance appearance = source.appearance();
    GpuRowBuilder frame(tiles, {fonts, shaper}, source, geometry, appearance, placeholders);
    for (std::int64_t r = 0; r < rows; ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        GpuRowBuilder own(tiles, {fonts, shaper}, source, geometry, appearance, placeholders);
        RowDrawData fromFrame;
        RowDrawData fromOwn;
        const double phaseY = double(r % 8) / 8;
        ASSERT_TRUE(frame.buildFromCells(geometry.topRow + r, phaseY, fromFrame));
        ASSERT_TRUE(own.buildFromCells(geometry.topRow + r, phaseY, fromOwn));
        expectSameRow(fromFrame, fromOwn);
    }
}

// Rows with right-to-left text, image placeholders or images are only ever prepared.
TEST_F(GpuRowsFromCells, RowsOnlyAPreparedRowDescribesAreNotReadFromCells)
{
    QByteArray pixels;
    for (int i = 0; i < 4 * 4; ++i)
        pixels.append(char(250)).append(char(20)).append(char(20));
    view.getTerminal().feed("plain\r\n\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d abc\r\n"
                            "\x1b_Ga=T,U=1,f=24,s=4,v=4,c=1,r=1,i=42,q=2;"
        + pixels.toBase64().toStdString() + "\x1b\\\x1b[38;5;42m\xf4\x8e\xbb\xae\x1b[m\r\n"
        + "\x1b_Ga=T,f=24,s=4,v=4,q=2;" + pixels.toBase64().toStdString() + "\x1b\\");
    const GpuFrameGeometry geometry = source.geometry();
    GpuRowBuilder builder(tiles, {fonts, shaper}, source, geometry, source.appearance(), placeholders);
    const std::int64_t top = geometry.topRow;
    ASSERT_TRUE(view.getTerminal().displayBuffer().lines()[top + 3].images()) << "the image row holds its image";
    const struct {
        std::int64_t row;
        bool fromCells;
    } cases[] = {{0, true}, {1, false}, {2, false}, {3, false}};
    for (const auto& c : cases) {
        RowDrawData row;
        EXPECT_EQ(builder.buildFromCells(top + c.row, 0, row), c.fromCells) << "row " << c.row;
    }
}

} // namespace
