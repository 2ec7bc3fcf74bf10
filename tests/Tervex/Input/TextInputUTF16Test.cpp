/*
 * Checks that UTF-16 offsets and ranges for text input are moved off the inside of a character, be
 * it a surrogate pair or a letter with a combining mark, and are clamped to the text.
 */
#include <Tervex/Input/TextInputUTF16.h>

#include <gtest/gtest.h>

namespace tervex {
namespace {

using R = TextInputUTF16Rounding;

TEST(TextInputUTF16, SurrogatesAndClusters)
{
    // The emoji takes units 1 and 2, so offset 2 lies inside it and rounds to 1 or 3.
    std::u16string text = u"a\U0001F600b";
    EXPECT_EQ(textInputUTF16Count(text), 4);
    EXPECT_EQ(textInputValidUTF16Offset(text, 2, R::backward), 1);
    EXPECT_EQ(textInputValidUTF16Offset(text, 2, R::forward), 3);
    EXPECT_EQ(textInputValidUTF16Offset(text, -5, R::forward), 0);
    EXPECT_EQ(textInputValidUTF16Offset(text, 9, R::backward), 4);
    EXPECT_EQ(textInputOffset(text, 1, 1), 3);
    EXPECT_EQ(textInputOffset(text, 3, -1), 1);
    EXPECT_EQ(textInputOffset(text, 4, 1), 4);
    // An empty range stays empty, while a non-empty one widens to whole characters. A reversed
    // range collapses to its start.
    EXPECT_EQ(textInputRange(text, 2, 2), (TextInputRange{3, 3}));
    EXPECT_EQ(textInputRange(text, 2, 3), (TextInputRange{1, 3}));
    EXPECT_EQ(textInputRange(text, 3, 1), (TextInputRange{3, 3}));
    // Picks the character that ends at or contains the offset, so offset 0 has none.
    EXPECT_EQ(textInputCharacterRange(text, 3), (TextInputRange{1, 3}));
    EXPECT_EQ(textInputCharacterRange(text, 2), (TextInputRange{1, 3}));
    EXPECT_EQ(textInputCharacterRange(text, 1), (TextInputRange{0, 1}));
    EXPECT_FALSE(textInputCharacterRange(text, 0));

    std::u16string accented = u"e\u0301";
    EXPECT_EQ(textInputValidUTF16Offset(accented, 1, R::backward), 0);
    EXPECT_EQ(textInputValidUTF16Offset(accented, 1, R::forward), 2);

    std::u16string empty;
    EXPECT_EQ(textInputValidUTF16Offset(empty, 3, R::forward), 0);
    EXPECT_EQ(textInputRange(empty, 0, 0), (TextInputRange{0, 0}));
    EXPECT_FALSE(textInputCharacterRange(empty, 0));
}

} // namespace
} // namespace tervex
