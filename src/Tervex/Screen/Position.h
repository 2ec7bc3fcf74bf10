#pragma once

#include <cstdint>
#include <string>

namespace tervex {

// One cell of a grid; whether `row` counts from the ring or the screen is up to the caller.
struct Position {
    enum class compareResult { before,
        after,
        equal };

    std::int64_t col = 0;
    std::int64_t row = 0;

    constexpr Position() = default;
    constexpr Position(std::int64_t col_, std::int64_t row_)
        : col(col_)
        , row(row_)
    {
    }

    friend constexpr bool operator==(const Position&, const Position&) = default;

    // Reading order: row first, then column.
    static constexpr compareResult compare(const Position& a, const Position& b)
    {
        if (a.row < b.row)
            return compareResult::before;
        if (a.row > b.row)
            return compareResult::after;
        if (a.col < b.col)
            return compareResult::before;
        if (a.col > b.col)
            return compareResult::after;
        return compareResult::equal;
    }

    std::string debugDescription() const
    {
        return "col=" + std::to_string(col) + " row=" + std::to_string(row);
    }
};

} // namespace tervex
