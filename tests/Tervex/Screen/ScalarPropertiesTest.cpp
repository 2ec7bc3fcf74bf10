/*
 * Checks a shared lookup table of scalar properties by working out each answer again from the
 * rules and comparing. The loop derives width, joining and cluster start for a scalar, then
 * asserts the table entry against them, stopping at the first mismatch and printing the scalar in
 * hex. Two values past the Unicode range are probed afterwards.
 */
#include <Tervex/Screen/ScalarProperties.h>
#include <Tervex/Screen/UnicodeUtil.h>

#include <gtest/gtest.h>

#include <unicode/uchar.h>

namespace tervex {
namespace {

// The one-read table against the rules it is built from, scalar by scalar: the width rules asked
// of the range tables, ICU's combining classes and the grapheme break table.
TEST(ScalarPropertyTable, MatchesTheRulesForEveryScalar)
{
    const ScalarPropertyTable& table = ScalarPropertyTable::shared();
    for (char32_t c = 0; c < ScalarPropertyTable::scalarLimit; ++c) {
        const ScalarProperties p = table.of(c);
        const int width = UnicodeUtil::computeColumnWidth(c);
        const bool extends = c == 0x200D || UnicodeUtil::isVariationSelector(c) || UnicodeUtil::isEmojiModifier(c)
            || (c >= 0x300 && u_getCombiningClass(UChar32(c)) != 0);
        // A negative width neither joins nor begins a cluster, whatever extends says. An emoji
        // modifier joins in spite of its positive width.
        const bool joins = width == 0 || (width > 0 && extends);
        ASSERT_EQ(p.width(), width) << std::hex << std::uint32_t(c);
        ASSERT_EQ(UnicodeUtil::columnWidth(c), width) << std::hex << std::uint32_t(c);
        ASSERT_EQ(p.joinsAnyCluster(), joins) << std::hex << std::uint32_t(c);
        ASSERT_EQ(p.beginsCluster(), width >= 1 && !joins) << std::hex << std::uint32_t(c);
        ASSERT_EQ(p.isEmojiVs16Base(), UnicodeUtil::isEmojiVs16Base(c)) << std::hex << std::uint32_t(c);
        ASSERT_EQ(p.isRegionalIndicator(), UnicodeUtil::isRegionalIndicator(c)) << std::hex << std::uint32_t(c);
        ASSERT_EQ(p.breakEntry().bits, GraphemeBreakTable::shared().entry(c).bits) << std::hex << std::uint32_t(c);
    }
    // Values past U+10FFFF must still get an answer: the computed width and the break class other.
    for (char32_t beyond : {char32_t(0x110000), char32_t(0x7FFFFFFF)}) {
        EXPECT_EQ(table.of(beyond).width(), UnicodeUtil::computeColumnWidth(beyond));
        EXPECT_EQ(table.of(beyond).breakEntry().breakClass(), GraphemeBreakClass::other);
    }
}

} // namespace
} // namespace tervex
