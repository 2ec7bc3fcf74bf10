#pragma once

#include <Tervex/Screen/BidiPresentationState.h>
#include <Tervex/Screen/CharData.h>
#include <Tervex/Screen/SemanticPrompt.h>
#include <Tervex/Screen/TerminalImage.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tervex {

class Buffer;
class BufferLine;

using BufferLinePtr = std::shared_ptr<BufferLine>;
using TerminalImagePtr = std::shared_ptr<TerminalImage>;

// Returns the text of a cell, or nothing to fall back on the cell's own character.
using CharacterProvider = std::function<std::optional<std::string>(const CharData&)>;

// One row of the grid: a single block of at least `count()` cells plus the row state that travels
// with the row. A cleared tail is kept as one blank cell and written out only when an edit or a
// reader of the raw cells needs it, so a recycled row costs nothing until it is printed on; a row
// never written holds no block at all, and a narrower width keeps the block it has. Plain
// text printed on a blank row is kept as one byte per cell and one shared cell, in a block of
// those bytes alone that any width holds, and written out as whole cells on the first read or
// other edit: rows that scroll away unread never cost more than their text, and a resize moves
// none of it.
// Every change goes through an operation that bumps `generation()`, which view caches key on.
// A row may outlive the buffer that held it; its back reference then reads null.
class BufferLine : public std::enable_shared_from_this<BufferLine> {
public:
    enum class RenderLineMode : std::uint8_t { single,
        doubleWidth,
        doubledTop,
        doubledDown };

    static constexpr const char* outOfRangeMessage = "BufferLine: You passed an index out of range, adjusting to prevent crash, but you should debug";

    explicit BufferLine(std::int64_t cols, const std::optional<CharData>& fillData = std::nullopt, bool isWrapped = false,
        BidiPresentationState bidiState = BidiPresentationState::defaultState());
    // A new row with the cells and row state of `from`: no owning buffer, both counters 0.
    BufferLine(const BufferLine& from);
    BufferLine& operator=(const BufferLine&) = delete;
    ~BufferLine();

    std::int64_t count() const { return dataSize_; }
    // True while the written cells are held as bytes; a read of a cell writes them out.
    bool isPacked() const { return packed_; }
    std::vector<CharData> getData() const
    {
        materialize();
        return {data_, data_ + dataSize_};
    }
    const CharData* cells() const
    {
        materialize();
        return data_;
    }

    // Reading past the end answers the last cell; a row without cells answers the null cell.
    const CharData& operator[](std::int64_t col) const
    {
        if (std::uint64_t(col) < std::uint64_t(blankFrom_)) {
            unpack();
            return data_[col];
        }
        if (std::uint64_t(col) < std::uint64_t(dataSize_))
            return blank_;
        return dataSize_ > 0 ? (*this)[dataSize_ - 1] : CharData::Null;
    }
    void set(std::int64_t col, const CharData& cell)
    {
        if (std::uint64_t(col) >= std::uint64_t(dataSize_))
            return setOutOfRange(col, cell);
        willOverwrite(col, col + 1);
        data_[col] = cell;
        bump();
    }

    // Whether a printed byte is better kept packed (writeAsciiRun) than written as a cell: the row
    // holds no block of cells, which a cell would make it allocate for its whole width.
    bool keepsPrintsPacked() const { return capacity_ < dataSize_; }

    // A cell written field by field in place: a cell built on the stack by parts and then
    // copied whole stalls on the partly forwarded stores, on every print.
    void setCell(std::int64_t col, std::int32_t code, std::int8_t width, std::uint8_t semanticContentCode, TinyAtom payload,
        const Attribute& attribute)
    {
        if (std::uint64_t(col) >= std::uint64_t(dataSize_)) {
            CharData cell(attribute, code, width);
            cell.semanticContentCode = semanticContentCode;
            cell.payload = payload;
            return setOutOfRange(col, cell);
        }
        // A cell written out already (a row drawn on before) needs nothing written out first.
        if (packed_ || col >= blankFrom_)
            willOverwrite(col, col + 1);
        CharData& cell = data_[col];
        cell.code = code;
        cell.width = width;
        cell.semanticContentCode = semanticContentCode;
        cell.payload = payload;
        cell.attribute = attribute;
        bump();
    }

    // A wide cell without a payload at `col` and its continuation of `continuation` after it,
    // as writeWideRun writes one; one bump.
    void setWideCell(std::int64_t col, std::int32_t code, std::uint8_t semanticContentCode, const Attribute& attribute,
        const Attribute& continuation)
    {
        // Callers keep both cells inside the row; this only keeps memory safe.
        if (col < 0 || col + 2 > dataSize_)
            return;
        willOverwrite(col, col + 2);
        CharData* out = data_ + col;
        out[0].code = code;
        out[0].width = 2;
        out[0].semanticContentCode = semanticContentCode;
        out[0].payload = TinyAtom::empty();
        out[0].attribute = attribute;
        out[1].code = 0;
        out[1].width = 0;
        out[1].semanticContentCode = semanticContentCode;
        out[1].payload = TinyAtom::empty();
        out[1].attribute = continuation;
        bump();
    }
    // Writes `n` cells from `col`, as `set` for each; one bump.
    void setCells(std::int64_t col, const CharData* cells, std::int64_t n);
    // The `len` cells of `source` from `srcCol` written from `dstCol`, as setCells with a copy of
    // them writes them, `source` this row or another; cells only, the row's other state stays.
    // Plain text stays kept as bytes, and cells of a blank tail are written as one fill.
    void copyCells(const BufferLine& source, std::int64_t srcCol, std::int64_t dstCol, std::int64_t len);
    // Whether the cells from `dstCol` read as the `len` cells of `source` from `srcCol` already,
    // so that copyCells would change nothing, packed rows read without writing them out. Read
    // from the end a shift within a row leaves different longest: a row shifted again and
    // again is told from one that reads as one cell after a look at a cell or two.
    bool holdsCopyOf(const BufferLine& source, std::int64_t srcCol, std::int64_t dstCol, std::int64_t len) const;
    // From here to the end every cell reads as the cell here: the cleared tail, held as one cell,
    // which rectangle commands take as one run.
    std::int64_t blankTailStart() const { return blankFrom_; }

    std::int64_t getWidth(std::int64_t index) const
    {
        if (packed_ && std::uint64_t(index) < std::uint64_t(blankFrom_))
            return packedCell_.width;
        return (*this)[index].width;
    }
    bool hasContent(std::int64_t index) const
    {
        const CharData& cell = (*this)[index];
        return cell.code != 0 || !(cell.attribute == CharData::defaultAttr);
    }
    bool hasAnyContent() const;
    // Whether a cell of the first `cols` columns has every style bit of `bits`, as reading them
    // one by one answers, but without writing a packed row out.
    bool anyCellStyled(std::uint8_t bits, std::int64_t cols) const;
    std::int64_t getTrimmedLength() const;
    // Whether getTrimmedLength() <= cols, mostly without reading the cells: no cell before the
    // blank tail reaches more than one column into it.
    bool trimmedLengthFits(std::int64_t cols) const
    {
        if (blankFrom_ < dataSize_ && blank_.code != 0)
            return dataSize_ - 1 + blank_.width <= cols;
        return blankFrom_ + 1 <= cols || getTrimmedLength() <= cols;
    }

    void insertCells(std::int64_t pos, std::int64_t n, std::int64_t rightMargin, const CharData& fillData);
    // As insertCells (`shift` > 0) or deleteCells (`shift` < 0) at `pos`, inside the row, of more
    // cells than there are from `pos` to the row's end, that end the right margin: every cell from
    // `pos` reads as `fill`, and the marks there move as those move them. Inline, and without a
    // bump where nothing changes: columns inserted and deleted by huge counts come here for every
    // row of the region.
    [[gnu::always_inline]] void clearShiftedTail(std::int64_t pos, std::int64_t shift, const CharData& fill)
    {
        if (!semanticMarks_.empty())
            marksShift(pos, shift, dataSize_ - 1);
        if (pos >= blankFrom_ && sameFieldBytes(fill, blank_))
            return;
        if (pos <= blankFrom_) {
            packed_ = packed_ && pos > 0;
            blank_ = fill;
            blankFrom_ = pos;
            clampPackedFrom();
        } else {
            blankTail(pos, fill);
        }
        bump();
    }
    // Asks the memory for the fields clearShiftedTail reads and writes, ahead of the call.
    void prefetchTail() const { __builtin_prefetch(&blankFrom_, 1); }
    void deleteCells(std::int64_t pos, std::int64_t n, std::int64_t rightMargin, const CharData& fillData);
    void replaceCells(std::int64_t start, std::int64_t end, const CharData& fillData);
    void fill(const CharData& cell);
    void fill(const CharData& cell, std::int64_t atCol, std::int64_t len);
    void resize(std::int64_t cols, const CharData& fillData);
    void clear(const Attribute& attribute);
    // The ring's reuse of the row for a new one: `clear`, `destroySemanticState` and no wrap, in
    // one step. The whole row becomes the blank tail: nothing written before it needs writing out.
    [[gnu::always_inline]] void recycle(const Attribute& attribute) { recycle(CharData(attribute)); }
    // The same with every cell reading as `blank`.
    [[gnu::always_inline]] void recycle(const CharData& blank)
    {
        packed_ = false;
        blankFrom_ = 0;
        blank_ = blank;
        if (images())
            dropImages();
        semanticMarks_.clear();
        hardContinuationGroup_.reset();
        isWrapped_ = false;
        ++recycleGeneration_;
        bump();
    }
    // The row as a new screen starts it: recycled with the default blank, single width, and
    // `bidi`. A row unchanged since the last call (a screen reset again before anything was
    // written on it; every change bumps the generation) keeps its cells and generation, and
    // only takes a new identity.
    [[gnu::always_inline]] void renewForNewScreen(BidiPresentationState bidi)
    {
        // The bidi state is four bytes without padding: compared whole.
        if (generation_ == renewedGeneration_ && std::memcmp(&bidiState_, &bidi, sizeof bidi) == 0)
            ++recycleGeneration_;
        else
            renewChangedRow(bidi);
    }
    void copyFrom(BufferLine& source, std::int64_t srcCol, std::int64_t dstCol, std::int64_t len);
    // The columns between a scroll's side margins, found once for all the rows it moves.
    struct MarginBand {
        MarginBand(std::int64_t left_, std::int64_t right_, std::int64_t cols_)
            : left(left_)
            , right(right_)
            , cols(cols_)
            , tradesBlocks(tradesBlocksBetween(left_, right_, cols_))
        {
        }
        std::int64_t left;
        std::int64_t right;
        // The width of the rows, and whether rows of it trade blocks there (tradesBlocksBetween).
        std::int64_t cols;
        bool tradesBlocks;
    };
    // The cells of `source` from `left` to `right`, as copyFrom takes them, for a caller that
    // writes over those cells of `source` next (rows shifted between margins): what `source`
    // holds there meanwhile is unspecified. Where the columns outside are few, the two rows
    // trade blocks and only the outside cells that differ go back. Inline for rows alike but for
    // their cells, as the rows of a region scrolled again and again are.
    void takeCellsBetween(BufferLine& source, std::int64_t left, std::int64_t right)
    {
        takeCellsBetween(source, MarginBand(left, right, dataSize_));
    }
    [[gnu::always_inline]] void takeCellsBetween(BufferLine& source, const MarginBand& band)
    {
        if (band.tradesBlocks && dataSize_ == band.cols && &source != this && holdsCellsAs(source, band.left))
            return tradeBlocks(source, band.left, band.right);
        takeCellsBetweenElsewhere(source, band.left, band.right);
    }
    // takeCellsBetween for every row of a region scrolled `n` rows up or down between the band's
    // margins, each row taking from the row `n` below or above it, where all its rows hold their
    // cells alike (holdsCellsAs) and trade blocks: the blocks rotate, and the cells written
    // outside the margins go back, each once rather than once per trade. What the `n` rows
    // vacated hold between the margins is unspecified. Answers false, changing nothing, where the
    // rows do not all trade blocks or `n` is not below the region's height.
    static bool rotateBlocksBetween(BufferLine* const* rows, std::int64_t height, std::int64_t n, bool up, const MarginBand& band);
    // writeAsciiRun of one byte printed with `semanticCode` and `attribute`, and no payload,
    // where it goes on the packed codes; false, with nothing written, elsewhere. A program that
    // puts letters one at a time at random places prints each alone.
    [[gnu::always_inline]] bool packAsciiByte(std::int64_t col, std::uint8_t byte, std::uint8_t semanticCode, const Attribute& attribute)
    {
        const std::int64_t at = col - packedFrom();
        if (!packed_ || col > blankFrom_ || col >= dataSize_ || at < 0 || at >= codeRoom_ || !printsAlikeTo(packedCell_, semanticCode, attribute))
            return false;
        packedCodes()[at] = byte;
        blankFrom_ = std::max(blankFrom_, col + 1);
        bump();
        return true;
    }
    // Writes one cell per byte from `col`, each `cell` with the byte as its code; one bump for the run.
    // On a blank row, or one holding only such runs of the same cell, the bytes are kept packed.
    // Inline for a run that starts the packed cells at column 0 or goes on from them: every
    // line of plain text is one such run.
    [[gnu::always_inline]] void writeAsciiRun(std::int64_t col, const std::uint8_t* bytes, std::int64_t n, const CharData& cell)
    {
        const bool inRow = col >= 0 && n > 0 && n <= dataSize_ - col;
        // A block of codes only may end before the run does: that run takes the way that widens it.
        if (!packed_) {
            if (inRow && col == 0 && blankFrom_ == 0 && n <= codeRoom_) {
                packedCell_ = cell;
                setPackedFrom(0);
                packed_ = true;
                copyCodes(packedCodes(), bytes, n);
                blankFrom_ = n;
                bump();
                return;
            }
        } else if (inRow && col <= blankFrom_ && col >= packedFrom() && col + n - packedFrom() <= codeRoom_ && sameButCode(cell, packedCell_)) {
            copyCodes(packedCodes() + (col - packedFrom()), bytes, n);
            blankFrom_ = std::max(blankFrom_, col + n);
            bump();
            return;
        }
        writeAsciiRunElsewhere(col, bytes, n, cell);
    }
    // The same, inline first for a run over cells written out already: coloured words drawn again
    // and again over a full screen.
    // The cells are of width 1 without a payload, of `attribute` and `semanticContentCode`.
    [[gnu::always_inline]] void writeAsciiRunOverCells(std::int64_t col, const std::uint8_t* bytes, std::int64_t n, const Attribute& attribute,
        std::uint8_t semanticContentCode)
    {
        if (!packed_ && col >= 0 && n > 0 && n <= blankFrom_ - col && blankFrom_ <= dataSize_) {
            storeByteCells(data_ + col, bytes, n, plainCellWords(attribute, semanticContentCode));
            bump();
            return;
        }
        CharData cell(attribute, 0, 1);
        cell.semanticContentCode = semanticContentCode;
        writeAsciiRun(col, bytes, n, cell);
    }
    // Writes `n` wide characters from `col`, each `cell` with its code followed by `placeholder`,
    // or by `placeholder` with the cell's attribute where `ownAttribute` (one flag per code, when
    // given) says so; one bump.
    void writeWideRun(std::int64_t col, const std::int32_t* codes, std::int64_t n, const CharData& cell, const CharData& placeholder,
        const bool* ownAttribute = nullptr);
    // Writes `n` cells from `col`, each `cell` with its code; one bump.
    void writeNarrowRun(std::int64_t col, const std::int32_t* codes, std::int64_t n, const CharData& cell);
    // Writes `n` cells from `col`, each `cell` with its code and its width from `widths` (1 or 2),
    // a wide one followed by `placeholder` as writeWideRun does; they must fit in the `columns`
    // their widths add up to. One bump.
    void writeMixedRun(std::int64_t col, const std::int32_t* codes, const std::int8_t* widths, std::int64_t n, std::int64_t columns,
        const CharData& cell, const CharData& placeholder, const bool* ownAttribute);

    std::string translateToString(bool trimRight = false, std::int64_t startCol = 0, std::int64_t endCol = -1,
        bool skipNullCellsFollowingWide = false, const CharacterProvider& characterProvider = nullptr) const;
    std::string debugDescription() const { return translateToString(); }

    bool isWrapped() const { return isWrapped_; }
    void setIsWrapped(bool value)
    {
        isWrapped_ = value;
        bump();
    }
    BidiPresentationState bidiState() const { return bidiState_; }
    // The same state again is no change: a reset sets it on the cursor's row each time.
    void setBidiState(BidiPresentationState value)
    {
        if (std::memcmp(&bidiState_, &value, sizeof value) == 0)
            return;
        bidiState_ = value;
        bump();
    }
    RenderLineMode renderMode() const { return renderMode_; }
    void setRenderMode(RenderLineMode value)
    {
        renderMode_ = value;
        bump();
    }

    const std::vector<SemanticMark>& semanticMarks() const { return semanticMarks_; }
    void setSemanticMarks(std::vector<SemanticMark> marks)
    {
        semanticMarks_ = std::move(marks);
        bump();
    }
    void setSemanticMark(SemanticPromptKind kind, std::int64_t column, std::uint64_t group);
    void destroySemanticState();

    std::optional<std::uint64_t> semanticHardContinuationGroup() const { return hardContinuationGroup_; }
    void setSemanticHardContinuationGroup(std::optional<std::uint64_t> group);

    Buffer* owningBuffer() const;
    void setOwningBuffer(Buffer* buffer);

    // Null for a row without images.
    const std::vector<TerminalImagePtr>* images() const { return images_ && !images_->empty() ? images_.get() : nullptr; }
    // An empty list, as none, leaves the row without images.
    void setImages(std::optional<std::vector<TerminalImagePtr>> images);
    void attach(TerminalImagePtr image);
    // The oldest image gives way to `image`, which goes last; a row with images only.
    void replaceOldestImage(TerminalImagePtr image);

    std::uint64_t generation() const { return generation_; }
    // Asks for the generation from memory ahead of a walk over many rows that reads it.
    void prefetchGeneration() const { __builtin_prefetch(&generation_); }
    // Counts the first change of each row since it was watched: a command over a block of rows
    // that watches them and finds the count where it left it knows in one step that none of them
    // changed. Shared by the rows of every terminal and thread, so it only ever tells too often;
    // the count is taken once per watch, never on the way of every edit.
    static std::uint64_t changesOfWatchedRows() { return changesOfWatchedRows_.load(std::memory_order_relaxed); }
    void watchForChange() { watched_ = true; }
    // The row's identity, which a recycle or a new screen renews. Every read is counted, so that
    // a screen renewed again with no identity read and no row changed since need not renew each.
    std::uint64_t recycleGeneration() const
    {
        identitiesReadOfAnyRow_.fetch_add(1, std::memory_order_relaxed);
        return recycleGeneration_;
    }
    static std::uint64_t identitiesReadOfAnyRow() { return identitiesReadOfAnyRow_.load(std::memory_order_relaxed); }
    void takeNewIdentity() { ++recycleGeneration_; }

private:
    // Small, as it is inlined into every edit; the count is taken out of line.
    [[gnu::always_inline]] void bump()
    {
        ++generation_;
        if (watched_) [[unlikely]]
            countWatchedChange();
    }
    void countWatchedChange();
    void renewChangedRow(BidiPresentationState bidi);
    // Writes out packed cells and the blank tail, for edits and readers that work on the raw cells.
    void materialize() const { materializeTo(dataSize_); }
    void unpack() const
    {
        if (packed_)
            writeOutPacked();
    }
    void writeOutPacked() const;
    // Held after the cells, in the same block; a block of codes only holds no cells. The first
    // is the code of column packedFrom().
    std::uint8_t* packedCodes() const { return reinterpret_cast<std::uint8_t*>(data_ + capacity_); }
    // While packed, the columns before this one read as the packed cell with code 0, and hold no
    // code: a row of blanks with a letter at its end, as line feeds without returns leave every
    // row, holds one code. The packed cell's own code is never read, so it keeps the column.
    std::int64_t packedFrom() const { return packedCell_.code; }
    void setPackedFrom(std::int64_t col) { packedCell_.code = std::int32_t(col); }
    // The code of packed column `col` (below blankFrom_).
    std::uint8_t packedCode(std::int64_t col) const
    {
        const std::int64_t from = packedFrom();
        return col < from ? 0 : packedCodes()[col - from];
    }
    // Packed cells of `cell` start with no codes, the columns before `from` read as their blank.
    void startPacked(const CharData& cell, std::int64_t from)
    {
        packedCell_ = cell;
        packed_ = true;
        setPackedFrom(from);
        blankFrom_ = from;
    }
    // A tail moved before the first code takes the codeless columns down with it.
    [[gnu::always_inline]] void clampPackedFrom()
    {
        if (packed_ && blankFrom_ < packedFrom()) [[unlikely]]
            setPackedFrom(blankFrom_);
    }
    // A row that was never written, or holds packed codes only, has no room for cells; the first
    // write of a cell gives it a block with room for all of them, and the packed codes after them.
    void ensureCells() const
    {
        if (capacity_ < dataSize_)
            allocateCellBlock();
    }
    void allocateCellBlock() const;
    // Room for the codes up to `end`, in a block of codes only when the row has no cells.
    void ensureCodeRoom(std::int64_t end);
    // Gives up the block for one of `room` codes only, the packed codes kept.
    void keepCodesOnly(std::int64_t room);
    // Whether a run of `cell` from `col` can join the packed cells (or start them).
    bool packs(std::int64_t col, const CharData& cell) const;
    // Out of line: rows with images are rare. A short list's room stays for the row's next
    // images: a row recycled under a tall image takes its next stripe without an allocation.
    void dropImages();
    void writeAsciiRunElsewhere(std::int64_t col, const std::uint8_t* bytes, std::int64_t n, const CharData& cell);
    // A cell as the three words it is stored in, the code's bits 0.
    struct CellWords {
        std::uint64_t head;
        std::uint64_t attribute[2];
    };
    [[gnu::always_inline]] static CellWords cellWords(const CharData& cell)
    {
        static_assert(sizeof(CharData) == 24 && offsetof(CharData, code) == 0);
        CellWords words;
        std::memcpy(&words, &cell, sizeof words);
        words.head &= ~std::uint64_t(0xFFFFFFFF);
        return words;
    }
    // The words of a cell of width 1 without a payload, of `attribute` and `semanticContentCode`,
    // put together from the fields: a cell built first and read back whole would wait on its
    // stores of different sizes.
    [[gnu::always_inline]] static CellWords plainCellWords(const Attribute& attribute, std::uint8_t semanticContentCode)
    {
        if constexpr (std::endian::native == std::endian::little) {
            static_assert(offsetof(CharData, width) == 4 && offsetof(CharData, semanticContentCode) == 5
                && offsetof(CharData, payload) == 6 && sizeof(TinyAtom) == 2 && offsetof(CharData, attribute) == 8
                && sizeof(Attribute) == 15);
            CellWords words;
            words.head = std::uint64_t(1) << 32 | std::uint64_t(semanticContentCode) << 40;
            // The attribute's 15 bytes as two words, the second read from its eighth byte on and
            // shifted down past it: no byte after the attribute is read, and the padding is 0.
            std::memcpy(&words.attribute[0], &attribute, 8);
            std::memcpy(&words.attribute[1], reinterpret_cast<const unsigned char*>(&attribute) + 7, 8);
            words.attribute[1] >>= 8;
            return words;
        }
        CharData cell(attribute, 0, 1);
        cell.semanticContentCode = semanticContentCode;
        return cellWords(cell);
    }
    // One cell per byte, each `cell` with the byte as its code, read once as its three words and
    // stored whole per byte with the byte in the code's low bits: one pass of plain stores over
    // the run. Inline, as most runs are a word or two.
    [[gnu::always_inline]] static void storeByteCells(CharData* cells, const std::uint8_t* bytes, std::int64_t n, const CharData& cell)
    {
        storeByteCells(cells, bytes, n, cellWords(cell));
    }
    [[gnu::always_inline]] static void storeByteCells(CharData* cells, const std::uint8_t* bytes, std::int64_t n, const CellWords& words)
    {
        auto* out = reinterpret_cast<unsigned char*>(cells);
        const auto store = [&](std::int64_t i) __attribute__((always_inline)) {
            const std::uint64_t first = words.head | bytes[i];
            std::memcpy(out + i * std::int64_t(sizeof(CharData)), &first, 8);
            std::memcpy(out + i * std::int64_t(sizeof(CharData)) + 8, words.attribute, 16);
        };
        if (n < 2) {
            if (n == 1)
                store(0);
            return;
        }
        // Two cells a turn, the last two the run's end (the cell before them stored again where
        // `n` is odd): half the turns, and no test of what is left over.
        for (std::int64_t i = 0; i < n - 2; i += 2) {
            store(i);
            store(i + 1);
        }
        store(n - 2);
        store(n - 1);
    }
    // Cells that differ at most in their code. Inline where a print joins the packed cells, each
    // byte of text printed alone asks it.
    [[gnu::always_inline]] static bool sameButCode(const CharData& a, const CharData& b)
    {
        // Cells of one print are alike to the byte; the fields decide for the rest (colour bytes a
        // case does not use).
        return sameFieldBytesButCode(a, b) || sameFieldsButCode(a, b);
    }
    static bool sameFieldsButCode(const CharData& a, const CharData& b);
    // A short copy without a call into the C library: a line of text, or a number of `seq`, is a
    // few words.
    [[gnu::always_inline]] static void copyCodes(std::uint8_t* to, const std::uint8_t* from, std::int64_t n)
    {
        if (n >= 16) {
            for (std::int64_t i = 0; i + 16 <= n; i += 16)
                std::memcpy(to + i, from + i, 16);
            std::memcpy(to + n - 16, from + n - 16, 16);
            return;
        }
        if (n >= 8) {
            std::memcpy(to, from, 8);
            std::memcpy(to + n - 8, from + n - 8, 8);
            return;
        }
        if (n >= 4) {
            std::memcpy(to, from, 4);
            std::memcpy(to + n - 4, from + n - 4, 4);
            return;
        }
        for (std::int64_t i = 0; i < n; ++i)
            to[i] = from[i];
    }
    // Codes held from `col` on, before packedFrom(): the columns between are codes 0.
    void lowerPackedFrom(std::int64_t col);
    // Packs a row not packed yet for a run of `cell` from `col`, which packs() allowed.
    void startPackedAt(std::int64_t col, const CharData& cell);
    void writePacked(std::int64_t col, const std::uint8_t* bytes, std::int64_t n, const CharData& cell);
    // The cell at `col` (inside the row) as it reads, a packed one without writing it out.
    CharData readCell(std::int64_t col) const
    {
        if (col >= blankFrom_)
            return blank_;
        if (!packed_)
            return data_[col];
        CharData cell = packedCell_;
        cell.code = packedCode(col);
        return cell;
    }
    // copyCells for `n` cells of `source` before its blank tail, and for its tail's cells.
    void copyWrittenCells(const BufferLine& source, std::int64_t srcCol, std::int64_t dstCol, std::int64_t n);
    void fillCopiedTail(const CharData& tail, std::int64_t col, std::int64_t n);
    void materializeTo(std::int64_t end) const;
    // The caller is about to write every cell of [start, end): the blank cells before it are
    // written out, and the tail starts after it.
    void willOverwrite(std::int64_t start, std::int64_t end)
    {
        ensureCells();
        unpack();
        if (end <= blankFrom_)
            return;
        materializeTo(start);
        blankFrom_ = end;
    }
    // From `col` on, every cell reads as `cell`.
    void blankTail(std::int64_t col, const CharData& cell);
    // Whether every cell from `col` on reads as `cell` already.
    bool tailReadsAs(std::int64_t col, const CharData& cell) const
    {
        return col >= blankFrom_ && (sameFieldBytes(cell, blank_) || cell == blank_);
    }
    void swapBlocks(BufferLine& other);
    // Whether cells between `left` and `right` move between rows of `cols` cells that hold their
    // cells alike (holdsCellsAs) by trading blocks: few columns lie outside, and some.
    static bool tradesBlocksBetween(std::int64_t left, std::int64_t right, std::int64_t cols)
    {
        const std::int64_t outside = left + (cols - 1 - right);
        return left >= 0 && right < cols && outside > 0 && outside < right - left + 1;
    }
    // Whether both rows hold their cells written out to the same column, through the columns
    // left of `left`, with the same blank tail and no marks: their blocks then trade places whole,
    // and only the written cells outside the margins go back.
    bool holdsCellsAs(const BufferLine& other, std::int64_t left) const
    {
        return blankFrom_ == other.blankFrom_ && blankFrom_ >= left && blankFrom_ <= dataSize_ && !packed_ && !other.packed_
            && semanticMarks_.empty() && other.semanticMarks_.empty() && sameFieldBytes(blank_, other.blank_)
            && dataSize_ == other.dataSize_;
    }
    // Whether the rows hold the columns outside the margins alike, as holdsCellsAs but for packed
    // rows too (their cells alike but for the codes), and for rows whose cells both end between
    // the margins; blank tails equal rather than alike to the byte.
    bool holdsOutsideAs(const BufferLine& other, std::int64_t left, std::int64_t right) const;
    // takeCellsBetween for rows that trade blocks (tradesBlocksBetween, and holdsCellsAs or
    // holdsOutsideAs): the blocks and what they hold trade places, and the cells (or codes) both
    // rows hold outside the margins go back. Inline in the scroll's loop over its rows.
    [[gnu::always_inline]] void tradeBlocks(BufferLine& source, std::int64_t left, std::int64_t right)
    {
        std::swap(data_, source.data_);
        std::swap(capacity_, source.capacity_);
        std::swap(codeRoom_, source.codeRoom_);
        std::swap(blankFrom_, source.blankFrom_);
        const std::int64_t held = std::min(blankFrom_, source.blankFrom_);
        if (packed_) {
            // Both rows' codes start at the same column (holdsOutsideAs), before which nothing is held.
            const std::int64_t from = packedFrom();
            tradeBack(packedCodes(), source.packedCodes(), held - from, std::max<std::int64_t>(left - from, 0),
                std::max<std::int64_t>(right - from, -1));
        } else
            tradeBack(data_, source.data_, held, left, right);
        source.bump();
        bump();
    }
    // Trades back the first `held` entries of two blocks outside the columns from `left` to `right`.
    template <typename Entry>
    static void tradeBack(Entry* mine, Entry* theirs, std::int64_t held, std::int64_t left, std::int64_t right)
    {
        std::swap_ranges(mine, mine + std::min(left, held), theirs);
        if (right + 1 < held)
            std::swap_ranges(mine + right + 1, mine + held, theirs + right + 1);
    }
    void takeCellsBetweenElsewhere(BufferLine& source, std::int64_t left, std::int64_t right);
    void setOutOfRange(std::int64_t col, const CharData& cell);
    // Narrows a column range to the row; callers keep inside it, this only keeps memory safe.
    void clampRange(std::int64_t& start, std::int64_t& len) const
    {
        start = start < 0 ? 0 : start > dataSize_ ? dataSize_
                                                  : start;
        len = len < 0 ? 0 : len > dataSize_ - start ? dataSize_ - start
                                                    : len;
    }
    void replaceStorage(std::int64_t cols);
    void marksShift(std::int64_t from, std::int64_t by, std::int64_t rightMargin);
    void marksClampTo(std::int64_t width);

    // Null until the first write; then room for `capacity_` cells and `codeRoom_` packed codes
    // after them (as many as the cells, or only codes). Without a block nothing is written: the
    // tail starts at 0 and nothing is packed; without cells nothing is written out.
    mutable CharData* data_ = nullptr;
    mutable std::int64_t capacity_ = 0;
    mutable std::int64_t codeRoom_ = 0;
    std::int64_t dataSize_ = 0;
    // Cells from here on read as `blank_`; what the storage holds there is stale.
    mutable std::int64_t blankFrom_ = 0;
    CharData blank_;
    // Beside the tail and the flags: an edit of every row of a large screen (columns cleared by
    // huge counts) reads and writes these alone, and pays for each cache line they span.
    std::uint64_t generation_ = 0;
    std::vector<SemanticMark> semanticMarks_;
    bool isWrapped_ = false;
    RenderLineMode renderMode_ = RenderLineMode::single;
    // Beside the other flags: every row of the ring is one allocation, whose size this keeps down.
    mutable bool packed_ = false;
    // Whether the next change is counted in changesOfWatchedRows; read by every bump of the
    // generation, so beside it.
    bool watched_ = false;
    BidiPresentationState bidiState_;
    // While `packed_`, cell i below `blankFrom_` is `packedCell_` with code `packedCode(i)`,
    // and the storage there is stale.
    CharData packedCell_;
    std::optional<std::uint64_t> hardContinuationGroup_;
    std::weak_ptr<Buffer*> owningBuffer_;
    static inline std::atomic<std::uint64_t> changesOfWatchedRows_{0};
    static inline std::atomic<std::uint64_t> identitiesReadOfAnyRow_{0};
    // Null on a row that never held images; when they go, a short list's room stays.
    std::unique_ptr<std::vector<TerminalImagePtr>> images_;
    std::uint64_t recycleGeneration_ = 0;
    // The generation the last renewForNewScreen left; none at first.
    std::uint64_t renewedGeneration_ = ~std::uint64_t(0);
};

} // namespace tervex
