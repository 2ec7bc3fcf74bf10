#pragma once

#include <cstdint>
#include <string_view>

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

// The classes of every scalar, and whether it has a nonzero canonical combining class, in a
// two-stage table built once from ICU's property data on first use; read from any thread.
struct GraphemeBreakTable {
    static GraphemeBreakClass classOf(char32_t scalar);
    static bool hasCombiningClass(char32_t scalar);
};

// The extended grapheme cluster rules applied one scalar at a time.
class GraphemeBreaker {
public:
    // Whether a cluster boundary falls before `next`; then takes `next` as the last scalar seen.
    bool breaksBefore(char32_t next);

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
