#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tervex {

// A piece of extracted text and where it came from: a row of the line ring and the column it
// starts at (-1 for a line break).
struct LineFragment {
    std::optional<std::string> text;
    std::int64_t line = 0;
    std::int64_t location = 0;
    std::int64_t length = 0; // in characters (grapheme clusters)

    static LineFragment newLine(std::int64_t line) { return {"\n", line, -1, 1}; }
    friend bool operator==(const LineFragment&, const LineFragment&) = default;
};

// One logical line of extracted text: the fragments of the rows a soft wrap joins.
struct Line {
    std::vector<LineFragment> fragments;
    // Kept by add() only; assigning fragments leaves it alone.
    std::int64_t length = 0;

    std::optional<std::int64_t> startLine() const;
    std::optional<std::int64_t> startLocation() const;

    void add(LineFragment fragment)
    {
        length += fragment.length;
        fragments.push_back(std::move(fragment));
    }
    std::string toString() const;
    // The fragment holding a character offset; the last one past the end, -1 without fragments.
    std::int64_t getFragmentIndex(std::int64_t position) const;
    const LineFragment& operator[](std::size_t index) const { return fragments[index]; }
    std::string debugDescription() const;
};

} // namespace tervex
