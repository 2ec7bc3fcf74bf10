#pragma once

#include <Tervex/Screen/GraphemeBreak.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tervex {

// What printing asks of one scalar, packed so that one table read answers it all: the column
// width of UnicodeUtil::columnWidth, whether the scalar joins whatever cluster comes before it,
// whether U+FE0F may follow it, and its grapheme break properties.
struct ScalarProperties {
    static constexpr std::uint16_t breakMask = 0x7F;
    static constexpr int widthShift = 8; // the width plus one, in two bits
    static constexpr std::uint16_t widthMask = 3 << widthShift;
    // Joins whatever cluster comes before it: a width of 0, or U+200D, a variation selector, an
    // emoji modifier or, from U+0300 up, a nonzero canonical combining class.
    static constexpr std::uint16_t joinsAnyClusterBit = 1 << 10;
    static constexpr std::uint16_t emojiVs16BaseBit = 1 << 11;
    // A positive width and no joining of its own: such a scalar begins a cluster of its own
    // unless what comes before ends with U+200D or it pairs as a regional indicator.
    static constexpr std::uint16_t beginsClusterBit = 1 << 12;
    static constexpr std::uint16_t regionalIndicatorBit = 1 << 13;

    std::uint16_t bits = 0;

    int width() const { return int((bits & widthMask) >> widthShift) - 1; }
    bool joinsAnyCluster() const { return bits & joinsAnyClusterBit; }
    bool isEmojiVs16Base() const { return bits & emojiVs16BaseBit; }
    bool beginsCluster() const { return bits & beginsClusterBit; }
    bool isRegionalIndicator() const { return bits & regionalIndicatorBit; }
    GraphemeBreakEntry breakEntry() const { return {std::uint8_t(bits & breakMask)}; }
};

// The properties of every scalar in a two-stage table, built once on first use from the width
// tables and the grapheme break table; read from any thread.
class ScalarPropertyTable {
public:
    static constexpr char32_t scalarLimit = 0x110000;

    // Inline: the print path asks for it per cluster, and the guard is a load and a test.
    static const ScalarPropertyTable& shared()
    {
        static const ScalarPropertyTable built;
        return built;
    }

    // Past the last scalar: width 1 and no break properties, as the width rules give there.
    ScalarProperties of(char32_t scalar) const
    {
        if (scalar >= scalarLimit)
            return {beyondLastScalar};
        return {blocks_[std::size_t(index_[scalar / blockSize]) * blockSize + scalar % blockSize]};
    }

private:
    static constexpr std::size_t blockSize = 256;
    static constexpr std::uint16_t beyondLastScalar = (2 << ScalarProperties::widthShift) | ScalarProperties::beginsClusterBit;

    ScalarPropertyTable();

    // Blocks of 256 scalars; equal blocks are stored once.
    std::array<std::uint16_t, scalarLimit / blockSize> index_{};
    std::vector<std::uint16_t> blocks_;
};

} // namespace tervex
