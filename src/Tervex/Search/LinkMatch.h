#pragma once

#include <Tervex/Screen/CharData.h>
#include <Tervex/Screen/Position.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tervex {

// Which screen buffer of a terminal an operation reads.
enum class BufferKind { active,
    normal,
    alt };

enum class LinkLookupMode { explicitOnly,
    explicitAndImplicit };

// A cell to look a link up at: `buffer` rows index the line ring, `screen` rows the viewport.
struct LinkLookupLocation {
    enum class Kind { buffer,
        screen };
    Kind kind = Kind::buffer;
    Position position;

    static LinkLookupLocation buffer(Position p) { return {Kind::buffer, p}; }
    static LinkLookupLocation screen(Position p) { return {Kind::screen, p}; }
};

// A half-open range of columns.
struct ColumnRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;

    bool isEmpty() const { return lowerBound >= upperBound; }
    friend bool operator==(const ColumnRange&, const ColumnRange&) = default;
};

// One link: its text and the columns it covers on each row.
struct LinkMatch {
    struct RowRange {
        std::int64_t row = 0;
        ColumnRange range;
        friend bool operator==(const RowRange&, const RowRange&) = default;
    };

    std::string text; // the URI of an explicit link, the matched text of an implicit one
    std::int64_t row = 0; // the looked-up row of the line ring
    ColumnRange range; // the link's columns on `row`
    bool isExplicit = false;
    std::vector<RowRange> rowRanges; // ascending rows

    friend bool operator==(const LinkMatch&, const LinkMatch&) = default;
};

// The text a terminal shows for a cell, grapheme clusters whole; U+0000 for an empty cell.
using CellCharacter = std::function<std::string(const CharData&)>;

} // namespace tervex
