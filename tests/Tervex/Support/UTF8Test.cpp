/*
 * Checks the utf8 helpers on literal byte strings: validation, decoding to scalars, replacement of
 * bad bytes and conversion to and from UTF-16. Decoding ill-formed input yields no value, while
 * replacement and the UTF-16 conversions put U+FFFD in its place.
 */
#include <Tervex/Support/UTF8.h>

#include <gtest/gtest.h>

namespace tervex {
namespace {

TEST(UTF8Test, ValidityFollowsTheStandardsTable)
{
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii text, long enough for the block path", true},
        {"\xC3\xA9", true}, // é
        {"\xE2\x82\xAC", true}, // €
        {"\xF0\x9F\x98\x80", true}, // 😀
        {"\xF4\x8F\xBF\xBF", true}, // U+10FFFF
        {"\xC0\xAF", false}, // overlong
        {"\xE0\x80\xAF", false}, // overlong
        {"\xED\xA0\x80", false}, // surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"\xE2\x82", false}, // truncated
        {"abcdefgh\x80", false}, // lone continuation after a block
        {"\xFF", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8::isValid(std::string_view(c.text)), c.valid) << c.text;
}

TEST(UTF8Test, DecodingAndReplacement)
{
    // The three bytes carry 0x2, 0x02 and 0x2C, so the scalar is 0x2000 + 0x80 + 0x2C = 0x20AC;
    // the length 3 leaves out the '!'.
    EXPECT_EQ(utf8::decodeFirst("\xE2\x82\xAC!"), (std::pair{char32_t(0x20AC), std::size_t(3)}));
    EXPECT_FALSE(utf8::decodeFirst("\xED\xA0\x80"));
    EXPECT_FALSE(utf8::decodeFirst(""));
    EXPECT_EQ(utf8::scalars("a\xC3\xA9"), std::u32string(U"a\u00E9"));
    EXPECT_FALSE(utf8::scalars("a\xC3"));
    // One replacement per maximal ill-formed subpart.
    EXPECT_EQ(utf8::replacingInvalid("a\xE2\x82z\xF0\x9F\x98\x80\x80"), "a\xEF\xBF\xBDz\xF0\x9F\x98\x80\xEF\xBF\xBD");
    // C0 can start no sequence, so it and AF are replaced one by one.
    EXPECT_EQ(utf8::replacingInvalid("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(UTF8Test, UTF16BothWays)
{
    EXPECT_EQ(utf8::toUTF16("a\xF0\x9F\x98\x80"), std::u16string(u"a\U0001F600"));
    EXPECT_EQ(utf8::toUTF16("\xFF"), std::u16string(u"\uFFFD"));
    EXPECT_EQ(utf8::fromUTF16(u"a\U0001F600"), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8::fromUTF16(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

} // namespace
} // namespace tervex
