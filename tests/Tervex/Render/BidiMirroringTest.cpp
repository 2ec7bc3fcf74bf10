/*
 * Tests mirroredGlyph, which maps the text of one cell to its mirror image, or to nothing when
 * there is none. One test checks chosen characters with and without box mirroring; the other
 * sweeps the first three Unicode planes to show that mirrors come in pairs.
 */
#include "BidiTestSupport.h"

namespace tervex {
namespace {

std::optional<std::u32string> glyph(char32_t scalar) { return std::u32string(1, scalar); }

TEST(MirroredGlyphs, OneCell)
{
    // Box-drawing corners turn only when boxMirroring is set: U+250C then becomes U+2510.
    // Symmetric shapes such as U+2500 give nothing, and neither does a bracket that carries a
    // combining mark.
    const struct {
        std::u32string text;
        bool boxMirroring;
        std::optional<std::u32string> expected;
    } cases[] = {
        {U"(", false, glyph(')')},
        {U")", false, glyph('(')},
        {U"<", false, glyph('>')},
        {U"[", true, glyph(']')},
        {U"\u00AB", false, glyph(0xBB)},
        {U"a", false, std::nullopt},
        {U"\u2215", false, glyph(0x29F5)},
        {U"\u29F5", false, glyph(0x2215)},
        {U"\u221F", false, glyph(0x2BFE)},
        {U"\uFF62", false, glyph(0xFF63)},
        {U"\u250C", false, std::nullopt},
        {U"\u250C", true, glyph(0x2510)},
        {U"\u256F", true, glyph(0x2570)},
        {U"\u257A", true, glyph(0x2578)},
        {U"\u2500", true, std::nullopt},
        {U"\u253C", true, std::nullopt},
        {U"\u252C", true, std::nullopt},
        {U"(\u0301", true, std::nullopt},
        {U"\u250C\u0301", true, std::nullopt},
        {U"", true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerminalBidi::mirroredGlyph(c.text, c.boxMirroring), c.expected)
            << std::hex << std::uint32_t(c.text.empty() ? 0 : c.text[0]) << " box " << c.boxMirroring;
}

TEST(MirroredGlyphs, EveryMirrorHasItsReverse)
{
    for (const bool box : {false, true}) {
        int entries = 0;
        for (char32_t s = 0; s < 0x30000; ++s) {
            const auto mirrored = TerminalBidi::mirroredGlyph(std::u32string(1, s), box);
            if (!mirrored)
                continue;
            ++entries;
            // A symmetric character must answer with nothing, not with itself.
            EXPECT_NE((*mirrored)[0], s);
            EXPECT_EQ(TerminalBidi::mirroredGlyph(*mirrored, box), std::u32string(1, s)) << std::hex << std::uint32_t(s);
        }
        // Box mirroring adds 38 entries to the 428, 466 in all, so a change to the mirror tables
        // has to change these numbers too.
        EXPECT_EQ(entries, box ? 428 + 38 : 428);
    }
}

} // namespace
} // namespace tervex
