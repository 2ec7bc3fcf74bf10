#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tervex {

// Grapheme_Cluster_Break values, with Extended_Pictographic as a class of its own (no scalar
// is both Extended_Pictographic and anything but Other).
enum class GraphemeBreakClass : std::uint8_t {
    other,
    cr,
    lf,
    control,
    extend,
    zwj,
    regionalIndicator,
    prepend,
    spacingMark,
    l,
    v,
    t,
    lv,
    lvt,
    extendedPictographic,
};

// The break properties of one scalar.
struct GraphemeBreakEntry {
    static constexpr std::uint8_t classMask = 0x0F;
    static constexpr std::uint8_t combiningBit = 0x10;
    static constexpr std::uint8_t linkingConsonantBit = 0x20;
    static constexpr std::uint8_t viramaBit = 0x40;

    std::uint8_t bits = 0;

    GraphemeBreakClass breakClass() const { return static_cast<GraphemeBreakClass>(bits & classMask); }
    // A nonzero canonical combining class.
    bool hasCombiningClass() const { return bits & combiningBit; }
    bool isLinkingConsonant() const { return bits & linkingConsonantBit; }
    bool isVirama() const { return bits & viramaBit; }
};

// The break properties of every scalar in a two-stage table built once from ICU's property
// data on first use; read from any thread.
class GraphemeBreakTable {
public:
    static const GraphemeBreakTable& shared();
    static GraphemeBreakClass classOf(char32_t scalar) { return shared().entry(scalar).breakClass(); }
    static bool hasCombiningClass(char32_t scalar) { return shared().entry(scalar).hasCombiningClass(); }

    GraphemeBreakEntry entry(char32_t scalar) const
    {
        if (scalar >= scalarLimit)
            return {};
        return {blocks_[std::size_t(index_[scalar / blockSize]) * blockSize + scalar % blockSize]};
    }

private:
    static constexpr char32_t scalarLimit = 0x110000;
    static constexpr std::size_t blockSize = 256;

    GraphemeBreakTable();

    // Blocks of 256 scalars; equal blocks are stored once.
    std::array<std::uint16_t, scalarLimit / blockSize> index_{};
    std::vector<std::uint8_t> blocks_;
};

// The extended grapheme cluster rules applied one scalar at a time.
class GraphemeBreaker {
public:
    // Whether a cluster boundary falls before `next`; then takes `next` as the last scalar seen.
    bool breaksBefore(GraphemeBreakEntry next);
    bool breaksBefore(char32_t next) { return breaksBefore(GraphemeBreakTable::shared().entry(next)); }

private:
    enum class Pictographic : std::uint8_t { none,
        seen,
        joined };
    enum class Conjunct : std::uint8_t { none,
        consonant,
        linked };

    bool breaksBefore(GraphemeBreakClass next);

    bool started_ = false;
    GraphemeBreakClass previous_ = GraphemeBreakClass::other;
    Pictographic pictographic_ = Pictographic::none;
    bool oddRegionalIndicators_ = false;
    Conjunct conjunct_ = Conjunct::none;
};

// Whether the scalars form exactly one extended grapheme cluster.
bool isSingleGraphemeCluster(std::u32string_view scalars);

} // namespace tervex
