#pragma once

#include <Tervex/Render/BidiRowLayout.h>
#include <Tervex/Screen/BidiPresentationState.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tervex {

struct CachedParagraph;
class BidiTypesetter;
class Buffer;
class BufferLine;
class Terminal;
struct BidiGlyph;

// Visual order of terminal rows holding right-to-left text, with Arabic contextual forms and
// mirrored glyphs. Rows are indices into a buffer's ring of lines (scrollback first). Nothing
// here draws; the view and the GPU path read the layouts. Safe to call from any thread as far
// as the shared paragraph caches go; the buffer's rows are read without a lock.
struct TerminalBidi {
    TerminalBidi() = delete;

    // A process-unique identity of the font a row is drawn in; it only separates cache entries.
    using FontIdentity = std::uint64_t;

    // A closed range of rows, first through last.
    struct RowRange {
        std::int64_t lowerBound = 0;
        std::int64_t upperBound = 0;

        std::int64_t count() const { return upperBound - lowerBound + 1; }
        bool contains(std::int64_t row) const { return row >= lowerBound && row <= upperBound; }
        friend bool operator==(const RowRange&, const RowRange&) = default;
    };

    // One logical cell gathered from a row.
    struct Cell {
        std::int64_t row = 0;
        std::int64_t logicalCol = 0;
        std::int64_t width = 1; // at least 1
        std::u32string text; // the cell's grapheme; a single space for an empty cell

        friend bool operator==(const Cell&, const Cell&) = default;
    };

    // The layouts of one implicit paragraph's rows; a row without a layout is drawn in logical
    // order. Rows are laid out from `source` when first asked for, unless given up front.
    struct ParagraphResult {
        std::int64_t firstRow = 0;
        std::vector<std::shared_ptr<const BidiRowLayout>> rowsByOffset; // empty, or one per row
        BidiDirection baseDirection = BidiDirection::leftToRight;
        std::shared_ptr<const CachedParagraph> source;
        std::int64_t revision = 0; // what the layouts made from `source` carry

        std::shared_ptr<const BidiRowLayout> layout(std::int64_t row) const;

    private:
        mutable std::mutex madeLock_;
        mutable std::vector<std::optional<std::shared_ptr<const BidiRowLayout>>> made_;
    };

    // For the cells of one row: order[k] is the cell drawn k-th from the left, rtl[j] whether
    // cell j was resolved right-to-left.
    struct VisualOrder {
        std::vector<std::int64_t> order;
        std::vector<bool> rtl;

        friend bool operator==(const VisualOrder&, const VisualOrder&) = default;
    };

    enum class Joining : std::uint8_t { none,
        transparent,
        causing,
        right,
        left,
        dual };

    // Row layout: what the view asks for a row.
    static std::shared_ptr<const BidiRowLayout> layout(std::int64_t row, Buffer& buffer, std::int64_t cols,
        const Terminal& terminal, FontIdentity font, BidiHostPolicy hostPolicy);
    static BidiDirection resolvedBaseDirection(std::int64_t row, Buffer& buffer, std::int64_t cols,
        const Terminal& terminal, FontIdentity font, BidiHostPolicy hostPolicy);
    // Widens changed rows to every row whose drawing can change with them.
    static RowRange renderingDependencyRange(RowRange rows, Buffer& buffer, std::int64_t maximumRows);
    // Changes whenever a row of the row's implicit paragraph changes; 0 without one.
    static std::int64_t layoutRevision(std::int64_t row, Buffer& buffer, std::int64_t maximumRows);

    // Paragraphs: runs of soft-wrapped rows, resolved as a whole and cached process-wide.
    static std::optional<RowRange> paragraphBounds(std::int64_t row, Buffer& buffer, std::int64_t maximumRows);
    static std::int64_t paragraphRevision(RowRange bounds, Buffer& buffer);
    static std::shared_ptr<const ParagraphResult> paragraphResult(std::int64_t row, Buffer& buffer, std::int64_t cols,
        const Terminal& terminal, FontIdentity font);
    // The row mirrored cell by cell, for explicit right-to-left mode; not cached.
    static std::shared_ptr<const BidiRowLayout> explicitRightToLeftLayout(std::int64_t row, Buffer& buffer,
        std::int64_t cols, const Terminal& terminal);
    static BidiDirection detectedBaseDirection(const std::vector<Cell>& cells, BidiDirection fallback);
    // The direction the first deciding scalar of the cells gives, or nothing without one.
    static std::optional<BidiDirection> firstStrongDirection(const std::vector<Cell>& cells);
    static std::unique_ptr<BidiTypesetter> makeTypesetter(const std::vector<Cell>& cells, BidiDirection direction);

    // Cells and visual order.
    static bool mayNeedBidi(const BufferLine& line, std::int64_t cols, const Terminal& terminal);
    static bool isRTLTrigger(std::uint32_t scalar);
    static bool needsCellIsolation(std::u32string_view grapheme);
    // Appends the row's cells up to its trimmed length; returns the column after the last one.
    static std::int64_t appendCells(const BufferLine& line, std::int64_t row, std::int64_t cols,
        const Terminal& terminal, std::vector<Cell>& cells);
    static bool isJoiningCapable(std::uint32_t scalar);
    // The one UTF-16 unit that stands for a cell in the typesetter, so string and cell indices agree.
    static char16_t probeScalar(std::u32string_view grapheme);
    // The visual order of the cells [start, end) of the typesetter's paragraph, laid out as one line.
    static std::optional<VisualOrder> computeVisualOrder(std::int64_t start, std::int64_t end,
        const BidiTypesetter& typesetter, BidiDirection baseDirection);
    // The order of n cells from a line's glyphs (string indices from `lowerBound`); cells without
    // a glyph are placed beside their logical neighbours.
    static std::optional<VisualOrder> visualOrderFromGlyphs(const std::vector<BidiGlyph>& glyphs,
        std::int64_t lowerBound, std::int64_t n, BidiDirection baseDirection);

    // What a run of cells joins with when it is part of a longer sequence of cells.
    struct JoiningContext {
        Joining before = Joining::none; // the nearest cell before the run that is not transparent
        Joining after = Joining::none; // the nearest one after it
        bool afterLam = false; // the cell just before the run is a lam
        std::optional<std::u32string> next; // the text of the cell just after the run

        friend bool operator==(const JoiningContext&, const JoiningContext&) = default;
    };

    // Arabic shaping: per cell the contextual form to draw instead of its text, or nothing.
    static Joining joining(std::uint32_t scalar);
    static std::vector<std::optional<std::u32string>> shapeArabic(const std::vector<Cell>& cells);
    // The forms of a run as they are within the longer sequence its context describes.
    static std::vector<std::optional<std::u32string>> shapeArabic(std::span<const Cell> cells,
        const JoiningContext& context);
    // Whether a cell starting with the scalar can be given a form; no other cell ever is.
    static bool mayTakeContextualForm(std::uint32_t scalar);

    // Mirroring of one right-to-left cell: its mirrored counterpart, or nothing.
    static std::optional<std::u32string> mirroredGlyph(std::u32string_view text, bool boxMirroring);
};

} // namespace tervex
