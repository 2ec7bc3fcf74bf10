#pragma once

#include <cstdint>
#include <span>

namespace tervex {

// An inclusive range of code points.
struct LH {
    std::uint32_t lo;
    std::uint32_t hi;
};

// Sorted, non-overlapping range tables of Unicode 17.0, generated into UnicodeWidthData.cpp.
struct UnicodeWidthData {
    // East_Asian_Width Wide or Fullwidth.
    static std::span<const LH> eastAsianWide();
    // Characters that may be followed by U+FE0F to ask for emoji presentation.
    static std::span<const LH> emojiVs16Base();
    // General categories Mn, Mc and Me.
    static std::span<const LH> combiningMarks();
    // General category Sk.
    static std::span<const LH> modifierSymbols();
    // General categories Zl and Zp.
    static std::span<const LH> paragraphSeparators();
    // General category Cf.
    static std::span<const LH> formatCharacters();
    static std::span<const LH> emoji();
    static std::span<const LH> emojiPresentation();
};

} // namespace tervex
