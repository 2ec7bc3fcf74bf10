#include <Tervex/Screen/BufferLine.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace tervex;

namespace {

// Plain text on a blank row is kept as bytes until it is read or edited otherwise. A row that
// keeps it so and a row whose cells are written out after every step must agree after each one,
// whatever edits, reads and resizes come in between.
class PackedAgainstWrittenRows {
public:
    explicit PackedAgainstWrittenRows(std::uint32_t seed)
        : random_(seed)
    {
    }

    // One random edit, applied to both rows alike; answers what it did.
    std::string step()
    {
        const std::int64_t cols = packed_.count();
        const std::int64_t col = pick(-2, cols + 2);
        const std::int64_t n = pick(0, cols + 3);
        const std::int64_t other = pick(0, cols);
        const CharData cell = anyCell();
        const std::string args = "(" + std::to_string(col) + ", " + std::to_string(n) + ", " + std::to_string(other) + ", code "
            + std::to_string(cell.code) + (cell.attribute == CharData::defaultAttr ? "" : ", red") + ")";
        switch (pick(0, 14)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            // Mostly where a print goes: inside the row.
            const std::int64_t at = pick(0, 5) == 0 ? col : other;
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
            both([&](BufferLine& l) { l.resize(n + 1, cell); });
            return "resize" + args;
        case 12:
            both([&](BufferLine& l) { l.copyFrom(l, other, col, n); });
            return "copy within" + args;
        default: {
            const std::int32_t wide[] = {0x4E00, 0x4E01, 0x4E02};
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
        const std::int64_t col = pick(0, packed_.count());
        ASSERT_EQ(packed_[col], written_[col]) << "column " << col;
    }

    // Compares without writing the packed row out: its copy is read instead.
    void expectSame(const std::string& what)
    {
        wasPacked_ = wasPacked_ || packed_.isPacked();
        ASSERT_EQ(packed_.getTrimmedLength(), written_.getTrimmedLength()) << what;
        ASSERT_EQ(packed_.getWidth(0), written_.getWidth(0)) << what;
        ASSERT_EQ(packed_.generation(), written_.generation()) << what;
        ASSERT_EQ(BufferLine(packed_).getData(), written_.getData()) << what;
        for (const std::int64_t cols : {std::int64_t(0), packed_.count() / 2, packed_.count() + 3}) {
            bool read = false;
            for (std::int64_t col = 0; col < cols; ++col)
                read = read || written_[col].attribute.style.contains(CharacterStyle::blink);
            ASSERT_EQ(packed_.anyCellStyled(CharacterStyle::blink, cols), read) << cols << " columns, " << what;
            ASSERT_EQ(written_.anyCellStyled(CharacterStyle::blink, cols), read) << cols << " columns, " << what;
        }
    }

    void expectSameCells() { ASSERT_EQ(packed_.getData(), written_.getData()); }
    bool wasPacked() const { return wasPacked_; }
    bool rarely() { return pick(0, 8) == 0; }

private:
    std::int64_t pick(std::int64_t low, std::int64_t high) { return std::uniform_int_distribution<std::int64_t>(low, high)(random_); }

    // Mostly the default cell, so that runs meet blank cells they can join; the other blinks.
    CharData anyCell()
    {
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

    template <typename Edit>
    void both(Edit edit)
    {
        edit(packed_);
        edit(written_);
        written_.cells();
    }

    std::mt19937 random_;
    std::vector<std::uint8_t> text_ = [] {
        std::vector<std::uint8_t> bytes(80);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = std::uint8_t(0x20 + i % 95);
        return bytes;
    }();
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
            history += "\n" + rows.step();
            ASSERT_NO_FATAL_FAILURE(rows.expectSame("seed " + std::to_string(seed) + ":" + history));
            if (rows.rarely()) {
                ASSERT_NO_FATAL_FAILURE(rows.readOneCell()) << "seed " << seed << ":" << history;
                history += "\nread";
            }
        }
        ASSERT_NO_FATAL_FAILURE(rows.expectSameCells());
        EXPECT_TRUE(rows.wasPacked()) << "seed " << seed;
    }
}

} // namespace
