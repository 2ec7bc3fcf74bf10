/*
 * Checks the character sets, a map from designator byte to a shared table of byte replacements.
 * The first test fixes which designators exist, how large their tables are and which agree; the
 * second samples single replacements and bytes without one.
 */
#include <Tervex/Parser/CharSets.h>

#include <gtest/gtest.h>

namespace tervex {
namespace {

TEST(CharSets, KeysAndSizes)
{
    const std::pair<char, std::size_t> sizes[] = {
        {'0', 31},
        {'2', 31},
        {'A', 1},
        {'B', 0},
        {'4', 9},
        {'5', 9},
        {'C', 9},
        {'R', 9},
        {'Q', 10},
        {'K', 8},
        {'Y', 10},
        {'6', 10},
        {'E', 10},
        {'Z', 8},
        {'7', 10},
        {'H', 10},
        {'=', 12},
    };
    const auto& all = CharSets::all();
    // With 17 distinct keys looked up below, this total leaves no room for an unlisted one.
    EXPECT_EQ(all.size(), 17u);
    for (auto [key, size] : sizes)
        EXPECT_EQ(all.at(static_cast<std::uint8_t>(key))->size(), size) << key;
    for (char key : {'1', '<', '>'})
        EXPECT_FALSE(all.contains(static_cast<std::uint8_t>(key)));
    // These three pairs compare contents, whereas '2' and '0' must point to the very same table.
    EXPECT_EQ(*all.at('C'), *all.at('5'));
    EXPECT_EQ(*all.at('E'), *all.at('6'));
    EXPECT_EQ(*all.at('H'), *all.at('7'));
    EXPECT_EQ(all.at('2'), all.at('0'));
    EXPECT_EQ(CharSets::defaultCharset, nullptr);
}

TEST(CharSets, Translations)
{
    const auto& all = CharSets::all();
    const CharsetTranslation& graphics = *all.at('0');
    // Gives an empty string when the set has no entry for the byte, so "" below means not
    // replaced.
    auto find = [](const CharsetTranslation& set, std::uint8_t byte) {
        auto found = set.find(byte);
        return found == set.end() ? std::string() : found->second;
    };
    EXPECT_EQ(find(graphics, 'l'), "\u250C");
    EXPECT_EQ(find(graphics, 'q'), "\u2500");
    EXPECT_EQ(find(graphics, 'k'), "\u2510");
    EXPECT_EQ(find(graphics, 'x'), "\u2502");
    EXPECT_EQ(find(graphics, '_'), "");
    // Replacement is a single step: ']' gives "|", which is not looked up again to become "f".
    EXPECT_EQ(find(*all.at('4'), '|'), "f");
    EXPECT_EQ(find(*all.at('4'), ']'), "|");
    EXPECT_EQ(find(*all.at('='), '_'), "\u00E8");
    EXPECT_EQ(find(*all.at('='), '#'), "\u00F9");
    EXPECT_EQ(find(*all.at('Z'), '~'), "");
    EXPECT_EQ(find(*all.at('K'), '#'), "");
    EXPECT_EQ(find(*all.at('K'), '`'), "");
    EXPECT_EQ(find(graphics, 0x7F), "");
    EXPECT_EQ(find(graphics, 0xE9), "");
}

} // namespace
} // namespace tervex
