/*
 * Checks how text cells that stand for pieces of an image are decoded, and which part of the image
 * a run of them shows. A cell is a base scalar followed by marks whose positions in a fixed table
 * give row, column and high id byte, while its colours give the image and placement ids. Marks
 * left out are filled in from the decoded left neighbour, which the caller passes along with its
 * attribute. The last test covers the geometry alone.
 */
#include <Tervex/Graphics/KittyPlaceholder.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace tervex {
namespace {

using Color = Attribute::Color;

// The foreground carries the image id and the underline colour the placement id; with no underline
// colour the placement id decodes to 0.
Attribute colored(Color fg, std::optional<Color> underline = std::nullopt)
{
    Attribute a;
    a.fg = fg;
    a.underlineColor = underline;
    return a;
}

// Numbers are positions in the mark table, in the order row, column, high byte: {0, 1} gives the
// base, U+0305 and U+030D. They must be below 297, as the lookup is unchecked.
std::u32string placeholder(std::initializer_list<std::int64_t> numbers)
{
    std::u32string text(1, char32_t(KittyPlaceholder::baseScalar));
    for (std::int64_t n : numbers)
        text += char32_t(KittyPlaceholder::diacritics()[std::size_t(n)]);
    return text;
}

TEST(KittyPlaceholder, DiacriticTable)
{
    const auto& list = KittyPlaceholder::diacritics();
    ASSERT_EQ(list.size(), 297u);
    EXPECT_EQ(std::vector<std::uint32_t>(list.begin(), list.begin() + 18),
        (std::vector<std::uint32_t>{0x0305, 0x030D, 0x030E, 0x0310, 0x0312, 0x033D, 0x033E, 0x033F, 0x0346, 0x034A, 0x034B, 0x034C,
            0x0350, 0x0351, 0x0352, 0x0357, 0x035B, 0x0363}));
    EXPECT_EQ(std::vector<std::uint32_t>(list.end() - 8, list.end()),
        (std::vector<std::uint32_t>{0x1D189, 0x1D1AA, 0x1D1AB, 0x1D1AC, 0x1D1AD, 0x1D242, 0x1D243, 0x1D244}));
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    // In a sorted list equal entries would be neighbours, so this rules out duplicates, and each
    // mark maps back to one number.
    EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
    EXPECT_EQ(KittyPlaceholder::diacriticIndex().at(0x0305), 0);
    EXPECT_EQ(KittyPlaceholder::diacriticIndex().at(0x1D244), 296);
}

TEST(KittyPlaceholder, DecodesRowColumnAndIds)
{
    Attribute plain = colored(Color::trueColor(0x12, 0x34, 0x56), Color::ansi256(3));
    auto cell = KittyPlaceholderDecoder::decode(placeholder({0, 1}), plain, 4, 9, std::nullopt, std::nullopt);
    ASSERT_TRUE(cell);
    // The position 4, 9 is passed through; the three colour bytes form 0x123456, palette entry 3
    // is the placement, and the marks give row 0 and column 1.
    EXPECT_EQ(*cell, (KittyPlaceholderCell{4, 9, 0x123456, 3, 0, 1, 0}));
    EXPECT_EQ(KittyPlaceholderDecoder::decode(placeholder({1}), plain, 0, 0, std::nullopt, std::nullopt)->placeholderRow, 1);

    // The mark's number 296 is kept in msb, but only 255 fits the top byte of the id: 0xFF above
    // palette entry 7.
    auto high = KittyPlaceholderDecoder::decode(placeholder({0, 0, 296}), colored(Color::ansi256(7)), 0, 0, std::nullopt, std::nullopt);
    EXPECT_EQ(high->msb, 296);
    EXPECT_EQ(high->imageId, 0xFF000007u) << "the high byte stops at 255";
    EXPECT_EQ(high->placementId, 0u);
    EXPECT_EQ(KittyPlaceholderDecoder::decode(placeholder({}), colored(Color::defaultColor()), 0, 0, std::nullopt, std::nullopt)->imageId, 0u);

    std::u32string withSelector = placeholder({2});
    // A variation selector between the base and its marks is skipped, so the mark after it still
    // counts as the row.
    withSelector.insert(1, 1, U'\uFE0F');
    EXPECT_EQ(KittyPlaceholderDecoder::decode(withSelector, plain, 0, 0, std::nullopt, std::nullopt)->placeholderRow, 2);
    // The base must come first in the cell; elsewhere in the text it does not count.
    EXPECT_FALSE(KittyPlaceholderDecoder::decode(U"a\U0010EEEE", plain, 0, 0, std::nullopt, std::nullopt));
    EXPECT_FALSE(KittyPlaceholderDecoder::decode(U"", plain, 0, 0, std::nullopt, std::nullopt));
}

TEST(KittyPlaceholder, CellsContinueTheirLeftNeighbour)
{
    Attribute a = colored(Color::ansi256(5), Color::ansi256(1));
    auto first = KittyPlaceholderDecoder::decode(placeholder({0, 0}), a, 2, 0, std::nullopt, std::nullopt);
    // Without marks, the cell takes its neighbour's row and the next column, so the third counts
    // on from the second.
    auto second = KittyPlaceholderDecoder::decode(placeholder({}), a, 2, 1, first, a);
    auto third = KittyPlaceholderDecoder::decode(placeholder({}), a, 2, 2, second, a);
    EXPECT_EQ(second->placeholderCol, 1);
    EXPECT_EQ(third->placeholderCol, 2);
    EXPECT_EQ(third->placeholderRow, 0);

    auto withMsb = KittyPlaceholderDecoder::decode(placeholder({3, 4, 9}), a, 2, 0, std::nullopt, std::nullopt);
    // With the same row given, the column goes on from 4 to 5 and the high byte 9 is inherited. A
    // different row, as below, starts again at column 0 with high byte 0.
    auto sameRow = KittyPlaceholderDecoder::decode(placeholder({3}), a, 2, 1, withMsb, a);
    EXPECT_EQ(sameRow->placeholderCol, 5);
    EXPECT_EQ(sameRow->msb, 9);
    auto otherRow = KittyPlaceholderDecoder::decode(placeholder({4}), a, 2, 1, withMsb, a);
    EXPECT_EQ(otherRow->placeholderCol, 0);
    EXPECT_EQ(otherRow->msb, 0);

    Attribute otherFg = colored(Color::ansi256(6), Color::ansi256(1));
    Attribute otherUnderline = colored(Color::ansi256(5));
    // A change of either colour means another image or placement, so the cell does not continue
    // the run.
    for (const Attribute& changed : {otherFg, otherUnderline}) {
        auto broken = KittyPlaceholderDecoder::decode(placeholder({}), changed, 2, 1, first, a);
        EXPECT_EQ(broken->placeholderCol, 0);
    }
    auto gap = KittyPlaceholderDecoder::decode(placeholder({}), a, 2, 3, first, a);
    EXPECT_EQ(gap->placeholderCol, 0) << "text between the cells";
}

TEST(KittyPlaceholder, RenderPlacementOfARun)
{
    using R = KittyPlaceholderRenderPlacement;
    // The grid of 10 x 5 cells is 100 x 100 pixels, so the image fits at full size with 25 pixels
    // of padding above and below. Row 0 ends at 20, inside the padding; row 1 spans 20 to 40, so
    // it starts 5 pixels down and shows 15.
    std::pair<double, double> image{100, 50}, cell{10, 20};
    EXPECT_FALSE(R::compute(image, 10, 5, cell, 0, 0, 1, 1)) << "wholly in the top padding";
    EXPECT_EQ(R::compute(image, 10, 5, cell, 0, 1, 1, 1), (R{0, 5, 0, 0, 10, 15, 10, 15}));
    // Columns 2 to 4 start at image x 20 and are 30 wide. Rows 1 to 3 span 20 to 80 and so hold
    // the full image height of 50, again 5 pixels down.
    EXPECT_EQ(R::compute(image, 10, 5, cell, 2, 1, 3, 3), (R{0, 5, 20, 0, 30, 50, 30, 50}));
    // A zero in the cell width, the column count or the image width gives no placement.
    EXPECT_FALSE(R::compute(image, 10, 5, {0, 20}, 0, 1, 1, 1));
    EXPECT_FALSE(R::compute(image, 0, 5, cell, 0, 1, 1, 1));
    EXPECT_FALSE(R::compute({0, 50}, 10, 5, cell, 0, 1, 1, 1));
}

} // namespace
} // namespace tervex
