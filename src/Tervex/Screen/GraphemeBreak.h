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
    static constexpr std::size_t blockSize = 256;
    // The entries of the `blockSize` scalars from `first`, a multiple of it below the last scalar.
    const std::uint8_t* block(char32_t first) const { return blocks_.data() + std::size_t(index_[first / blockSize]) * blockSize; }

private:
    static constexpr char32_t scalarLimit = 0x110000;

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

// Inline: the print path asks once per scalar it joins to a cluster.
inline bool GraphemeBreaker::breaksBefore(GraphemeBreakEntry next)
{
    const GraphemeBreakClass nextClass = next.breakClass();
    const bool linked = conjunct_ == Conjunct::linked;
    if (next.isLinkingConsonant())
        conjunct_ = Conjunct::consonant;
    else if (next.isVirama() && conjunct_ != Conjunct::none)
        conjunct_ = Conjunct::linked;
    else if (!((nextClass == GraphemeBreakClass::extend && next.hasCombiningClass()) || nextClass == GraphemeBreakClass::zwj))
        conjunct_ = Conjunct::none;
    const bool breaks = breaksBefore(nextClass);
    return breaks && !(linked && next.isLinkingConsonant());
}

inline bool GraphemeBreaker::breaksBefore(GraphemeBreakClass next)
{
    using C = GraphemeBreakClass;
    const C previous = previous_;
    const bool first = !started_;
    const bool joinedPictographic = pictographic_ == Pictographic::joined;
    const bool oddRegionalIndicators = oddRegionalIndicators_;

    started_ = true;
    previous_ = next;
    if (next == C::extendedPictographic)
        pictographic_ = Pictographic::seen;
    else if (pictographic_ == Pictographic::seen && next == C::zwj)
        pictographic_ = Pictographic::joined;
    else if (pictographic_ != Pictographic::seen || next != C::extend)
        pictographic_ = Pictographic::none;
    oddRegionalIndicators_ = next == C::regionalIndicator && !oddRegionalIndicators;

    if (first)
        return true;
    if (previous == C::cr && next == C::lf)
        return false;
    if (previous == C::cr || previous == C::lf || previous == C::control || next == C::cr || next == C::lf || next == C::control)
        return true;
    switch (previous) {
    case C::l:
        if (next == C::l || next == C::v || next == C::lv || next == C::lvt)
            return false;
        break;
    case C::lv:
    case C::v:
        if (next == C::v || next == C::t)
            return false;
        break;
    case C::lvt:
    case C::t:
        if (next == C::t)
            return false;
        break;
    default:
        break;
    }
    if (next == C::extend || next == C::zwj || next == C::spacingMark || previous == C::prepend)
        return false;
    if (joinedPictographic && next == C::extendedPictographic)
        return false;
    if (previous == C::regionalIndicator && next == C::regionalIndicator && oddRegionalIndicators)
        return false;
    return true;
}

// Whether the scalars form exactly one extended grapheme cluster.
bool isSingleGraphemeCluster(std::u32string_view scalars);

} // namespace tervex
