/*
 * Compares the project's grapheme cluster rules with ICU and with the Unicode test data. Two
 * helpers turn a text into the scalar offsets where clusters start, one through GraphemeBreaker
 * and one through ICU's break iterator, so results can be compared directly. The class table is
 * checked for each code point first, then segmentation on generated sequences, sample texts and
 * Indic clusters. Because ICU is the reference, the results depend on both sides using matching
 * Unicode data.
 */
#include <Tervex/Screen/GraphemeBreak.h>

#include <gtest/gtest.h>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tervex {
namespace {

// Cluster starts (scalar offsets) by the table's rules.
std::vector<std::size_t> tableStarts(const std::u32string& text)
{
    std::vector<std::size_t> starts;
    // The breaker remembers what came before, so each text needs a new one, and the scalars have
    // to be fed in order.
    GraphemeBreaker breaker;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (breaker.breaksBefore(text[i]))
            starts.push_back(i);
    return starts;
}

// Cluster starts (scalar offsets) by ICU's break iterator.
std::vector<std::size_t> icuStarts(const std::u32string& text)
{
    std::u16string units;
    // ICU reports offsets in UTF-16 units, while the table works in scalars. This holds the unit
    // offset of each scalar, so that a boundary can be translated back.
    std::vector<std::size_t> scalarAt;
    for (char32_t c : text) {
        scalarAt.push_back(units.size());
        if (c < 0x10000) {
            units.push_back(char16_t(c));
        } else {
            // Splits a scalar above U+FFFF into a surrogate pair. For U+1F600 the remainder is
            // 0xF600: its upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
            units.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    // The iterator reads from units without owning it. Being declared later, it is closed before
    // units is destroyed.
    std::unique_ptr<UBreakIterator, void (*)(UBreakIterator*)> breaks(
        ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(units.data()), std::int32_t(units.size()), &status), ubrk_close);
    EXPECT_TRUE(U_SUCCESS(status));
    std::vector<std::size_t> starts;
    // The boundary at the end of the text starts no cluster and is left out, as in tableStarts. An
    // empty text therefore gives no starts.
    for (std::int32_t at = ubrk_first(breaks.get()); at != UBRK_DONE && std::size_t(at) < units.size(); at = ubrk_next(breaks.get()))
        for (std::size_t i = 0; i < scalarAt.size(); ++i)
            if (scalarAt[i] == std::size_t(at))
                starts.push_back(i);
    return starts;
}

GraphemeBreakClass icuClass(char32_t c)
{
    using C = GraphemeBreakClass;
    // ICU keeps the pictographic property apart from the break class, while the table has one
    // class for both. Merging them loses nothing only as long as pictographic characters have no
    // break class of their own, which the expectation inside checks.
    if (u_hasBinaryProperty(UChar32(c), UCHAR_EXTENDED_PICTOGRAPHIC)) {
        EXPECT_EQ(u_getIntPropertyValue(UChar32(c), UCHAR_GRAPHEME_CLUSTER_BREAK), U_GCB_OTHER) << std::hex << std::uint32_t(c);
        return C::extendedPictographic;
    }
    switch (u_getIntPropertyValue(UChar32(c), UCHAR_GRAPHEME_CLUSTER_BREAK)) {
    case U_GCB_CR:
        return C::cr;
    case U_GCB_LF:
        return C::lf;
    case U_GCB_CONTROL:
        return C::control;
    case U_GCB_EXTEND:
        return C::extend;
    case U_GCB_ZWJ:
        return C::zwj;
    case U_GCB_REGIONAL_INDICATOR:
        return C::regionalIndicator;
    case U_GCB_PREPEND:
        return C::prepend;
    case U_GCB_SPACING_MARK:
        return C::spacingMark;
    case U_GCB_L:
        return C::l;
    case U_GCB_V:
        return C::v;
    case U_GCB_T:
        return C::t;
    case U_GCB_LV:
        return C::lv;
    case U_GCB_LVT:
        return C::lvt;
    default:
        return C::other;
    }
}

TEST(GraphemeBreakTable, MatchesIcuPropertiesForEveryScalar)
{
    // Stops at U+10FFFF, the last code point. The value after it is looked up separately below and
    // must fall back to the class other.
    for (char32_t c = 0; c < 0x110000; ++c) {
        ASSERT_EQ(GraphemeBreakTable::classOf(c), icuClass(c)) << std::hex << std::uint32_t(c);
        ASSERT_EQ(GraphemeBreakTable::hasCombiningClass(c), u_getCombiningClass(UChar32(c)) != 0) << std::hex << std::uint32_t(c);
    }
    EXPECT_EQ(GraphemeBreakTable::classOf(0x110000), GraphemeBreakClass::other);
}

// Every sequence of up to four scalars drawn from each class, the joiners and the emoji kinds.
TEST(GraphemeBreaker, SegmentsLikeIcuOnEverySequenceOfTheClasses)
{
    // With 25 samples, lengths 2 to 4 give 625 + 15625 + 390625 = 406875 sequences, well above the
    // lower bound checked at the end.
    const std::u32string samples = U"a\r\n\x01\u0301\u200D\U0001F1E6\u0600\u0903\u1100\u1160\u11A8\uAC00\uAC01\U0001F600\u2764"
                                   U"\uFE0F\U0001F3FD\u00A9 \u0915\u094D\u093C\u0BA4\u0BCD";
    std::u32string text(4, U' ');
    std::size_t checked = 0;
    for (std::size_t length = 2; length <= 4; ++length) {
        // One index into samples for each position, counted up like the digits of a number with
        // the lowest digit first.
        std::vector<std::size_t> pick(length, 0);
        for (;;) {
            text.resize(length);
            for (std::size_t i = 0; i < length; ++i)
                text[i] = samples[pick[i]];
            ASSERT_EQ(tableStarts(text), icuStarts(text)) << "sequence " << checked;
            ++checked;
            std::size_t i = 0;
            // A digit that reaches the number of samples goes back to 0 and carries into the next:
            // {24, 0} becomes {0, 1}. When the carry runs past the last digit, all sequences of
            // this length are done.
            while (i < length && ++pick[i] == samples.size())
                pick[i++] = 0;
            if (i == length)
                break;
        }
    }
    EXPECT_GT(checked, 100000u);
}

TEST(GraphemeBreaker, SegmentsLikeIcuOnTheCorpora)
{
    // Texts closer to real use: emoji with modifiers and joiners, flags including an unpaired
    // indicator, East Asian text, and stacked marks next to line ends.
    const std::vector<std::u32string> corpora = {
        U"\U0001F600\U0001F44D\U0001F3FD\U0001F468\u200D\U0001F469\u200D\U0001F467\u2764\uFE0F\U0001F1E9\U0001F1EA\U0001F680",
        U"\U0001F469\U0001F3FB\u200D\U0001F4BB\U0001F1EF\U0001F1F5\u263A\uFE0F e\u0301 a\u0308\u0323 \U0001F44B\U0001F3FF "
        U"\U0001F3F3\uFE0F\u200D\U0001F308\U0001F1E9\U0001F1EA\U0001F1E9",
        U"\u4E2D\u6587\u5B57\uFF01\u3042\u30A2\uAC00\u1100\u1161\u11A8\u9FA5",
        U"a\u0308\u0323e\u0301\u0301\u05D0\u05B8\u0915\u094D\u0937\u0E01\u0E33\u200D\u200Da\u200D\U0001F600\r\n\r\r\u0301",
    };
    for (const auto& text : corpora)
        EXPECT_EQ(tableStarts(text), icuStarts(text));
}

// Consonant clusters of the Indic scripts: every scalar of those blocks around a virama.
TEST(GraphemeBreaker, JoinsIndicConjunctsLikeIcu)
{
    for (char32_t c = 0x0900; c < 0x0D80; ++c) {
        // Puts the scalar after a virama, before one, on both sides of a virama with a joiner,
        // around a nukta and virama, and between two consonants with no virama. Mixing scripts
        // also tests that conjuncts form only where ICU forms them.
        for (const std::u32string& text : {std::u32string{U'\u0915', U'\u094D', c}, std::u32string{c, U'\u094D', U'\u0915'},
                 std::u32string{c, U'\u0D4D', U'\u200D', c}, std::u32string{c, U'\u09BC', U'\u09CD', c}, std::u32string{U'\u0C15', c, U'\u0C15'}})
            ASSERT_EQ(tableStarts(text), icuStarts(text)) << std::hex << std::uint32_t(c);
    }
}

// The Unicode Character Database's own cases, from the unicode-data package where it is installed.
TEST(GraphemeBreaker, PassesTheUnicodeBreakTests)
{
    std::ifstream cases("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");
    // The data file is optional on a system, so its absence skips the test and does not fail it.
    if (!cases)
        GTEST_SKIP() << "GraphemeBreakTest.txt is not installed";
    std::string line;
    std::size_t checked = 0;
    while (std::getline(cases, line)) {
        // Cuts off the trailing comment. Without a '#', find() returns npos and the whole line is
        // kept.
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::u32string text;
        std::vector<std::size_t> expected;
        for (std::string field; fields >> field;) {
            // A division sign allows a break and a multiplication sign forbids one; other fields
            // are scalars in hex. A break is recorded as the number of scalars read so far, so "÷
            // 0061 × 0301 ÷" gives {0, 2}, and removing the end boundary leaves {0}.
            if (field == "\xC3\xB7") // ÷
                expected.push_back(text.size());
            else if (field != "\xC3\x97") // ×
                text.push_back(char32_t(std::stoul(field, nullptr, 16)));
        }
        // Lines that held only a comment have no scalars, and no boundary to remove either.
        if (text.empty())
            continue;
        expected.pop_back(); // the boundary at the end
        EXPECT_EQ(tableStarts(text), expected) << line;
        ++checked;
    }
    // Keeps the test from passing when the file opens but yields hardly any cases.
    EXPECT_GT(checked, 500u);
}

TEST(GraphemeBreaker, SingleClusterCases)
{
    struct Case {
        std::u32string text;
        bool single;
    };
    // An empty text is not a cluster. A joiner links two emoji but not a letter and an emoji, so
    // "a", joiner, woman is two clusters. Regional indicators pair up, which leaves the third one
    // on its own, and a control character does not take the mark that follows it.
    for (const auto& c : std::vector<Case>{{U"", false}, {U"a", true}, {U"e\u0301", true}, {U"ab", false}, {U"\r\n", true},
             {U"\U0001F468\u200D\U0001F469", true}, {U"a\u200D\U0001F469", false}, {U"\U0001F1E9\U0001F1EA", true},
             {U"\U0001F1E9\U0001F1EA\U0001F1E9", false}, {U"\u1100\u1161\u11A8", true}, {U"\x01\u0301", false}})
        EXPECT_EQ(isSingleGraphemeCluster(c.text), c.single) << c.text.size();
}

} // namespace
} // namespace tervex
