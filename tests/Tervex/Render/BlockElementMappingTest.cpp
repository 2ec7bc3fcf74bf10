/*
 * Checks the table that turns block element code points into rectangles measured in eighths of a
 * cell. The expected rectangles are parsed from the characters' Unicode names, which ICU supplies,
 * so the table is not compared with a copy of itself. Further tests scale the eighths to real
 * coordinates, convert shade strengths to and from numbers, and paint the shades into an image to
 * measure how much they cover.
 */
#include "GlyphImage.h"

#include <Tervex/Render/BlockElementMapping.h>

#include <unicode/uchar.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace tervex;

namespace {

// Any ICU error, including a name too long for the buffer, gives an empty string. The length is
// passed on explicitly, so the result does not depend on a terminating zero.
std::string unicodeName(std::uint32_t codePoint)
{
    char buffer[128];
    UErrorCode error = U_ZERO_ERROR;
    const int32_t length = u_charName(UChar32(codePoint), U_UNICODE_CHAR_NAME, buffer, sizeof buffer, &error);
    return U_SUCCESS(error) ? std::string(buffer, std::size_t(length)) : std::string();
}

// The rectangles a block element's Unicode name describes, as an independent check of the table.
std::vector<BlockElementRect> rectsFromName(const std::string& name)
{
    // The rectangles below list left, right, top and bottom in eighths, with the vertical axis
    // running down from the top of the cell.
    static const std::map<std::string, std::uint8_t> eighths{{"ONE EIGHTH", 1}, {"ONE QUARTER", 2},
        {"THREE EIGHTHS", 3}, {"HALF", 4}, {"FIVE EIGHTHS", 5}, {"THREE QUARTERS", 6}, {"SEVEN EIGHTHS", 7}};
    static const std::map<std::string, BlockElementRect> quadrants{{"UPPER LEFT", {0, 4, 0, 4}},
        {"UPPER RIGHT", {4, 8, 0, 4}}, {"LOWER LEFT", {0, 4, 4, 8}}, {"LOWER RIGHT", {4, 8, 4, 8}}};
    if (name == "FULL BLOCK")
        return {{0, 8, 0, 8}};
    if (name == "LIGHT SHADE")
        return {{0, 8, 0, 8, BlockAlpha::light}};
    if (name == "MEDIUM SHADE")
        return {{0, 8, 0, 8, BlockAlpha::medium}};
    if (name == "DARK SHADE")
        return {{0, 8, 0, 8, BlockAlpha::dark}};
    if (name.starts_with("QUADRANT ")) {
        std::vector<BlockElementRect> rects;
        // The added separator lets the loop treat the last quadrant like the others: "UPPER LEFT
        // AND LOWER RIGHT AND " gives two rectangles. They keep the order of the name, and the
        // table has to list them in that order too, because the vectors are compared element by
        // element.
        std::string rest = name.substr(9) + " AND ";
        for (std::size_t at; (at = rest.find(" AND ")) != std::string::npos; rest.erase(0, at + 5))
            rects.push_back(quadrants.at(rest.substr(0, at)));
        return rects;
    }
    const std::size_t side = name.find(' ');
    const std::string edge = name.substr(0, side);
    // The 7 covers the space after the side and the closing " BLOCK". For "LOWER ONE QUARTER
    // BLOCK" that leaves 23 - 5 - 7 = 11 characters, "ONE QUARTER", so n is 2. An unknown fraction
    // makes at() throw and the test fail.
    const std::uint8_t n = eighths.at(name.substr(side + 1, name.size() - side - 7));
    if (edge == "UPPER")
        return {{0, 8, 0, n}};
    // Lower blocks grow up from the bottom edge: a quarter covers eighths 6 to 8.
    if (edge == "LOWER")
        return {{0, 8, std::uint8_t(8 - n), 8}};
    if (edge == "LEFT")
        return {{0, n, 0, 8}};
    // Reached for "RIGHT", which is not checked: RIGHT ONE EIGHTH BLOCK gives 7 to 8.
    return {{std::uint8_t(8 - n), 8, 0, 8}};
}

TEST(BlockElementMappingTest, ClaimsExactlyTheBlockElements)
{
    EXPECT_EQ(BlockElementMapping::lowerBoundary, 0x2580);
    EXPECT_EQ(BlockElementMapping::upperBoundary, 0x259F);
    // The loop runs 16 code points past either end of the block, so a boundary that is off by one
    // shows up.
    for (std::uint32_t cp = 0x2570; cp <= 0x25AF; ++cp)
        EXPECT_EQ(BlockElementMapping::rects(cp).has_value(), cp >= 0x2580 && cp <= 0x259F) << std::hex << cp;
    EXPECT_FALSE(BlockElementMapping::rects(0));
    EXPECT_FALSE(BlockElementMapping::rects(0xFFFFFFFF));
}

TEST(BlockElementMappingTest, TableMatchesTheUnicodeNames)
{
    for (std::uint32_t cp = 0x2580; cp <= 0x259F; ++cp) {
        const std::string name = unicodeName(cp);
        // Stop here on an empty name, because rectsFromName would throw on it.
        ASSERT_FALSE(name.empty()) << std::hex << cp;
        const auto rects = BlockElementMapping::rects(cp);
        ASSERT_TRUE(rects);
        EXPECT_EQ(std::vector<BlockElementRect>(rects->begin(), rects->end()), rectsFromName(name)) << name;
    }
}

TEST(BlockElementMappingTest, RectanglesConvertFromTheTopOfTheArea)
{
    const QPointF origin(10, 20);
    const auto lowerHalf = BlockElementMapping::rects(0x2584);
    ASSERT_TRUE(lowerHalf);
    // The lower half spans eighths 4 to 8. With 2.125 units to an eighth it starts at 20 + 4 *
    // 2.125 = 28.5 and is 8.5 high.
    EXPECT_EQ((*lowerHalf)[0].rect(origin, 1, 2.125), QRectF(10, 28.5, 8, 8.5));
    const auto upperEighth = BlockElementMapping::rects(0x2594);
    ASSERT_TRUE(upperEighth);
    EXPECT_EQ((*upperEighth)[0].rect(origin, 1, 2.125), QRectF(10, 20, 8, 2.125));
    // Unrounded: a half of 7.5 units stays 3.75.
    const auto leftHalf = BlockElementMapping::rects(0x258C);
    ASSERT_TRUE(leftHalf);
    EXPECT_EQ((*leftHalf)[0].rect(QPointF(0, 0), 7.5 / 8, 2), QRectF(0, 0, 3.75, 16));
}

TEST(BlockElementMappingTest, ShadeRawValues)
{
    EXPECT_EQ(BlockAlpha(BlockAlpha::full).rawValue(), 1.0);
    EXPECT_EQ(BlockAlpha(BlockAlpha::dark).rawValue(), 0.75);
    EXPECT_EQ(BlockAlpha(BlockAlpha::medium).rawValue(), 0.5);
    EXPECT_EQ(BlockAlpha(BlockAlpha::light).rawValue(), 0.25);
    EXPECT_EQ(BlockAlpha::fromRawValue(0.25), BlockAlpha::light);
    EXPECT_EQ(BlockAlpha::fromRawValue(1.0), BlockAlpha::full);
    // Only the four exact strengths convert back; other numbers are not rounded to the nearest
    // one.
    EXPECT_FALSE(BlockAlpha::fromRawValue(0.6));
    EXPECT_FALSE(BlockAlpha::fromRawValue(0));
}

TEST(BlockElementMappingTest, ShadesCoverTheCellUniformly)
{
    struct Case {
        std::uint32_t codePoint;
        double coverage;
    };
    for (const Case c : {Case{0x2591, 0.25}, Case{0x2592, 0.5}, Case{0x2593, 0.75}, Case{0x2588, 1.0}}) {
        GlyphImage image(8, 16, 1);
        QPainter painter(&image.image);
        const auto rects = BlockElementMapping::rects(c.codePoint);
        ASSERT_TRUE(rects);
        for (const BlockElementRect& r : *rects) {
            QColor color(Qt::white);
            color.setAlphaF(float(r.alpha.rawValue()));
            // An eighth is 1 pixel wide and 2 high here, so a full-cell rectangle fills the whole
            // 8 x 16 image.
            painter.fillRect(r.rect(QPointF(0, 0), 1, 2), color);
        }
        painter.end();
        // The tolerance absorbs rounding of the alpha: 0.25 stored in 8 bits becomes 64/255, about
        // 0.251.
        EXPECT_NEAR(image.coverage(QRect(0, 0, 8, 16)), c.coverage, 0.01) << std::hex << c.codePoint;
        // Equal alpha in opposite corners tells an even tint from a dot pattern with the same
        // average.
        EXPECT_EQ(image.alpha(0, 0), image.alpha(7, 15)) << std::hex << c.codePoint;
    }
}

} // namespace
