/*
 * Tests that a row which holds plain text in a compact packed form cannot be told from one with
 * all its cells written out. Every test applies the same edits to a packed row and to a twin on
 * which cells() is called after each edit, then compares what both answer. The first test takes
 * long random walks; the later ones cross a table of rows that start with blanks with a table of
 * edits, and with scripts of single printed bytes. Since reading cells ends the packed form,
 * comparisons read a copy, and the tests assert isPacked() so that they cannot pass without
 * reaching that form.
 */
#include <Tervex/Screen/BufferLine.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace tervex;

namespace {

// Plain text on a blank row is kept as bytes until it is read or edited otherwise. A row that
// keeps it so and a row whose cells are written out after every step must agree after each one,
// whatever edits, reads and resizes come in between.
class PackedAgainstWrittenRows {
public:
    // The seed fixes the whole walk, so a failing seed can be run again on its own.
    explicit PackedAgainstWrittenRows(std::uint32_t seed)
        : random_(seed)
    {
    }

    // One random edit, applied to both rows alike; answers what it did.
    std::string step()
    {
        // All the arguments are drawn before the switch, whether the chosen edit uses them or not.
        // Columns from -2 to two past the width and lengths up to three past it make edits start
        // or end outside the row.
        const std::int64_t cols = packed_.count();
        const std::int64_t col = pick(-2, cols + 2);
        const std::int64_t n = pick(0, cols + 3);
        const std::int64_t other = pick(0, cols);
        const CharData cell = anyCell();
        const std::string args = "(" + std::to_string(col) + ", " + std::to_string(n) + ", " + std::to_string(other) + ", code "
            + std::to_string(cell.code) + (cell.attribute == CharData::defaultAttr ? "" : ", red") + ")";
        // Both ends are included, so there are fifteen outcomes: four print text, two clear the
        // row, and 13 falls to the default. Clearing often matters, because a blank row is where
        // packing can begin again.
        switch (pick(0, 14)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            // Mostly where a print goes: inside the row.
            const std::int64_t at = pick(0, 5) == 0 ? col : other;
            // text_ holds 80 bytes, and resizes can make the row wider than that, so the length is
            // capped to keep the read inside the buffer.
            both([&](BufferLine& l) { l.writeAsciiRun(at, text_.data(), std::min<std::int64_t>(n, 80), cell); });
            return "ascii at " + std::to_string(at) + args;
        }
        case 4:
            both([&](BufferLine& l) { l.set(col, cell); });
            return "set" + args;
        case 5:
            both([&](BufferLine& l) { l.setCell(col, 'w', 1, 2, TinyAtom{3}, cell.attribute); });
            return "set cell" + args;
        case 6:
            both([&](BufferLine& l) { l.fill(cell, col, n); });
            return "fill" + args;
        case 7:
            // The second argument is an end column, not a length, unlike the count passed to fill
            // above.
            both([&](BufferLine& l) { l.replaceCells(col, col + n, cell); });
            return "replace" + args;
        case 8:
            both([&](BufferLine& l) { l.insertCells(col, n, other, cell); });
            return "insert" + args;
        case 9:
            both([&](BufferLine& l) { l.deleteCells(col, n, other, cell); });
            return "delete" + args;
        case 10:
        case 14:
            both([&](BufferLine& l) { l.clear(cell.attribute); });
            return "clear" + args;
        case 11:
            // n may be 0, so one is added to keep the row at least one column wide.
            both([&](BufferLine& l) { l.resize(n + 1, cell); });
            return "resize" + args;
        case 12:
            // Each row copies from itself, so source and destination can overlap, and the packed
            // row does not read its twin.
            both([&](BufferLine& l) { l.copyFrom(l, other, col, n); });
            return "copy within" + args;
        default: {
            const std::int32_t wide[] = {0x4E00, 0x4E01, 0x4E02};
            // The run is capped at the three codes in the array. The two template cells are for
            // the halves of a wide character: width 2 for the first column and width 0 for the one
            // after it.
            both([&](BufferLine& l) {
                l.writeWideRun(col, wide, std::min<std::int64_t>(n, 3), CharData(cell.attribute, 0, 2), CharData(cell.attribute, 0, 0));
            });
            return "wide" + args;
        }
        }
    }

    // A read of one cell, which writes the packed cells out.
    void readOneCell()
    {
        // The upper bound is the width itself, so a read one past the last column is tried as
        // well.
        const std::int64_t col = pick(0, packed_.count());
        ASSERT_EQ(packed_[col], written_[col]) << "column " << col;
    }

    // Compares without writing the packed row out: its copy is read instead.
    void expectSame(const std::string& what)
    {
        // Noted before anything is compared and kept once true, so the walk can show at its end
        // that the packed form did occur.
        wasPacked_ = wasPacked_ || packed_.isPacked();
        ASSERT_EQ(packed_.getTrimmedLength(), written_.getTrimmedLength()) << what;
        ASSERT_EQ(packed_.getWidth(0), written_.getWidth(0)) << what;
        // The twin has had cells() called after every edit and the packed row has not, so equal
        // generations also show that writing cells out does not count as an edit.
        ASSERT_EQ(packed_.generation(), written_.generation()) << what;
        ASSERT_EQ(BufferLine(packed_).getData(), written_.getData()) << what;
        // No columns, half the row and three past its end: the first must answer false, and the
        // last must not be upset by the excess.
        for (const std::int64_t cols : {std::int64_t(0), packed_.count() / 2, packed_.count() + 3}) {
            // The expected answer is found by scanning the twin cell by cell, and both rows' own
            // answers are then held against it, so a mistake common to both still shows.
            bool read = false;
            for (std::int64_t col = 0; col < cols; ++col)
                read = read || written_[col].attribute.style.contains(CharacterStyle::blink);
            ASSERT_EQ(packed_.anyCellStyled(CharacterStyle::blink, cols), read) << cols << " columns, " << what;
            ASSERT_EQ(written_.anyCellStyled(CharacterStyle::blink, cols), read) << cols << " columns, " << what;
        }
    }

    // Reads the packed row itself and not a copy, which ends its packed form, so it belongs after
    // the last step of a walk.
    void expectSameCells() { ASSERT_EQ(packed_.getData(), written_.getData()); }
    bool wasPacked() const { return wasPacked_; }
    // True about once in nine calls. Reading after each step would keep the row written out and
    // leave the packed form hardly tested.
    bool rarely() { return pick(0, 8) == 0; }

private:
    std::int64_t pick(std::int64_t low, std::int64_t high) { return std::uniform_int_distribution<std::int64_t>(low, high)(random_); }

    // Mostly the default cell, so that runs meet blank cells they can join; the other blinks.
    CharData anyCell()
    {
        // One cell in three is this blinking red. The payload, the content code and the space are
        // then each added one time in seven, independently, to give cells that differ from the
        // default in a single respect.
        static const Attribute red(Attribute::Color::ansi256(1), Attribute::Color::defaultColor(), CharacterStyle::blink);
        CharData cell(pick(0, 2) == 0 ? red : CharData::defaultAttr);
        if (pick(0, 6) == 0)
            cell.payload = TinyAtom{7};
        if (pick(0, 6) == 0)
            cell.semanticContentCode = 1;
        if (pick(0, 6) == 0)
            cell.code = ' ';
        return cell;
    }

    // Runs the edit once per row and then writes the twin's cells out. The edit is called twice,
    // so it must not draw random numbers itself, or the rows would get different edits.
    template <typename Edit>
    void both(Edit edit)
    {
        edit(packed_);
        edit(written_);
        written_.cells();
    }

    std::mt19937 random_;
    // Printable bytes from 0x20 up to 0x6F, beginning with a space; with 80 bytes the remainder by
    // 95 does not wrap.
    std::vector<std::uint8_t> text_ = [] {
        std::vector<std::uint8_t> bytes(80);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = std::uint8_t(0x20 + i % 95);
        return bytes;
    }();
    // Both rows must start with the same width, as every column is drawn from the packed row's
    // count and used on both.
    BufferLine packed_{12};
    BufferLine written_{12};
    bool wasPacked_ = false;
};

TEST(ScreenLinePackingTest, PackedRowsReadAsRowsWrittenOutAfterEveryEdit)
{
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        PackedAgainstWrittenRows rows(seed);
        std::string history;
        for (int i = 0; i < 400; ++i) {
            // The history grows with every edit and read, so a failure prints the full sequence
            // that led to it.
            history += "\n" + rows.step();
            // An ASSERT inside a helper returns from that helper alone. This wrapper is what stops
            // the test at the first difference instead of letting the rows drift further apart.
            ASSERT_NO_FATAL_FAILURE(rows.expectSame("seed " + std::to_string(seed) + ":" + history));
            if (rows.rarely()) {
                ASSERT_NO_FATAL_FAILURE(rows.readOneCell()) << "seed " << seed << ":" << history;
                history += "\nread";
            }
        }
        ASSERT_NO_FATAL_FAILURE(rows.expectSameCells());
        // Without this a walk could compare two written-out rows throughout and prove nothing
        // about packing.
        EXPECT_TRUE(rows.wasPacked()) << "seed " << seed;
    }
}

// Rows whose text starts after a run of blanks, as line feeds without returns leave them, each
// made packed and written out alike.
struct LeadingBlankRow {
    const char* name;
    std::function<void(BufferLine&)> make;
};

// Differs from the default attribute in its foreground alone, with no style set, so it tests a
// match of colours.
const Attribute leadRed(Attribute::Color::ansi256(1), Attribute::Color::defaultColor(), {});

std::vector<std::uint8_t> bytesOf(const std::string& s)
{
    return {s.begin(), s.end()};
}

// The temporary vector lives until the end of the full expression, so its data stays valid for the
// whole call.
void printAt(BufferLine& line, std::int64_t col, const std::string& s, const Attribute& attribute = CharData::defaultAttr)
{
    line.writeAsciiRun(col, bytesOf(s).data(), std::int64_t(s.size()), CharData(attribute));
}

// The recipes are written for rows of 20 columns, with 19 the last, and each must leave the row
// packed, which the test asserts before it edits.
const std::vector<LeadingBlankRow>& leadingBlankRows()
{
    static const std::vector<LeadingBlankRow> all{
        {"a letter at the end", [](BufferLine& l) { printAt(l, 19, "y"); }},
        {"a word after 6 blanks", [](BufferLine& l) { printAt(l, 6, "word"); }},
        {"two words after 3 blanks", [](BufferLine& l) {
             // Leaves blanks at columns 5 to 7, so there is a gap inside the text as well as
             // before it.
             printAt(l, 3, "ab");
             printAt(l, 8, "cd");
         }},
        {"red text on a red blank", [](BufferLine& l) {
             // The blanks are made red first, so the text printed over them has the same attribute
             // as the cells around it.
             l.fill(CharData(leadRed));
             printAt(l, 5, "red", leadRed);
         }},
        {"text after spaces", [](BufferLine& l) {
             // Here the leading cells hold the space character and not code 0, which is a
             // different kind of blank.
             l.fill(CharData(CharData::defaultAttr, ' ', 1));
             printAt(l, 4, "spaced");
         }},
        {"text grown leftwards", [](BufferLine& l) {
             // The second print lies left of the first, so the start of the text moves from column
             // 10 back to 2, with blanks at 6 to 9 between the words.
             printAt(l, 10, "right");
             printAt(l, 2, "left");
         }},
    };
    return all;
}

// One edit of a row, with a second row made the same way to copy from or trade with.
struct LeadingBlankEdit {
    const char* name;
    std::function<void(BufferLine&, BufferLine&)> edit;
};

// Columns are chosen against 20-column rows whose text begins at different places, so one edit can
// fall in the blank run of one row and in the text of another. Counts of 65535 far exceed the row
// and must be cut to what fits.
const std::vector<LeadingBlankEdit>& leadingBlankEdits()
{
    // Static storage lets the lambdas below use the array without capturing it.
    static const std::int32_t wide[] = {0x4E00, 0x4E01};
    static const std::vector<LeadingBlankEdit> all{
        {"nothing", [](BufferLine&, BufferLine&) {}},
        {"print over the blank run", [](BufferLine& l, BufferLine&) { printAt(l, 1, "xyz"); }},
        {"print at column 0", [](BufferLine& l, BufferLine&) { printAt(l, 0, "0"); }},
        {"print after the text", [](BufferLine& l, BufferLine&) { printAt(l, 14, "tail"); }},
        {"print red in the run", [](BufferLine& l, BufferLine&) { printAt(l, 2, "r", leadRed); }},
        {"set a cell in the run", [](BufferLine& l, BufferLine&) { l.set(1, CharData(leadRed, 'S', 1)); }},
        {"erase inside the run", [](BufferLine& l, BufferLine&) { l.replaceCells(1, 3, CharData(leadRed)); }},
        {"erase to the end from the run", [](BufferLine& l, BufferLine&) { l.replaceCells(2, 20, CharData(CharData::defaultAttr)); }},
        {"erase to the end after the text", [](BufferLine& l, BufferLine&) { l.replaceCells(15, 20, CharData(leadRed)); }},
        {"fill a span", [](BufferLine& l, BufferLine&) { l.fill(CharData(leadRed, '#', 1), 4, 5); }},
        {"clear", [](BufferLine& l, BufferLine&) { l.clear(leadRed); }},
        {"insert chars in the run", [](BufferLine& l, BufferLine&) { l.insertCells(1, 2, 19, CharData(CharData::defaultAttr)); }},
        {"insert chars off the end", [](BufferLine& l, BufferLine&) { l.insertCells(2, 65535, 19, CharData(leadRed)); }},
        {"delete chars from the run", [](BufferLine& l, BufferLine&) { l.deleteCells(0, 3, 19, CharData(CharData::defaultAttr)); }},
        {"delete chars off the end", [](BufferLine& l, BufferLine&) { l.deleteCells(1, 65535, 19, CharData(CharData::defaultAttr)); }},
        {"delete chars inside margins", [](BufferLine& l, BufferLine&) { l.deleteCells(2, 4, 12, CharData(leadRed)); }},
        {"shifted tail in the run", [](BufferLine& l, BufferLine&) { l.clearShiftedTail(2, 65535, CharData(leadRed)); }},
        {"shifted tail after the text", [](BufferLine& l, BufferLine&) { l.clearShiftedTail(16, -65535, CharData(CharData::defaultAttr)); }},
        {"wide chars in the run", [](BufferLine& l, BufferLine&) {
             // Two wide characters from column 1 take columns 1 to 4, so they stay inside a run of
             // six blanks but reach the text of rows that start at 3 or 4.
             l.writeWideRun(1, wide, 2, CharData(CharData::defaultAttr, 0, 2), CharData(CharData::defaultAttr, 0, 0));
         }},
        {"resize narrower than the run", [](BufferLine& l, BufferLine&) { l.resize(2, CharData(CharData::defaultAttr)); }},
        {"resize into the text", [](BufferLine& l, BufferLine&) { l.resize(8, CharData(CharData::defaultAttr)); }},
        {"resize wider", [](BufferLine& l, BufferLine&) { l.resize(300, CharData(leadRed)); }},
        {"resize narrower, then print in the run", [](BufferLine& l, BufferLine&) {
             // In a row whose text starts at column 3 or later the resize removes all of the text,
             // and the print then has to work on what is left of the blank run.
             l.resize(3, CharData(CharData::defaultAttr));
             printAt(l, 1, "q");
         }},
        {"resize narrower and back", [](BufferLine& l, BufferLine&) {
             // Whatever stood at column 7 or beyond goes with the first resize. The packed row
             // must not bring old text back when it widens again.
             l.resize(7, CharData(CharData::defaultAttr));
             l.resize(20, CharData(CharData::defaultAttr));
         }},
        {"copy within the row", [](BufferLine& l, BufferLine&) { l.copyCells(l, 0, 5, 15); }},
        {"copy within the row leftwards", [](BufferLine& l, BufferLine&) { l.copyCells(l, 8, 1, 12); }},
        {"copy from a row alike", [](BufferLine& l, BufferLine& other) { l.copyCells(other, 0, 0, 20); }},
        {"copy its text from a row alike", [](BufferLine& l, BufferLine& other) { l.copyCells(other, 10, 10, 10); }},
        {"copy shifted from a row alike", [](BufferLine& l, BufferLine& other) { l.copyCells(other, 3, 9, 11); }},
        {"copy onto an empty row", [](BufferLine& l, BufferLine& other) {
             // The cells from column 6 on travel to the cleared row and the whole of that row is
             // then copied back, so the first row loses what stood before column 6.
             other.clear(CharData::defaultAttr);
             other.copyCells(l, 6, 6, 14);
             l.copyCells(other, 0, 0, 20);
         }},
        {"take cells between margins", [](BufferLine& l, BufferLine& other) {
             // The other row is changed past the right margin first, so that a transfer reaching
             // beyond column 17 would show in the result.
             printAt(other, 18, "zz");
             l.takeCellsBetween(other, 1, 17);
         }},
        {"copyFrom a row alike", [](BufferLine& l, BufferLine& other) { l.copyFrom(other, 2, 4, 9); }},
    };
    return all;
}

// Everything a reader asks of a row, read without writing a packed row out: its copy is read.
void expectReadsAlike(const BufferLine& packed, const BufferLine& written, const std::string& what)
{
    // The parameters are const and the copies are temporary, so the packed row is still packed for
    // the queries after this one.
    EXPECT_EQ(BufferLine(packed).getData(), written.getData()) << what;
    EXPECT_EQ(packed.getTrimmedLength(), written.getTrimmedLength()) << what;
    for (std::int64_t col = 0; col < packed.count(); ++col)
        ASSERT_EQ(packed.getWidth(col), written.getWidth(col)) << what << ", column " << col;
    for (const std::int64_t cols : {std::int64_t(3), std::int64_t(12), packed.count()})
        EXPECT_EQ(packed.anyCellStyled(CharacterStyle::blink, cols), written.anyCellStyled(CharacterStyle::blink, cols)) << what;
    // Asked in both directions, so that a packed row is tried both as the one that compares and as
    // the one compared with.
    EXPECT_TRUE(packed.holdsCopyOf(written, 0, 0, written.count())) << what;
    EXPECT_TRUE(written.holdsCopyOf(packed, 0, 0, packed.count())) << what;
    EXPECT_EQ(BufferLine(packed).translateToString(true), written.translateToString(true)) << what;
    EXPECT_EQ(BufferLine(packed).translateToString(false, 2, 12), written.translateToString(false, 2, 12)) << what;
    // Cell reads go through a copy of their own, which starts out as the packed row is, so the
    // path from a packed row to a single cell is tested apart from getData.
    BufferLine read(packed);
    for (std::int64_t col = 0; col < read.count(); ++col)
        ASSERT_EQ(read[col], written[col]) << what << ", column " << col;
}

// A row of blanks then text holds codes only from its text; edited every way it reads as the
// same row built with its cells written out, and so does the row it copies from or trades with.
TEST(ScreenLinePackingTest, RowsWithLeadingBlanksReadAsRowsWrittenOut)
{
    for (const LeadingBlankRow& row : leadingBlankRows()) {
        for (const LeadingBlankEdit& edit : leadingBlankEdits()) {
            const std::string what = std::string(row.name) + ", " + edit.name;
            BufferLine packed(20), packedOther(20), written(20), writtenOther(20);
            // All four rows are made by the same recipe, so any later difference comes from the
            // edit or from the form the row is held in.
            for (BufferLine* line : {&packed, &packedOther, &written, &writtenOther})
                row.make(*line);
            // If the recipe did not leave the row packed, the case would compare two written-out
            // rows and tell nothing.
            ASSERT_TRUE(packed.isPacked()) << what;
            // The twins are written out before the edit so that it works on real cells, and again
            // afterwards, since an edit such as clear may leave a row that can pack.
            written.cells();
            writtenOther.cells();
            edit.edit(packed, packedOther);
            edit.edit(written, writtenOther);
            written.cells();
            writtenOther.cells();
            ASSERT_NO_FATAL_FAILURE(expectReadsAlike(packed, written, what));
            // Edits that copy or take cells can touch the second row too, so it gets the same full
            // comparison.
            ASSERT_NO_FATAL_FAILURE(expectReadsAlike(packedOther, writtenOther, what + " (the other row)"));
        }
    }
}

// A byte printed alone, as the screen prints it: joined to the packed codes where it may be, else
// written as a run of one.
void printByte(BufferLine& line, std::int64_t col, std::uint8_t byte, std::uint8_t semanticCode, const Attribute& attribute)
{
    // A true answer means the byte has been stored. On false the row is expected to be as it was,
    // and the general run below stores the byte instead.
    if (line.packAsciiByte(col, byte, semanticCode, attribute))
        return;
    // The content code has to be put on the cell by hand, because the constructor takes just the
    // attribute, the code and the width.
    CharData cell(attribute, byte, 1);
    cell.semanticContentCode = semanticCode;
    line.writeAsciiRun(col, &byte, 1, cell);
}

// The default attribute with a palette code its colour does not use: equal to the default,
// though not alike to the byte.
Attribute strayColourByte()
{
    Attribute attribute;
    attribute.fg.red = 9;
    return attribute;
}

// Foreground, background and style are all default, so a comparison that looked at those alone
// would wrongly join this byte to plain text.
const Attribute underlinedInColour(Attribute::Color::defaultColor(), Attribute::Color::defaultColor(), {}, UnderlineStyle::single,
    Attribute::Color::ansi256(2));

// One byte to print. Left-out fields mean content code 0 and the default attribute, so {8} is a
// plain byte at column 8.
struct BytePrint {
    std::int64_t col;
    std::uint8_t semanticCode = 0;
    Attribute attribute = CharData::defaultAttr;
};

struct BytePrints {
    const char* name;
    std::vector<BytePrint> prints;
};

std::vector<BytePrints> bytePrints()
{
    // Rightwards, the bytes cross the leading blanks before they reach the text; leftwards, they
    // start at column 19 and extend the text towards column 0 one cell at a time.
    std::vector<BytePrint> rightwards, leftwards;
    for (std::int64_t col = 0; col < 20; ++col) {
        rightwards.push_back({col});
        leftwards.push_back({19 - col});
    }
    // Several scripts print a cell of another kind first and a plain one after it, to see that the
    // row still takes ordinary bytes correctly once it has met one that may not join.
    return {
        {"a byte over the text", {{8}}},
        {"a byte at the last column", {{19}}},
        {"a byte at every column rightwards", rightwards},
        {"a byte at every column leftwards", leftwards},
        {"a byte as another kind of content", {{7, 1}, {8}}},
        {"a byte in red", {{7, 0, leadRed}, {9}}},
        {"a byte underlined in colour", {{7, 0, underlinedInColour}, {9}}},
        {"a byte whose colour holds a byte it does not use", {{7, 0, strayColourByte()}, {3, 0, strayColourByte()}}},
    };
}

// Bytes printed one at a time read as the same bytes printed on a row with its cells written out,
// whatever the packed cells hold: joined where the cell printed differs from them only in its code.
TEST(ScreenLinePackingTest, BytesPrintedAloneReadAsRowsWrittenOut)
{
    for (const LeadingBlankRow& row : leadingBlankRows()) {
        for (const BytePrints& script : bytePrints()) {
            const std::string what = std::string(row.name) + ", " + script.name;
            BufferLine packed(20), written(20);
            row.make(packed);
            row.make(written);
            written.cells();
            for (const BytePrint& print : script.prints) {
                printByte(packed, print.col, 'b', print.semanticCode, print.attribute);
                printByte(written, print.col, 'b', print.semanticCode, print.attribute);
                // Writes the twin out again before the next byte, so that each print on it starts
                // from written cells.
                written.cells();
                // Compared after each byte and not once at the end, so that both ways of storing a
                // byte must advance the generation alike.
                ASSERT_EQ(packed.generation(), written.generation()) << what;
            }
            ASSERT_NO_FATAL_FAILURE(expectReadsAlike(packed, written, what));
        }
    }
    // A byte over packed text of its own cell keeps the row packed.
    BufferLine line(20);
    // "text" fills columns 0 to 3. The first byte replaces the x at column 2 and the second is
    // added right after the last t, which gives "tebtb".
    printAt(line, 0, "text");
    printByte(line, 2, 'b', 0, CharData::defaultAttr);
    printByte(line, 4, 'b', 0, CharData::defaultAttr);
    EXPECT_TRUE(line.isPacked());
    EXPECT_EQ(line.translateToString(true), "tebtb");
}

} // namespace
