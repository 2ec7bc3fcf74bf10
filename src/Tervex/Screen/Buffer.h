#pragma once

// The screen folder: cells, payload atoms, rows, the row ring, the buffer and its reflow, colours,
// positions, character widths and grapheme clusters.

#include <Tervex/Screen/BidiPresentationState.h>
#include <Tervex/Screen/BufferLine.h>
#include <Tervex/Screen/CharData.h>
#include <Tervex/Screen/CircularList.h>
#include <Tervex/Screen/HeldColumnClear.h>
#include <Tervex/Screen/Position.h>
#include <Tervex/Screen/RepeatedRowEdits.h>
#include <Tervex/Screen/RowsHoldingRepeat.h>
#include <Tervex/Screen/SemanticPrompt.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tervex {

// A character-set translation table: byte to text. Tables are process-wide constants; null means
// no translation.
using CharsetTranslation = std::map<std::uint8_t, std::string>;

using PayloadResolver = std::function<std::optional<TinyAtom>()>;

// One screen of a terminal: the ring of rows (scrollback, then the screen), the cursor, viewport,
// scroll region, margins, tab stops, saved cursor, the print path's mode copies and the
// shell-integration bookkeeping. Used from one thread; takes no locks.
//
// Rows are addressed by ring index (0 = oldest row kept), screen row (ring index yBase + r) or
// scroll-invariant row (linesTop + ring index).
class Buffer {
public:
    struct SemanticOrigin {
        BufferLinePtr line;
        SemanticPromptKind kind;
        std::int64_t column;
    };

    // Rows that narrowing inserts; see the reflow.
    struct InsertionSet {
        std::vector<BufferLinePtr> lines;
        std::int64_t start = 0;
        bool isNull = false;

        static InsertionSet Null() { return {{}, 0, true}; }
    };

    static constexpr std::int64_t maxBufferLength = 2147483647;

    // Where a renewal of every row left a ring, to tell at the next that nothing happened since.
    struct Renewal {
        std::uint64_t layout = 0;
        std::uint64_t changes = 0;
        std::uint64_t identitiesRead = 0;
        BidiPresentationState bidi;
        bool operator==(const Renewal& other) const
        {
            return layout == other.layout && changes == other.changes && identitiesRead == other.identitiesRead
                && std::memcmp(&bidi, &other.bidi, sizeof bidi) == 0;
        }
    };
    // What a buffer gives up for one that replaces it: its ring, and the token its rows reach
    // their buffer through, which the new buffer takes over with the ring.
    struct ReleasedRing {
        std::unique_ptr<CircularBufferLineList> ring;
        std::shared_ptr<Buffer*> liveness;
        // Where the ring stood when it was released with its rows as the last renewal left them;
        // none when a row changed, moved or had its identity read in between.
        std::optional<Renewal> renewed;
    };
    // Whether a buffer of this size takes `reused` over rather than making a ring.
    static bool takesRing(const ReleasedRing& reused, std::int64_t cols, std::int64_t rows, std::optional<std::int64_t> scrollback);
    // The screen's rows are as the last reset left them, without history: none changed, moved or
    // had its identity read since.
    bool isAsRenewed() const { return yBase_ == 0 && renewal_ && *renewal_ == renewalNow(renewal_->bidi); }

    // `reused`, from releaseRing(), is taken over when its size fits, so no ring or rows are
    // allocated and the rows need not be told their new buffer; its rows are made blank here.
    Buffer(std::int64_t cols, std::int64_t rows, std::int64_t tabStopWidth, std::optional<std::int64_t> scrollback,
        BidiPresentationState bidiState = BidiPresentationState::defaultState(), ReleasedRing reused = {});
    // Gives up the ring for a buffer that replaces this one: the screen rows stay, as they are
    // until that buffer takes them, and the scrollback goes; rows let go that others still hold no longer name a buffer. This buffer
    // has no rows afterwards and is only destroyed.
    ReleasedRing releaseRing();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    // Rows others still hold read as the edits made them.
    ~Buffer();

    // Fields that the engine reads and writes directly.
    std::int64_t xDisp = 0;
    std::int64_t xBase = 0;
    std::int64_t linesTop = 0;
    std::vector<bool> tabStops;
    std::int64_t savedX = 0;
    std::int64_t savedY = 0;
    bool savedOriginMode = false;
    bool savedMarginMode = false;
    bool savedWraparound = false;
    bool savedReverseWraparound = false;
    Attribute savedAttr = CharData::defaultAttr;
    const CharsetTranslation* savedCharset = nullptr;
    bool hasScrollback = false;
    std::optional<std::int64_t> scrollback;
    SemanticContent semanticContent;
    SemanticInputState semanticInput = SemanticInputState::idle;
    SemanticPromptClickMode semanticClickMode;
    bool semanticUsesSpecialCursorKeys = false;
    std::int64_t semanticPromptRowScanCount = 0;
    std::uint64_t activeSemanticGroupID = 0;
    BidiPresentationState defaultBidiState;
    // How the print path asks the owner to scroll one line; the owner installs it right away.
    std::function<void(bool isWrapped)> scroll;
    // How a repeat asks the owner for up to `count` wrapped scrolls at once, each new bottom row
    // then written across the screen with `cell`; answers how many were done. Optional.
    std::function<std::int64_t(std::int64_t count, const CharData& cell)> scrollInFilledRows;
    // The rows a scroll between the margins leaves with the blank and the bidi state it gives them.
    using MarginScrollRows = std::function<void(const CharData& blank, BidiPresentationState vacatedBidi)>;
    // How a repeat asks the owner for `count` scrolls of the region between the side margins at
    // once, which keep no row: the owner has `moveRows` move the rows as those scrolls would and
    // follows them as it follows each. False, with nothing done, where the owner scrolls otherwise.
    // Optional.
    std::function<bool(std::int64_t count, const MarginScrollRows& moveRows)> scrollBetweenMarginsAtOnce;

    CircularBufferLineList& lines() { return *lines_; }
    // The row edits that leave spans reading as one cell, kept so as not to be done again.
    RepeatedRowEdits& repeatedEdits() { return repeatedEdits_; }
    // The copies of cells between rows that change nothing done again, kept likewise.
    RepeatedRowCopies& repeatedCopies() { return repeatedCopies_; }
    const CircularBufferLineList& lines() const { return *lines_; }
    // The ring for its count and capacity alone, which a held clear does not change: no row may
    // be reached through it. Every line feed asks them.
    [[gnu::always_inline]] const CircularBufferLineList& ringLayout() const { return lines_.unsettled(); }
    std::int64_t totalLinesTrimmed() const { return linesTop; }
    bool hasAnyImages() const { return linesWithImagesCount_ > 0; }
    std::int64_t linesWithImagesCount() const { return linesWithImagesCount_; }

    std::int64_t x() const { return x_; }
    void setX(std::int64_t value)
    {
        if (value < 0)
            programmingError("negative cursor column");
        x_ = value;
    }
    std::int64_t y() const { return y_; }
    void setY(std::int64_t value)
    {
        if (value < 0)
            programmingError("negative cursor row");
        y_ = value;
    }
    std::int64_t yBase() const { return yBase_; }
    void setYBase(std::int64_t value) { yBase_ = value; }
    std::int64_t yDisp() const { return yDisp_; }
    void setYDisp(std::int64_t value)
    {
        if (value < 0)
            programmingError("negative viewport row");
        yDisp_ = value;
    }
    std::int64_t scrollTop() const { return scrollTop_; }
    void setScrollTop(std::int64_t value);
    std::int64_t scrollBottom() const { return scrollBottom_; }
    void setScrollBottom(std::int64_t value);
    std::int64_t marginLeft() const { return marginLeft_; }
    void setMarginLeft(std::int64_t value) { marginLeft_ = value; }
    std::int64_t marginRight() const { return marginRight_; }
    void setMarginRight(std::int64_t value)
    {
        marginRight_ = value;
        settlePrintLimit();
    }
    std::int64_t cols() const { return cols_; }
    void setCols(std::int64_t value)
    {
        cols_ = value;
        settlePrintLimit();
    }
    std::int64_t rows() const { return rows_; }
    void setRows(std::int64_t value) { rows_ = value; }

    // The liveness token that rows hold weakly as their back reference.
    const std::shared_ptr<Buffer*>& liveness() const { return liveness_; }

    // Images.
    void attachImage(TerminalImagePtr image, std::int64_t lineIndex);
    // Attaches the stripe of row `row` of `run`; a line never read asks for it only when read.
    void attachImageRow(const TerminalImageRunPtr& run, std::int64_t row, std::int64_t lineIndex);
    void clearImagesFromLine(std::int64_t lineIndex);
    void recalculateLinesWithImagesCount();

    // Mode copies read by the print path.
    void setInsertMode(bool value)
    {
        insertMode_ = value;
        settlePrintLimit();
    }
    void setMarginMode(bool value)
    {
        marginMode_ = value;
        settlePrintLimit();
    }
    void setWraparound(bool value) { wraparound_ = value; }

    // Lines, clearing, reset and tab stops.
    BufferLinePtr getBlankLine(const Attribute& attribute, bool isWrapped = false);
    // Moves the rows `top` to `bottom` (ring indices) one place up or down; the row pushed out
    // of the region comes back blank at its other end, so a region scroll allocates nothing.
    void rotateRegion(std::int64_t top, std::int64_t bottom, bool up, const Attribute& blank, bool isWrapped,
        BidiPresentationState bidiState);
    // Columns inserted or deleted by more than the span to the edge holds, on every row of a
    // region: held back until anything reaches a row of the ring, and then done, so that the next
    // such edit of the same cells replaces it rather than being done too.
    void clearColumns(const HeldColumnClear& clear);
    // Moves the cells between the side margins of the rows `top` to `bottom` (ring indices) `n`
    // rows up or down; the rows they leave get `fill` there. With `settle`, every row of the
    // region loses its wrap, images and line attribute; with `vacatedBidi` too, a row takes the
    // bidi state of the row its cells came from, and a row they left takes `vacatedBidi`.
    void shiftBetweenMargins(std::int64_t top, std::int64_t bottom, std::int64_t n, bool up, const CharData& fill, bool settle,
        std::optional<BidiPresentationState> vacatedBidi = std::nullopt);
    // The rows `top` to `bottom` of the ring, every one made, in order; they hold until the ring
    // stores a row or moves its start, or the next call.
    BufferLine** regionRows(std::int64_t top, std::int64_t bottom);
    // A scroll of the rows `top` to `bottom` one row up between the margins, as
    // shiftBetweenMargins settling them; the rows a repeat left holding its copies are known to
    // hold them still, a row higher.
    void scrollUpBetweenMargins(std::int64_t top, std::int64_t bottom, const CharData& fill, BidiPresentationState vacatedBidi);
    CharData getNullCell(const std::optional<Attribute>& attribute = std::nullopt) const;
    std::int64_t getCorrectBufferLength(std::int64_t rows) const;
    // Fills an empty ring with a screen of blank rows, reusing those the last clear let go.
    void fillViewportRows(const std::optional<Attribute>& attribute = std::nullopt);
    void clear();
    void softReset();
    CharData getChar(const Position& atBufferRelative);
    void setupTabStops(std::int64_t index, std::int64_t tabStopWidth);
    void tabSet(std::int64_t pos);
    void tabClear(std::int64_t pos);
    void clearTabStops();
    std::int64_t nextTabStop(bool marginMode, std::int64_t index = -1) const;
    std::int64_t previousTabStop(std::int64_t index = -1) const;
    void clearScrollback();
    void changeHistorySize(std::optional<std::int64_t> newSize);

    // Resize, with reflow of wrapped lines on a buffer that keeps scrollback.
    void resize(std::int64_t newCols, std::int64_t newRows);
    bool isReflowEnabled() const { return hasScrollback; }

    // Printing at the cursor.
    std::int64_t insertAsciiRun(std::span<const std::uint8_t> bytes, const Attribute& attribute,
        const PayloadResolver& resolvePayload);
    // A run of printable ASCII without a payload where it all fits on the cursor row without
    // wrapping or inserting, as insertAsciiRun writes it; false, with nothing written, anywhere else.
    [[gnu::always_inline]] bool insertAsciiRunInRow(std::span<const std::uint8_t> bytes, const Attribute& attribute)
    {
        const auto n = std::int64_t(bytes.size());
        if (n == 0 || x_ + n - 1 > plainPrintLimit_)
            return false;
        CharData cell(attribute, 0, 1);
        cell.semanticContentCode = CharData::encode(semanticContent);
        lines_.unsettled()[yBase_ + y_].writeAsciiRun(x_, bytes.data(), n, cell);
        x_ += n;
        return true;
    }
    // The same on the cursor's row found in `rows` (`knownRows`), the cursor's row below their count.
    [[gnu::always_inline]] bool insertAsciiRunInRow(BufferLine** rows, std::span<const std::uint8_t> bytes, const Attribute& attribute)
    {
        const auto n = std::int64_t(bytes.size());
        if (n == 0 || x_ + n - 1 > plainPrintLimit_)
            return false;
        knownRow(rows, y_).writeAsciiRunOverCells(x_, bytes.data(), n, attribute, knownSemanticCode_);
        x_ += n;
        return true;
    }
    // One printable ASCII byte without a payload where it fits without wrapping or inserting;
    // false, with nothing written, anywhere else.
    [[gnu::always_inline]] bool insertAsciiByte(std::uint8_t byte, const Attribute& attribute)
    {
        if (x_ > plainPrintLimit_)
            return false;
        printAsciiByte(lines_.unsettled()[yBase_ + y_], byte, CharData::encode(semanticContent), attribute);
        ++x_;
        return true;
    }
    // The same on the cursor's row found in `rows` (`knownRows`), the cursor's row below their count.
    [[gnu::always_inline]] bool insertAsciiByte(BufferLine** rows, std::uint8_t byte, const Attribute& attribute)
    {
        if (x_ > plainPrintLimit_)
            return false;
        printAsciiByte(knownRow(rows, y_), byte, knownSemanticCode_, attribute);
        ++x_;
        return true;
    }
    // A row without cells (a new one in the history) keeps the byte packed: a line of a letter or
    // two printed one at a time then costs its text, not a block of cells for the whole width.
    [[gnu::always_inline]] void printAsciiByte(BufferLine& line, std::uint8_t byte, std::uint8_t semanticCode, const Attribute& attribute)
    {
        if (line.keepsPrintsPacked()) [[unlikely]] {
            if (line.packAsciiByte(x_, byte, semanticCode, attribute))
                return;
            CharData cell(attribute, byte, 1);
            cell.semanticContentCode = semanticCode;
            line.writeAsciiRun(x_, &byte, 1, cell);
            return;
        }
        line.setCell(x_, byte, 1, semanticCode, TinyAtom::empty(), attribute);
    }
    // One cell of width 1 or 2 without a payload where it fits without wrapping or inserting, a
    // wide one followed by its continuation, which takes the cell's attribute where
    // `ownContinuation` (a cell widened in place) and the fill attribute elsewhere, as insertCells
    // leaves them; false, with nothing written, anywhere else.
    [[gnu::always_inline]] bool insertCellInRow(std::int32_t code, std::int8_t width, const Attribute& attribute, bool ownContinuation)
    {
        if (x_ + width - 1 > plainPrintLimit_)
            return false;
        BufferLine& line = lines_.unsettled()[yBase_ + y_];
        const std::uint8_t semanticContentCode = CharData::encode(semanticContent);
        if (width == 2)
            line.setWideCell(x_, code, semanticContentCode, attribute, ownContinuation ? attribute : curAttr_);
        else
            line.setCell(x_, code, 1, semanticContentCode, TinyAtom::empty(), attribute);
        x_ += width;
        return true;
    }
    // The rows at screen rows 0 to `count` - 1 (those `lines()[yBase() + y]` reads), each found
    // through the ring once and then kept, for the prints between cursor moves; a null entry is
    // not found yet (`knownRow` finds it). They hold until the ring stores a row or moves its
    // start, the base moves or the ring is replaced: ask again after anything that may do so.
    // The prints on them stamp the semantic content as it was when they were asked for, so ask
    // again after anything that may change that too.
    [[gnu::always_inline]] BufferLine** knownRows(std::int64_t count)
    {
        // A column clear held back is done on the first row found: the rows are found again
        // after one is held.
        if (lines_.unsettled().layoutStamp() != knownRowsStamp_ || yBase_ != knownRowsBase_ || std::int64_t(knownRows_.size()) < count)
            forgetKnownRows(count);
        knownSemanticCode_ = CharData::encode(semanticContent);
        return knownRows_.data();
    }
    // Row `y` (below the count asked of `knownRows`) from rows it answered.
    [[gnu::always_inline]] BufferLine& knownRow(BufferLine** rows, std::int64_t y)
    {
        BufferLine* line = rows[y];
        return line ? *line : findKnownRow(y);
    }
    // False when the cell does not fit at the edge and is dropped.
    bool insertCharacter(const CharData& cell, const PayloadResolver& resolvePayload)
    {
        return insertCharacter(cell.code, cell.width, cell.attribute, resolvePayload);
    }
    bool insertCharacter(std::int32_t code, std::int8_t width, const Attribute& attribute, const PayloadResolver& resolvePayload);
    // Shifts the cursor row right by `n` cells from the cursor, as `n` cells of width 1 written
    // in insert mode would before they are written.
    void openCellsAtCursor(std::int64_t n);
    // The same cells as `times` calls of insertCharacter with one cell, written a row at a time
    // with its payload resolved once.
    void repeatCharacter(const CharData& cell, std::int64_t times, const PayloadResolver& resolvePayload);
    // The same cells as insertCharacter for each code with the one width (1 or 2), written a row
    // at a time; stops at a cell that does not fit at the edge and is dropped, and answers how
    // many were written before it. A wide cell marked in `widenedInPlace` (one flag per code)
    // gets a continuation of its own attribute, as a cell widened where it stands has.
    std::size_t insertCells(std::span<const std::int32_t> codes, std::int8_t width, const Attribute& attribute,
        const PayloadResolver& resolvePayload, const bool* widenedInPlace = nullptr);
    // The same with a width (1 or 2) for each code; `columns` is the sum of the widths.
    std::size_t insertMixedCells(std::span<const std::int32_t> codes, const std::int8_t* widths, std::int64_t columns,
        const Attribute& attribute, const PayloadResolver& resolvePayload, const bool* widenedInPlace = nullptr);
    // Whether cells of `columns` columns written at the cursor fit before the right edge, with
    // no wrap and no insert mode moving the row.
    bool fitsAtCursor(std::int64_t columns) const { return !insertMode_ && x_ + columns - 1 <= printLimit(); }

    // Shell-integration prompt groups; rows are ring indexes.
    std::optional<std::int64_t> semanticPromptStartRow();
    bool hasSemanticPromptGroup() { return semanticPromptStartRow().has_value(); }
    std::optional<Position> activeSemanticPromptOrigin();
    void beginSemanticPromptGroup(std::int64_t originRow);
    bool canReuseSemanticGroup(std::int64_t atRow);
    void clearSemanticPromptGroup();
    void setSemanticMark(SemanticPromptKind kind, std::int64_t row, std::int64_t column);
    std::vector<SemanticPromptAnchor> semanticPromptMarks(std::int64_t row);
    std::optional<SemanticPromptKind> semanticRowKind(std::int64_t row);
    bool rowContinuesActiveGroupHard(std::int64_t row);
    std::optional<Position> semanticPromptRelativeOrigin(const Position& position);
    std::optional<std::int64_t> absoluteRow(const BufferLine& line);
    std::optional<SemanticOrigin> rawSemanticOrigin() const;
    void reassignSemanticOrigin(BufferLinePtr line);
    void clearStaleSemanticCells(BufferLine& line);

    // Text and diagnostics.
    std::string translateBufferLineToString(std::int64_t lineIndex, bool trimRight, std::int64_t startCol = 0,
        std::int64_t endCol = -1, bool skipNullCellsFollowingWide = false,
        const CharacterProvider& characterProvider = nullptr);
    bool semanticPromptInvariantsHold();
    std::string dumpText() const;
    void dump() const;
    void dumpConsole() const;

    // Dumps hold everything the screen showed, so they are written only when switched on here or
    // with TERVEX_DEBUG_DUMPS=1, into a private folder of the user's state directory.
    static void setDebugDumpsEnabled(bool enabled);
    static bool debugDumpsEnabled();
    static std::filesystem::path debugDumpDirectory();
    static std::int64_t n; // numbers the dump files

private:
    // The cell and the continuation a run of cells written at the cursor copies.
    struct RunCells {
        CharData cell;
        CharData placeholder;
    };
    RunCells runCells(const Attribute& attribute, std::int8_t width, const PayloadResolver& resolvePayload) const;
    // A copy of `cell` as a repeat writes it: the current semantic content and payload.
    CharData repeatedCell(const CharData& cell, const PayloadResolver& resolvePayload) const;
    // What follows a wide copy of `copy` in its second column.
    CharData repeatedPlaceholder(const CharData& copy) const;
    // Writes `n` copies of `copy` (`width` columns each) on `line` from `col`, as a repeat writes
    // the copies that fit on a row.
    void writeRepeatedCopies(BufferLine& line, std::int64_t col, std::int64_t n, const CharData& copy, std::int64_t width);
    // The rows of the scroll region after `scrolls` scrolls between the margins, each followed by a
    // repeat's copies of `copy` on the new bottom row, `lastCopies` on the last one, with `blank`
    // and `vacatedBidi` for the rows a scroll leaves.
    // The region's bottom row holds copies from `bottomCopiesFrom` on, written by the repeat just
    // now (`cols()` for none).
    void repeatRowsBetweenMargins(const CharData& copy, std::int64_t scrolls, std::int64_t lastCopies, const CharData& blank,
        BidiPresentationState vacatedBidi, std::int64_t bottomCopiesFrom);
    // A repeat's row between the margins, for reading rows not known to hold it: copies of `copy`
    // from the left margin on, then `blank`. The row `distance` below the last row moved holds
    // copies from `bottomCopiesFrom` on, written by the repeat just now (`cols()` for none).
    struct RepeatedRow {
        CharData copy;
        CharData blank;
        std::int64_t bottomCopiesFrom = 0;
    };
    // Rows 0 to `moved` - 1 of the scroll region (`rows`) take the cells between the margins of
    // the row `distance` below and its bidi state, settled as a scroll between the margins leaves
    // them; rows known to hold a repeat's copies as their source does are left as they are. With
    // `repeated`, rows not known to are read for it first.
    void takeRowsFromBelow(BufferLine* const* rows, std::int64_t moved, std::int64_t distance, const RepeatedRow* repeated);
    // Whether `line` reads between the margins as `repeated`, and as a scroll between the margins
    // leaves a row; its cells from `copiesFrom` on are copies written just now, which are not read.
    bool holdsRepeatedCopies(const BufferLine& line, const RepeatedRow& repeated, std::int64_t copiesFrom) const;
    // Whether the `count` cells read as the two of `pattern` by turns, alike to the byte in every field.
    static bool cellsAlternate(const CharData* cells, std::int64_t count, const CharData* pattern);
    // A region row as a scroll between the margins leaves it: unwrapped, single width, no images,
    // `bidi`; a row already so is not changed.
    void settleMarginScrolledRow(BufferLine& line, BidiPresentationState bidi);

    friend struct BufferTestAccess;

    void setupLinesCallbacks();
    void makeRing(std::int64_t capacity);
    void trimLinesFromStart(std::int64_t count);
    BufferLinePtr popLine();
    std::int64_t printLimit() const { return marginMode_ ? marginRight_ : cols_ - 1; }
    // Kept with every change of the modes, the margin and the width it depends on. While a column
    // clear is held, no run takes the short way: that way reaches the cursor's row as it stands.
    void settlePrintLimit() { plainPrintLimit_ = insertMode_ || lines_.held() ? -1 : printLimit(); }
    void wrapToNextRow();
    void adoptRing(ReleasedRing reused);
    Renewal renewalNow(BidiPresentationState bidi) const
    {
        return {lines_->layoutStamp(), BufferLine::changesOfWatchedRows(), BufferLine::identitiesReadOfAnyRow(), bidi};
    }
    // Where the last renewal of every row left the ring; none when a row was not made then.
    std::optional<Renewal> renewal_;

    std::optional<std::int64_t> findRow(std::int64_t near, const std::function<bool(const BufferLine&)>& test);
    std::optional<std::int64_t> findSemanticPromptRebindRow();
    bool rowHasGroupOpeningMark(std::int64_t row);
    static bool lineCarriesOriginMark(const BufferLine& line);
    std::optional<std::uint64_t> originMarkGroup(std::int64_t row, std::optional<std::int64_t> activeOrigin);
    std::optional<std::uint64_t> joiningMarkGroup(std::int64_t row);

    // Widens the rows read so far (the others are made at the new width); answers whether one
    // of them is wrapped.
    bool widenHeldRows(std::int64_t newCols);
    // Narrows the rows that no rewrap would touch, oldest first, up to the first that one
    // might; answers whether that was all of them.
    bool narrowUnwrappedRows(std::int64_t newCols);
    void resizeEveryRow(std::int64_t newCols);
    void reflow(std::int64_t newCols, std::int64_t newRows);
    void keepViewportInRing(const BufferLine* cursorLine, std::int64_t newRows);
    void reflowWider(std::int64_t oldCols, std::int64_t oldRows, std::int64_t newCols, std::int64_t newRows);
    void reflowNarrower(std::int64_t oldCols, std::int64_t oldRows, std::int64_t newCols, std::int64_t newRows);
    std::vector<std::int64_t> getLinesToRemove(std::int64_t oldCols, std::int64_t newCols, std::int64_t bufferAbsoluteY,
        const CharData& nullChar);
    std::vector<std::int64_t> getNewLineLengths(const std::vector<BufferLinePtr>& wrappedLines, std::int64_t oldCols,
        std::int64_t newCols);
    void rearrange(std::vector<InsertionSet>& toInsert, std::int64_t countToInsert);
    static std::int64_t getWrappedLineTrimmedLength(const BufferLine& line, const BufferLine* next, std::int64_t cols);
    static std::int64_t getWrappedLineTrimmedLength(CircularBufferLineList& lines, std::int64_t index, std::int64_t cols);
    static std::int64_t getWrappedLineTrimmedLength(const std::vector<BufferLinePtr>& lines, std::int64_t index,
        std::int64_t cols);

    // The ring, reached only through here: a column clear held back is done before anything
    // reads or writes a row, as a packed row is written out before its cells are read.
    class Ring {
    public:
        explicit Ring(Buffer& owner)
            : owner_(owner)
        {
        }
        // The ring is reached through a pointer that is null while a clear is held: every reach
        // of a row tests the one value it loads anyway.
        [[gnu::always_inline]] CircularBufferLineList* operator->() const
        {
            CircularBufferLineList* ring = reach_;
            return ring ? ring : settled();
        }
        [[gnu::always_inline]] CircularBufferLineList& operator*() const { return *operator->(); }
        void reset(std::unique_ptr<CircularBufferLineList> ring)
        {
            settled();
            ring_ = std::move(ring);
            reach_ = ring_.get();
        }
        std::unique_ptr<CircularBufferLineList> release()
        {
            settled();
            reach_ = nullptr;
            return std::move(ring_);
        }
        // The ring with the held clear not done yet, for doing it, or for reaching row `index`
        // after the clear was done on it alone.
        CircularBufferLineList& unsettled() const { return *ring_; }
        [[gnu::always_inline]] BufferLine& row(std::int64_t index) const
        {
            CircularBufferLineList* ring = reach_;
            return (*(ring ? ring : settledFor(index)))[index];
        }

        const std::optional<HeldColumnClear>& held() const { return held_; }
        void hold(const HeldColumnClear& clear)
        {
            held_ = clear;
            reach_ = nullptr;
        }
        HeldColumnClear letGo()
        {
            const HeldColumnClear clear = *held_;
            held_.reset();
            reach_ = ring_.get();
            return clear;
        }
        // Numbers the clears held, so that the rows done for the one held now are told apart
        // without a walk over them: the clear's number for each row of its region done already.
        std::uint64_t heldNumber = 0;
        std::vector<std::uint64_t> rowsDoneIn;

    private:
        // Out of line and apart, so that the reaches of the ring inline as small as they were.
        [[gnu::noinline, gnu::cold]] CircularBufferLineList* settled() const;
        [[gnu::noinline, gnu::cold]] CircularBufferLineList* settledFor(std::int64_t index) const;
        Buffer& owner_;
        CircularBufferLineList* reach_ = nullptr;
        std::unique_ptr<CircularBufferLineList> ring_;
        std::optional<HeldColumnClear> held_;
    };
    void doHeldClear();
    // Does the held clear on ring row `index` alone, where it has not been done yet.
    void doHeldClearOn(std::int64_t index);
    static void clearColumnsOf(BufferLine& line, const HeldColumnClear& clear);

    std::shared_ptr<Buffer*> liveness_;
    Ring lines_{*this};
    std::int64_t yDisp_ = 0;
    std::int64_t x_ = 0;
    std::int64_t y_ = 0;
    std::int64_t yBase_ = 0;
    std::int64_t linesWithImagesCount_ = 0;
    std::int64_t scrollBottom_ = 0;
    std::int64_t scrollTop_ = 0;
    std::int64_t marginLeft_ = 0;
    std::int64_t marginRight_ = 0;
    std::int64_t cols_ = 0;
    std::int64_t rows_ = 0;
    Attribute curAttr_ = Attribute::empty();
    bool insertMode_ = false;
    bool marginMode_ = false;
    bool wraparound_ = false;
    // The last column a run may reach without wrapping; -1 under insert mode, which moves the row,
    // and while a column clear is held.
    std::int64_t plainPrintLimit_ = -1;
    BufferLinePtr semanticPromptStartLine_;
    std::int64_t semanticPromptStartRowCache_ = 0;
    std::uint64_t semanticGroupCounter_ = 0;
    // The rows `knownRows` answers, with the ring's stamp and the base they were found for;
    // no ring's stamp reaches the first value.
    void forgetKnownRows(std::int64_t count);
    BufferLine& findKnownRow(std::int64_t y);
    std::vector<BufferLine*> knownRows_;
    std::uint64_t knownRowsStamp_ = ~std::uint64_t(0);
    std::int64_t knownRowsBase_ = 0;
    // Changes whenever the rows `knownRows` answers are forgotten.
    std::uint64_t knownRowsEpoch_ = 0;
    // No row was found since the rows were last forgotten: a column clear held then need not
    // forget them again.
    bool knownRowsUnfound_ = false;
    // The screen rows regionRows last found every one of in the rows `knownRows` answers, with
    // their epoch.
    struct FoundRegion {
        std::uint64_t epoch = ~std::uint64_t(0);
        std::int64_t first = 0;
        std::int64_t height = 0;
        friend bool operator==(const FoundRegion&, const FoundRegion&) = default;
    };
    FoundRegion foundRegion_;
    std::uint8_t knownSemanticCode_ = 0;
    // The screen rows a clear let go, for the next fill: an alternate screen entered and left
    // in a loop allocates no rows. A row someone else still holds is not reused.
    void keepScreenRowsForReuse();
    BufferLinePtr reusedOrBlankLine(const Attribute& attribute);
    // A ring of the screen's rows alone keeps them where they are through a clear, out of its
    // count, and renews them in place on the next fill: no row moves or is allocated.
    void parkScreenRows();
    void renewParkedRows(const Attribute& fill);
    std::vector<BufferLinePtr> spareRows_;
    // The rows regionRows answers off the screen, found through the ring once per call.
    std::vector<BufferLine*> regionRows_;
    RepeatedRowEdits repeatedEdits_;
    RowsHoldingRepeat rowsHoldingRepeat_;
    RepeatedRowCopies repeatedCopies_;
};

} // namespace tervex
