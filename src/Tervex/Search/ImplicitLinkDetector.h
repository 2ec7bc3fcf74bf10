#pragma once

#include <Tervex/Screen/Buffer.h>
#include <Tervex/Search/LinkMatch.h>

#include <unicode/unistr.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tervex {

// Finds a URL or file path in the text shown around a cell: the rows joined by soft wraps, or
// the neighbouring rows that look like a URL the program broke at the right edge. The text is
// built in UTF-16 with one cell per code unit, so ICU's match offsets map straight to cells.
//
// The cost of one lookup is bounded: at most `maxGroupCells` cells around the looked-up row are
// joined, and every regular-expression run has a time limit.
class ImplicitLinkDetector {
public:
    static constexpr std::int64_t maxGroupCells = 8192;
    static constexpr std::int64_t seamColumns = 96;
    // ICU match steps one regular-expression run may take: the engine counts work, not time,
    // so the cut is the same on every machine; a step is well under a millisecond here.
    static constexpr std::int32_t matchTimeLimit = 5;

    ImplicitLinkDetector(std::int64_t cols, CellCharacter characterOf);

    // `position` is a line-ring position already clamped into the buffer.
    std::optional<LinkMatch> implicitLinkMatch(const Position& position, Buffer& buffer) const;

    // The assembled expression, for tests and benchmarks.
    static const std::u16string& pattern();

private:
    struct CellRef {
        std::int64_t row;
        std::int64_t col;
        std::int64_t width;
    };
    struct LineMap {
        icu::UnicodeString text;
        std::vector<std::size_t> cellOfUnit; // index into cells for every code unit of text
        std::vector<CellRef> cells;
        std::int64_t targetRow;
        std::int64_t targetCol;
    };
    struct RowEdgeInfo {
        std::int64_t firstCol;
        std::string firstChar;
        std::int64_t lastCol;
        std::string lastChar;
    };

    std::optional<LineMap> buildImplicitLineMap(const Position& position, Buffer& buffer) const;
    bool isImplicitContinuationRow(std::int64_t row, std::int64_t startRow, Buffer& buffer) const;
    std::optional<std::pair<std::int64_t, std::int64_t>> heuristicImplicitGroup(std::int64_t row, std::int64_t limitStart,
        std::int64_t limitEnd, Buffer& buffer) const;
    bool canJoinImplicitRows(std::int64_t upper, std::int64_t lower, Buffer& buffer) const;
    std::optional<RowEdgeInfo> linkRowEdgeInfo(std::int64_t row, Buffer& buffer) const;
    bool seamContainsImplicitLink(std::int64_t upper, std::int64_t lower, std::int64_t upperLastCol,
        std::int64_t lowerFirstCol, Buffer& buffer) const;
    icu::UnicodeString implicitLineSegmentText(BufferLine& line, std::int64_t startCol, std::int64_t endCol) const;
    std::optional<std::string> linkCharacterAt(BufferLine& line, std::int64_t col) const;
    std::int64_t firstNonWhitespaceColumn(BufferLine& line, std::int64_t lineLimit) const;
    static bool suppressDollarPrefixedMatch(std::int32_t start, const icu::UnicodeString& text);

    std::string cellText(const CharData& cell) const;
    std::int64_t usableWidth(BufferLine& line) const;
    std::int64_t trimmedEnd(BufferLine& line) const;

    std::int64_t cols_;
    CellCharacter characterOf_;
};

} // namespace tervex
