/*
 * Builds short screen rows, edits them through BufferLine's own calls and checks what can be read
 * back: cells, trimmed length, text, prompt marks, continuation group, images and change counters.
 * Most checks start from a row of ten digits, so a moved or lost cell shows in a string such as
 * "012..34589". The edit table runs one test body over many inserts and deletes. The last test
 * instead applies the same edits to the row and to a plain vector of cells, and wants both equal.
 * Tests build their own rows, so they share no state and can run in any order.
 */
#include <Tervex/Screen/BufferLine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

using namespace tervex;

namespace {

CharData letter(char c)
{
    return CharData(CharData::defaultAttr, c);
}

// A row of ten cells "0".."9".
BufferLine digits()
{
    // Returns a copy of the row it wrote, and a copy starts at generation 0 with no owning buffer,
    // so the ten writes made here don't count in the tests that watch the generation.
    BufferLine line(10);
    for (int i = 0; i < 10; ++i)
        line.set(i, letter(char('0' + i)));
    return BufferLine(line);
}

// Shows a cell with code 0 as a dot and cuts other codes down to one char, so it suits rows of
// ASCII only. A written '.' would look the same as an empty cell.
std::string text(const BufferLine& line)
{
    std::string out;
    for (std::int64_t i = 0; i < line.count(); ++i)
        out += line[i].code == 0 ? '.' : char(line[i].code);
    return out;
}

TEST(ScreenLineTest, ConstructionAndCopies)
{
    BufferLine empty(0);
    EXPECT_EQ(empty.count(), 0);
    EXPECT_EQ(empty.getTrimmedLength(), 0);
    EXPECT_FALSE(empty.hasAnyContent());
    EXPECT_EQ(empty.translateToString(), "");

    // The cell carries a colour, a payload and semantic content besides its code, so the equality
    // checks below fail if a fill or a copy loses one of them.
    CharData fill(Attribute(Attribute::Color::ansi256(2), Attribute::Color::defaultColor(), {}), 'x');
    fill.payload = TinyAtom{4};
    fill.setSemanticContent(SemanticContent::output());
    BufferLine filled(3, fill, true);
    EXPECT_EQ(filled[2], fill);
    EXPECT_TRUE(filled.isWrapped());
    EXPECT_EQ(BufferLine(5)[4], CharData::Null);

    filled.setSemanticMark(SemanticPromptKind::initial, 1, 3);
    filled.setSemanticHardContinuationGroup(7);
    // A null pointer is enough to stand for an image here: the list counts entries, so the copy
    // must report a size of 1.
    filled.attach(nullptr);
    BufferLine copy(filled);
    EXPECT_EQ(copy.getData(), filled.getData());
    EXPECT_EQ(copy.semanticMarks(), filled.semanticMarks());
    EXPECT_EQ(copy.semanticHardContinuationGroup(), 7u);
    ASSERT_NE(copy.images(), nullptr);
    EXPECT_EQ(copy.images()->size(), 1u);
    // The copy takes over cells, marks, group and images, but not the source's history: its change
    // counter starts again at 0 and it belongs to no buffer.
    EXPECT_EQ(copy.generation(), 0u);
    EXPECT_EQ(copy.owningBuffer(), nullptr);
    // A write to the copy must leave the source alone, whatever the two rows may share inside.
    copy.set(0, letter('q'));
    EXPECT_EQ(filled[0], fill);
}

TEST(ScreenLineTest, OutOfRangeAccessUsesTheLastCell)
{
    BufferLine line = digits();
    // Column 15 of a ten-cell row reads column 9, the last one.
    EXPECT_EQ(line[15].code, '9');
    ::testing::internal::CaptureStdout();
    // A write past the end also lands in the last cell, but it prints a message to standard
    // output, which is captured so that its exact text can be compared.
    line.set(15, letter('z'));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(BufferLine::outOfRangeMessage) + "\n");
    EXPECT_EQ(line[9].code, 'z');
}

// One insert or delete on the digits row with the right margin at column 7. Marks are given in the
// order they are set, at most four of them, and the expected columns must be in ascending order.
struct EditCase {
    const char* name;
    bool insert;
    std::int64_t pos;
    std::int64_t n;
    const char* cells;
    std::vector<std::int64_t> marksBefore;
    std::vector<std::int64_t> marksAfter;
};

class LineEditTest : public ::testing::TestWithParam<EditCase> { };

TEST_P(LineEditTest, ShiftsCellsAndMarksWithinTheMargin)
{
    const auto& c = GetParam();
    BufferLine line = digits();
    // Each mark gets a kind of its own, because a second mark of the same kind replaces the first.
    const SemanticPromptKind kinds[] = {SemanticPromptKind::initial, SemanticPromptKind::right,
        SemanticPromptKind::continuation, SemanticPromptKind::secondary};
    for (std::size_t i = 0; i < c.marksBefore.size(); ++i)
        line.setSemanticMark(kinds[i], c.marksBefore[i], 0);
    // Column 7 is the last column that may move, so "89" must end every expected string.
    if (c.insert)
        line.insertCells(c.pos, c.n, 7, CharData::Null);
    else
        line.deleteCells(c.pos, c.n, 7, CharData::Null);
    EXPECT_EQ(text(line), c.cells);
    std::vector<std::int64_t> columns;
    for (const auto& mark : line.semanticMarks())
        columns.push_back(mark.column);
    // Only the columns are compared, so the row may keep its marks in whatever order it likes.
    std::sort(columns.begin(), columns.end());
    EXPECT_EQ(columns, c.marksAfter);
}

// A start past the margin wraps by the 8 columns up to it: 9 becomes 1. Inserting two at 3 moves
// "345" to columns 5-7 and drops "67". Marks in the moved part are held inside it: deleting two at
// 3 would take the mark at 4 to 2, so it stops at 3, and inserting four takes the mark at 6 to 7
// instead of 10. Marks at 2 and 9 lie outside and stay.
INSTANTIATE_TEST_SUITE_P(Edits, LineEditTest,
    ::testing::Values(EditCase{"insertTwo", true, 3, 2, "012..34589", {2, 9}, {2, 9}},
        EditCase{"insertFillsWhenTooMany", true, 3, 5, "012.....89", {}, {}},
        EditCase{"insertWrapsTheStart", true, 9, 1, "0.12345689", {}, {}},
        EditCase{"deleteTwo", false, 3, 2, "012567..89", {4, 9}, {3, 9}},
        EditCase{"deleteWrapsTheStart", false, 9, 1, "0234567.89", {}, {}},
        EditCase{"insertPilesMarksAtTheMargin", true, 3, 4, "012....389", {2, 6}, {2, 7}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ScreenLineTest, InsertSplitsAWidePairAtTheMargin)
{
    BufferLine line = digits();
    line.set(6, CharData(CharData::defaultAttr, 0x4E00, 2));
    line.set(7, CharData(CharData::defaultAttr, 0, 0));
    // The pair at columns 6 and 7 moves right by one: its first half lands on column 7 and its
    // second half would fall on column 8, past the margin, so it is dropped and column 8 keeps its
    // '8'.
    line.insertCells(0, 1, 7, CharData::Null);
    EXPECT_EQ(line.getWidth(7), 2);
    EXPECT_EQ(line[8].code, '8');
}

TEST(ScreenLineTest, ResizeKeepsOrClampsMarks)
{
    BufferLine line = digits();
    line.setSemanticMark(SemanticPromptKind::initial, 9, 0);
    const auto generation = line.generation();
    // Resizing to the present width is no change, so the generation must stand still.
    line.resize(10, CharData::Null);
    EXPECT_EQ(line.generation(), generation);
    line.resize(20, CharData::Null);
    EXPECT_EQ(line.semanticMarks()[0].column, 9);
    EXPECT_EQ(line[19], CharData::Null);
    // The mark at column 9 has no cell left and moves to the new last column, 4. At width 0 there
    // is no column to hold it, and it goes.
    line.resize(5, CharData::Null);
    EXPECT_EQ(line.semanticMarks()[0].column, 4);
    EXPECT_EQ(text(line), "01234");
    line.resize(0, CharData::Null);
    EXPECT_TRUE(line.semanticMarks().empty());
    EXPECT_EQ(line.count(), 0);
}

TEST(ScreenLineTest, TrimmedLength)
{
    // Trimming looks at codes, not colours: a blue background without characters has length 0, yet
    // it counts as content. A space is a character, so one at column 3 gives length 4.
    BufferLine coloured(10, CharData(Attribute(Attribute::Color::defaultColor(), Attribute::Color::ansi256(4), {})));
    EXPECT_EQ(coloured.getTrimmedLength(), 0);
    EXPECT_TRUE(coloured.hasAnyContent());

    BufferLine spaced(10);
    spaced.set(3, letter(' '));
    EXPECT_EQ(spaced.getTrimmedLength(), 4);

    // The second half of a wide character has code 0, so the length comes from the first half:
    // column 78 plus width 2 is 80.
    BufferLine wideEnd(80);
    wideEnd.set(78, CharData(CharData::defaultAttr, 0x4E00, 2));
    wideEnd.set(79, CharData(CharData::defaultAttr, 0, 0));
    EXPECT_EQ(wideEnd.getTrimmedLength(), 80);
}

TEST(ScreenLineTest, TranslateToString)
{
    BufferLine line(5);
    line.set(0, letter('a'));
    line.set(1, letter('b'));
    EXPECT_EQ(line.translateToString(true), "ab");
    // Empty cells become zero bytes, so the expected string needs its length given; built from the
    // literal alone it would stop after "ab".
    EXPECT_EQ(line.translateToString(false), std::string("ab\0\0\0", 5));
    // A start beyond the end gives an empty string.
    EXPECT_EQ(line.translateToString(false, 4, 2), "");

    BufferLine wide(4);
    wide.set(0, CharData(CharData::defaultAttr, 0x4E00, 2));
    wide.set(1, CharData(CharData::defaultAttr, 0, 0));
    wide.set(2, letter('c'));
    // The wide character takes three bytes in UTF-8, its second half a zero byte and 'c' one,
    // which makes 5. The fourth argument, when true, leaves out the byte for the second half, also
    // when the range starts on that half.
    EXPECT_EQ(wide.translateToString(false, 0, 3), std::string("\u4E00\0c", 5));
    EXPECT_EQ(wide.translateToString(false, 0, 3, true), "\u4E00c");
    EXPECT_EQ(wide.translateToString(false, 1, 3, true), "c");

    BufferLine cluster(1);
    // A code above maxRune is no character by itself: it reads as a space unless the caller passes
    // a function that supplies its text. The end of -1 means the end of the row.
    cluster.set(0, CharData(CharData::defaultAttr, CharData::maxRune + 1));
    EXPECT_EQ(cluster.translateToString(), " ");
    EXPECT_EQ(cluster.translateToString(false, 0, -1, false,
                  [](const CharData&) -> std::optional<std::string> { return "e\u0301"; }),
        "e\u0301");
}

TEST(ScreenLineTest, SemanticMarksStayUniqueAndSorted)
{
    BufferLine line(10);
    line.setSemanticMark(SemanticPromptKind::secondary, 6, 1);
    line.setSemanticMark(SemanticPromptKind::initial, 4, 1);
    // The second initial mark takes the place of the one at column 4, although its last value
    // differs, so two marks remain.
    line.setSemanticMark(SemanticPromptKind::initial, 8, 2);
    ASSERT_EQ(line.semanticMarks().size(), 2u);
    EXPECT_EQ(line.semanticMarks()[0], (SemanticMark{SemanticPromptKind::secondary, 6, 1}));
    EXPECT_EQ(line.semanticMarks()[1], (SemanticMark{SemanticPromptKind::initial, 8, 2}));

    const auto generation = line.generation();
    // Clearing a group that isn't set changes nothing, and of the two equal calls after it only
    // the first counts, so the generation rises by exactly one.
    line.setSemanticHardContinuationGroup(std::nullopt);
    EXPECT_EQ(line.generation(), generation);
    line.setSemanticHardContinuationGroup(3);
    line.setSemanticHardContinuationGroup(3);
    EXPECT_EQ(line.generation(), generation + 1);
}

TEST(ScreenLineTest, CopyWithinOneRowActsThroughATemporary)
{
    // Both directions overlap, so neither a plain forward nor a plain backward loop would do.
    // Copying 2 to 4 forwards, cell by cell, would overwrite '4' before reading it and give
    // "23232" instead of "23456".
    for (auto [src, dst] : {std::pair{2, 4}, std::pair{4, 2}}) {
        BufferLine line = digits();
        std::vector<CharData> expected = line.getData();
        const std::vector<CharData> original = expected;
        for (int i = 0; i < 5; ++i)
            expected[std::size_t(dst + i)] = original[std::size_t(src + i)];
        line.copyFrom(line, src, dst, 5);
        EXPECT_EQ(line.getData(), expected) << src << " -> " << dst;
    }
}

TEST(ScreenLineTest, CopyBetweenRowsMovesMarksAndGroups)
{
    BufferLine source = digits();
    BufferLine destination(10);
    source.setSemanticMark(SemanticPromptKind::secondary, 3, 1);
    source.setSemanticMark(SemanticPromptKind::initial, 8, 1);
    destination.setSemanticMark(SemanticPromptKind::initial, 1, 1);
    destination.setSemanticMark(SemanticPromptKind::right, 6, 1);
    // Source columns 2-6 go to 5-9. The mark at 3 moves along to 6 and leaves the source; the one
    // at 8 is outside the range and stays. In the destination the old mark at 6 is overwritten,
    // while the one at 1 remains.
    destination.copyFrom(source, 2, 5, 5);
    EXPECT_EQ(text(destination), ".....23456");
    EXPECT_EQ(source.semanticMarks(), (std::vector<SemanticMark>{{SemanticPromptKind::initial, 8, 1}}));
    EXPECT_EQ(destination.semanticMarks(),
        (std::vector<SemanticMark>{{SemanticPromptKind::initial, 1, 1}, {SemanticPromptKind::secondary, 6, 1}}));

    source.setSemanticHardContinuationGroup(5);
    // Four of the ten cells don't bring the group along. The copy of the whole row below does, and
    // takes it away from the source.
    destination.copyFrom(source, 0, 0, 4);
    EXPECT_EQ(destination.semanticHardContinuationGroup(), std::nullopt);
    destination.copyFrom(source, 0, 0, 10);
    EXPECT_EQ(destination.semanticHardContinuationGroup(), 5u);
    EXPECT_EQ(source.semanticHardContinuationGroup(), std::nullopt);
}

TEST(ScreenLineTest, EditsBumpTheGeneration)
{
    BufferLine line = digits();
    std::uint64_t last = line.generation();
    // The edits run in order on one row, so the text at the end is their sum. The fill of no cells
    // must raise the generation too, though it leaves the row as it was, and the replace is cut
    // off at the row's end.
    const std::vector<std::function<void()>> edits{
        [&] { line.fill(letter('x')); },
        [&] { line.fill(letter('y'), 2, 0); },
        [&] { line.replaceCells(5, 100, CharData::Null); },
        [&] { line.setIsWrapped(false); },
        [&] { line.setRenderMode(BufferLine::RenderLineMode::doubleWidth); },
        [&] { line.attach(nullptr); },
        [&] { line.destroySemanticState(); },
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        edits[i]();
        EXPECT_GT(line.generation(), last) << "edit " << i;
        // Taken anew after each edit, so that every edit has to raise the counter itself and can't
        // pass on an earlier one's rise.
        last = line.generation();
    }
    EXPECT_EQ(text(line), "xxxxx.....");
}

TEST(ScreenLineTest, ClearRecyclesCellsAndImagesOnly)
{
    BufferLine line = digits();
    line.setIsWrapped(true);
    line.setSemanticMark(SemanticPromptKind::initial, 2, 1);
    line.attach(nullptr);
    Attribute blue(Attribute::Color::defaultColor(), Attribute::Color::ansi256(4), {});
    // The cells become blanks in the given attribute and the images go, while the wrapped flag and
    // the marks outlive the clear.
    line.clear(blue);
    EXPECT_EQ(line.recycleGeneration(), 1u);
    EXPECT_EQ(line.images(), nullptr);
    EXPECT_EQ(line[3], CharData(blue));
    EXPECT_TRUE(line.isWrapped());
    EXPECT_EQ(line.semanticMarks().size(), 1u);
}

// However a row's images go, it reads as having none, and so does its copy; the next image it
// takes is then its only one.
TEST(ScreenLineTest, ImagesGoneReadAsNoneAndTheNextComesAlone)
{
    // Holds how many images the row takes first and the call that should remove them all.
    struct Case {
        const char* name;
        int held;
        std::function<void(BufferLine&)> drop;
    };
    const std::vector<Case> cases = {
        {"cleared", 1, [](BufferLine& line) { line.clear(CharData::defaultAttr); }},
        {"recycled", 1, [](BufferLine& line) { line.recycle(CharData::defaultAttr); }},
        {"set to none", 1, [](BufferLine& line) { line.setImages(std::nullopt); }},
        {"set to an empty list", 1, [](BufferLine& line) { line.setImages(std::vector<TerminalImagePtr>{}); }},
        {"a stack of them recycled", 40, [](BufferLine& line) { line.recycle(CharData::defaultAttr); }},
    };
    for (const Case& c : cases) {
        BufferLine line = digits();
        for (int i = 0; i < c.held; ++i)
            line.attach(nullptr);
        c.drop(line);
        // No images reads as a null pointer, never as an empty list, even after an empty list was
        // set.
        EXPECT_EQ(line.images(), nullptr) << c.name;
        EXPECT_EQ(BufferLine(line).images(), nullptr) << c.name;
        line.attach(nullptr);
        ASSERT_NE(line.images(), nullptr) << c.name;
        // An image left over from before the drop would make this more than 1.
        EXPECT_EQ(line.images()->size(), 1u) << c.name;
    }
}

} // namespace

namespace {

TEST(ScreenLineTest, ArgumentsOutsideTheRowNeitherCrashNorWriteOutside)
{
    // A row without cells has no last cell to fall back on: writes and shifts do nothing and a
    // read gives the null cell.
    BufferLine empty(0);
    empty.set(0, letter('a'));
    EXPECT_EQ(empty[3], CharData::Null);
    empty.insertCells(0, 2, 5, CharData::Null);
    empty.deleteCells(0, 2, 5, CharData::Null);
    EXPECT_EQ(empty.count(), 0);

    BufferLine line = digits();
    line.set(-1, letter('x'));
    // The start is raised to column 0 and the margin lowered to column 9, so the two blanks push
    // '8' and '9' out.
    line.insertCells(-4, 2, 40, CharData::Null);
    EXPECT_EQ(text(line), "..01234567");
    line.fill(letter('y'), 8, 10);
    EXPECT_EQ(text(line), "..012345yy");
    BufferLine shorter(3);
    // The source has only three cells, so three are copied although ten are asked for: columns 5-7
    // turn blank and "yy" at 8 and 9 stays.
    line.copyFrom(shorter, 0, 5, 10);
    EXPECT_EQ(text(line), "..012...yy");
    EXPECT_EQ(line.translateToString(false, -2, 40).size(), 10u);
}

} // namespace

namespace {

// Long fills go through prepared runs of cells; rows longer than a run and a third
// alternating cell must still get exactly the asked cell everywhere.
TEST(ScreenLineTest, LongFillsWriteEveryCellWithTheAskedCell)
{
    const Attribute red(Attribute::Color::ansi256(1), Attribute::Color::defaultColor(), {});
    const Attribute blue(Attribute::Color::defaultColor(), Attribute::Color::ansi256(4), {});
    // Red comes back last, after two other cells, so cells prepared for an earlier fill must not
    // turn up in a later one.
    const std::vector<CharData> cells{CharData(red), CharData(blue), letter('z'), CharData(red)};
    // The widths lie on both sides of 16 and 256, where an error of one cell would show.
    for (const std::int64_t cols : {15, 16, 80, 255, 256, 257, 1000}) {
        BufferLine line(cols);
        for (const CharData& cell : cells) {
            line.fill(cell);
            const std::vector<CharData> expected(std::size_t(cols), cell);
            ASSERT_EQ(line.getData(), expected) << cols << " columns";
        }
        const std::string text(std::size_t(cols), 'q');
        line.writeAsciiRun(0, reinterpret_cast<const std::uint8_t*>(text.data()), cols, CharData(blue));
        EXPECT_EQ(line[cols - 1], CharData(blue, 'q')) << cols << " columns";
        EXPECT_EQ(line[0], CharData(blue, 'q'));
    }
}

} // namespace

namespace {

// A cleared row keeps its blank tail unwritten until an edit reaches it: every edit, in any
// order after a clear or a fill, must read back as on a row whose every cell was written.
TEST(ScreenLineTest, EditsAfterAClearReadAsOnAFullyWrittenRow)
{
    const Attribute red(Attribute::Color::ansi256(1), Attribute::Color::defaultColor(), {});
    const Attribute blue(Attribute::Color::defaultColor(), Attribute::Color::ansi256(4), {});
    constexpr std::int64_t cols = 12;
    using Model = std::vector<CharData>;
    // Pairs an edit of the row with the same edit on a plain vector, which holds every cell
    // written out and so serves as the expected result.
    struct Edit {
        const char* name;
        std::function<void(BufferLine&)> apply;
        std::function<void(Model&)> expect;
    };
    const std::uint8_t bytes[] = {'a', 'b', 'c', 'd', 'e'};
    const std::int32_t wide[] = {0x4E00, 0x1F600};
    const std::int32_t narrow[] = {0xE9, 0x400001, 0x10400};
    // Several edits overrun the 12 columns on purpose. The run at 7 asks for 9 bytes of a 5-byte
    // array, so it must be cut to the 5 columns left before any byte is read. Of two wide
    // characters at 9 only the first fits, as the second would need columns 11 and 12. Growing and
    // shrinking again leaves the model as it is. The clear must stay first in the list, since the
    // loop below starts every row with it.
    const std::vector<Edit> edits{
        {"clear red", [&](BufferLine& l) { l.clear(red); }, [&](Model& m) { m.assign(cols, CharData(red)); }},
        {"ascii at 3", [&](BufferLine& l) { l.writeAsciiRun(3, bytes, 5, CharData(blue)); },
            [&](Model& m) { for (int i = 0; i < 5; ++i) m[3 + i] = CharData(blue, bytes[i]); }},
        {"ascii red at 0", [&](BufferLine& l) { l.writeAsciiRun(0, bytes, 5, CharData(red)); },
            [&](Model& m) { for (int i = 0; i < 5; ++i) m[i] = CharData(red, bytes[i]); }},
        {"ascii red at 7, over the end", [&](BufferLine& l) { l.writeAsciiRun(7, bytes, 9, CharData(red)); },
            [&](Model& m) { for (int i = 0; i < 5; ++i) m[7 + i] = CharData(red, bytes[i]); }},
        {"set at 10", [&](BufferLine& l) { l.set(10, letter('x')); }, [&](Model& m) { m[10] = letter('x'); }},
        {"set past the end", [&](BufferLine& l) { l.set(40, letter('y')); }, [&](Model& m) { m[cols - 1] = letter('y'); }},
        {"wide at 9", [&](BufferLine& l) { l.writeWideRun(9, wide, 2, CharData(red, 0, 2), CharData(red, 0, 0)); },
            [&](Model& m) { m[9] = CharData(red, 0x4E00, 2); m[10] = CharData(red, 0, 0); }},
        {"narrow at 10", [&](BufferLine& l) { l.writeNarrowRun(10, narrow, 3, CharData(blue)); },
            [&](Model& m) { m[10] = CharData(blue, 0xE9); m[11] = CharData(blue, 0x400001); }},
        {"fill tail from 6", [&](BufferLine& l) { l.fill(letter('f'), 6, cols); },
            [&](Model& m) { std::fill(m.begin() + 6, m.end(), letter('f')); }},
        {"fill middle", [&](BufferLine& l) { l.fill(letter('g'), 1, 2); }, [&](Model& m) { m[1] = m[2] = letter('g'); }},
        {"replace to the end", [&](BufferLine& l) { l.replaceCells(8, cols, CharData(blue)); },
            [&](Model& m) { std::fill(m.begin() + 8, m.end(), CharData(blue)); }},
        {"insert 2 at 1", [&](BufferLine& l) { l.insertCells(1, 2, cols - 1, CharData::Null); },
            [&](Model& m) { m.insert(m.begin() + 1, 2, CharData::Null); m.resize(cols); }},
        {"delete 3 at 0", [&](BufferLine& l) { l.deleteCells(0, 3, cols - 1, letter('d')); },
            [&](Model& m) { m.erase(m.begin(), m.begin() + 3); m.resize(cols, letter('d')); }},
        {"grow and shrink", [&](BufferLine& l) { l.resize(cols + 4, CharData(blue)); l.resize(cols, CharData::Null); }, [](Model&) {}},
    };
    // Every pair of edits after a clear, so that each meets both a blank tail and written cells.
    for (const Edit& first : edits) {
        for (const Edit& second : edits) {
            BufferLine line(cols);
            Model model(cols, CharData::Null);
            for (const Edit* edit : {&edits[0], &first, &second}) {
                edit->apply(line);
                edit->expect(model);
            }
            const std::string what = std::string(first.name) + ", then " + second.name;
            for (std::int64_t col = 0; col < cols; ++col)
                ASSERT_EQ(line[col], model[std::size_t(col)]) << what << ": column " << col;
            // Works out the length from the model: the last cell with a code, plus its width. With
            // the wide character at 9 as the last one, that is 9 + 2 = 11.
            ASSERT_EQ(line.getTrimmedLength(), [&] {
                for (std::int64_t col = cols - 1; col >= 0; --col)
                    if (model[std::size_t(col)].code != 0)
                        return col + model[std::size_t(col)].width;
                // Both returns must have the same type for the lambda to compile; a bare 0 would
                // be an int.
                return std::int64_t(0);
            }()) << what;
            // A copy has to carry over the blank tail as well as the written cells.
            EXPECT_EQ(BufferLine(line).getData(), model) << what;
            EXPECT_EQ(line.getData(), model) << what;
        }
    }
}

} // namespace
