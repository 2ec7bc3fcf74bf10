/*
 * Turns a block element code point into one to three rectangles measured in eighths of a cell. The
 * small constexpr helpers build a table at compile time, and `rects` checks the range, indexes the
 * table and returns a view of the entry without copying.
 */
#include <Tervex/Render/BlockElementMapping.h>

#include <array>

namespace tervex {

namespace {

struct BlockEntry {
    // Unused slots keep the default rectangle, which covers the whole cell, so readers must stop
    // at `count`.
    std::array<BlockElementRect, 3> parts{};
    std::uint8_t count = 0;
};

constexpr BlockElementRect fullBlock{0, 8, 0, 8};
constexpr BlockElementRect quadrantUL{0, 4, 0, 4};
constexpr BlockElementRect quadrantUR{4, 8, 0, 4};
constexpr BlockElementRect quadrantLL{0, 4, 4, 8};
constexpr BlockElementRect quadrantLR{4, 8, 4, 8};

constexpr BlockEntry one(BlockElementRect r) { return {{r}, 1}; }
constexpr BlockEntry two(BlockElementRect a, BlockElementRect b) { return {{a, b}, 2}; }
constexpr BlockEntry three(BlockElementRect a, BlockElementRect b, BlockElementRect c) { return {{a, b, c}, 3}; }

constexpr BlockEntry upperBlock(std::uint8_t n) { return one({0, 8, 0, n}); }
// Measured up from the bottom edge: `lowerBlock(3)` covers y from 5 to 8.
constexpr BlockEntry lowerBlock(std::uint8_t n) { return one({0, 8, std::uint8_t(8 - n), 8}); }
constexpr BlockEntry leftBlock(std::uint8_t n) { return one({0, n, 0, 8}); }
constexpr BlockEntry rightBlock(std::uint8_t n) { return one({std::uint8_t(8 - n), 8, 0, 8}); }
constexpr BlockEntry shade(BlockAlpha alpha) { return one({0, 8, 0, 8, alpha}); }

// Indexed by code point minus U+2580.
constexpr std::array<BlockEntry, 32> mapping{
    upperBlock(4), // ▀
    lowerBlock(1), lowerBlock(2), lowerBlock(3), lowerBlock(4), // ▁ ▂ ▃ ▄
    lowerBlock(5), lowerBlock(6), lowerBlock(7), // ▅ ▆ ▇
    one(fullBlock), // █
    leftBlock(7), leftBlock(6), leftBlock(5), leftBlock(4), // ▉ ▊ ▋ ▌
    leftBlock(3), leftBlock(2), leftBlock(1), // ▍ ▎ ▏
    rightBlock(4), // ▐
    shade(BlockAlpha::light), shade(BlockAlpha::medium), shade(BlockAlpha::dark), // ░ ▒ ▓
    upperBlock(1), // ▔
    rightBlock(1), // ▕
    one(quadrantLL), one(quadrantLR), one(quadrantUL), // ▖ ▗ ▘
    three(quadrantUL, quadrantLL, quadrantLR), // ▙
    two(quadrantUL, quadrantLR), // ▚
    three(quadrantUL, quadrantUR, quadrantLL), // ▛
    three(quadrantUL, quadrantUR, quadrantLR), // ▜
    one(quadrantUR), // ▝
    two(quadrantUR, quadrantLL), // ▞
    three(quadrantUR, quadrantLL, quadrantLR), // ▟
};

} // namespace

std::optional<BlockAlpha> BlockAlpha::fromRawValue(double rawValue)
{
    // Exact comparison works because 1, 0.75, 0.5 and 0.25 are exact in binary; 0.3 matches no
    // case and gives nothing.
    for (BlockAlpha alpha : {full, dark, medium, light}) {
        if (alpha.rawValue() == rawValue)
            return alpha;
    }
    return std::nullopt;
}

std::optional<std::span<const BlockElementRect>> BlockElementMapping::rects(std::uint32_t codePoint)
{
    if (codePoint < std::uint32_t(lowerBoundary) || codePoint > std::uint32_t(upperBoundary))
        return std::nullopt;
    // The range check above keeps the index within 0 to 31: U+2584 gives 4, the lower half block.
    const BlockEntry& entry = mapping[codePoint - lowerBoundary];
    return std::span<const BlockElementRect>(entry.parts.data(), entry.count);
}

} // namespace tervex
