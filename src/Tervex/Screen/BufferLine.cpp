#include <Tervex/Screen/Buffer.h>
#include <Tervex/Screen/BufferLine.h>
#include <Tervex/Support/DiagnosticLog.h>
#include <Tervex/Support/UTF8.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <numeric>

namespace tervex {

namespace {

// The cells, then one byte per cell for the codes of packed text.
CharData* allocateCells(std::int64_t n)
{
    if (n <= 0)
        return nullptr;
    return static_cast<CharData*>(::operator new(std::size_t(n) * (sizeof(CharData) + 1)));
}

// Only codes, for a row of packed text: its cells are written out on the first read.
CharData* allocateCodes(std::int64_t n)
{
    if (n <= 0)
        return nullptr;
    return static_cast<CharData*>(::operator new(std::size_t(n)));
}

// A block of codes only starts with room for this many, as many as a row of ordinary width.
constexpr std::int64_t leastCodeRoom = 128;

void releaseCells(CharData* cells)
{
    ::operator delete(cells);
}

// Long fills copy from a prepared run of the same cell: one block copy per row instead of a
// call per doubling. Printing and erasing alternate between two cells, so two runs are kept.
class FillRuns {
public:
    static constexpr std::int64_t runLength = 256;

    const CharData* run(const CharData& cell)
    {
        for (Run& r : runs_) {
            if (r.cells[0] == cell)
                return r.cells;
        }
        Run& r = runs_[next_];
        next_ ^= 1;
        std::fill_n(r.cells, runLength, cell);
        return r.cells;
    }

private:
    struct Run {
        CharData cells[runLength]{};
    };
    Run runs_[2];
    int next_ = 0;
};

// Cells alike to the byte are equal without a look at each field; the fields decide for the rest.
bool sameCell(const CharData& a, const CharData& b)
{
    return sameFieldBytes(a, b) || a == b;
}

// A column of a span of `w` cells: one in it already, as every caller's is, takes no division.
std::int64_t inSpan(std::int64_t col, std::int64_t w)
{
    col = std::max<std::int64_t>(col, 0);
    return col < w ? col : col % w;
}

void fillCells(CharData* cells, std::int64_t n, const CharData& cell)
{
    if (n < 16) {
        std::fill_n(cells, std::max<std::int64_t>(n, 0), cell);
        return;
    }
    thread_local FillRuns fillRuns;
    const CharData* run = fillRuns.run(cell);
    for (std::int64_t done = 0; done < n; done += FillRuns::runLength)
        std::memcpy(static_cast<void*>(cells + done), run, std::size_t(std::min(FillRuns::runLength, n - done)) * sizeof(CharData));
}

} // namespace

BufferLine::BufferLine(std::int64_t cols, const std::optional<CharData>& fillData, bool isWrapped, BidiPresentationState bidiState)
    : dataSize_(std::max<std::int64_t>(cols, 0))
    , isWrapped_(isWrapped)
    , bidiState_(bidiState)
{
    blank_ = fillData.value_or(CharData::Null);
}

BufferLine::BufferLine(const BufferLine& from)
    : std::enable_shared_from_this<BufferLine>()
    , dataSize_(from.dataSize_)
    , blankFrom_(from.blankFrom_)
    , blank_(from.blank_)
    , semanticMarks_(from.semanticMarks_)
    , isWrapped_(from.isWrapped_)
    , renderMode_(from.renderMode_)
    , packed_(from.packed_ && from.blankFrom_ > 0)
    , bidiState_(from.bidiState_)
    , packedCell_(from.packedCell_)
    , hardContinuationGroup_(from.hardContinuationGroup_)
    , images_(from.images() ? std::make_unique<std::vector<TerminalImagePtr>>(*from.images_) : nullptr)
{
    if (packed_) {
        const std::int64_t held = blankFrom_ - packedFrom();
        data_ = allocateCodes(held);
        codeRoom_ = data_ ? held : 0;
        if (data_)
            std::memcpy(data_, from.packedCodes(), std::size_t(held));
    } else if (blankFrom_ > 0) {
        ensureCells();
        std::uninitialized_copy_n(from.data_, blankFrom_, data_);
    }
}

void BufferLine::allocateCellBlock() const
{
    CharData* cells = allocateCells(dataSize_);
    // A packed row with no codes yet (its text not begun) may have no block to copy from.
    const std::int64_t held = packed_ ? blankFrom_ - packedFrom() : 0;
    if (cells && held > 0)
        std::memcpy(reinterpret_cast<std::uint8_t*>(cells + dataSize_), packedCodes(), std::size_t(held));
    releaseCells(data_);
    data_ = cells;
    capacity_ = codeRoom_ = cells ? dataSize_ : 0;
}

void BufferLine::keepCodesOnly(std::int64_t room)
{
    CharData* codes = allocateCodes(room);
    const std::int64_t held = packed_ ? std::min(blankFrom_ - packedFrom(), room) : 0;
    if (codes && held > 0)
        std::memcpy(codes, packedCodes(), std::size_t(held));
    releaseCells(data_);
    data_ = codes;
    capacity_ = 0;
    codeRoom_ = codes ? room : 0;
}

void BufferLine::ensureCodeRoom(std::int64_t end)
{
    // A block with room for cells has room for all the codes. One of codes only holds the whole
    // width of a row of ordinary width; on a wider row it starts at that room and doubles: a row
    // of a short line costs about the same whatever the width, and text added a piece at a time
    // moves the codes a few times at most. A recycled row keeps its room. Codes are held from
    // packedFrom() on, so the room counts from there to the row's end.
    const std::int64_t from = packedFrom();
    if (end - from > codeRoom_)
        keepCodesOnly(std::min(dataSize_ - from, std::max({end - from, 2 * codeRoom_, leastCodeRoom})));
}

void BufferLine::lowerPackedFrom(std::int64_t col)
{
    const std::int64_t moved = packedFrom() - col;
    const std::int64_t held = blankFrom_ - packedFrom();
    if (held + moved > codeRoom_) {
        // Only a block of codes only lacks the room: a block with cells holds codes for the whole row.
        const std::int64_t room = std::min(dataSize_ - col, std::max({held + moved, 2 * codeRoom_, leastCodeRoom}));
        auto* codes = reinterpret_cast<std::uint8_t*>(allocateCodes(room));
        if (held > 0)
            std::memcpy(codes + moved, packedCodes(), std::size_t(held));
        releaseCells(data_);
        data_ = reinterpret_cast<CharData*>(codes);
        codeRoom_ = room;
    } else {
        std::memmove(packedCodes() + moved, packedCodes(), std::size_t(held));
    }
    std::memset(packedCodes(), 0, std::size_t(moved));
    setPackedFrom(col);
}

BufferLine::~BufferLine()
{
    releaseCells(data_);
}

void BufferLine::writeOutPacked() const
{
    ensureCells();
    const std::int64_t from = packedFrom();
    CharData codeless = packedCell_;
    codeless.code = 0;
    fillCells(data_, from, codeless);
    storeByteCells(data_ + from, packedCodes(), blankFrom_ - from, packedCell_);
    packed_ = false;
}

bool BufferLine::sameFieldsButCode(const CharData& a, const CharData& b)
{
    return a.width == b.width && a.semanticContentCode == b.semanticContentCode && a.payload == b.payload && a.attribute == b.attribute;
}

bool BufferLine::packs(std::int64_t col, const CharData& cell) const
{
    if (packed_ ? !sameButCode(cell, packedCell_) : blankFrom_ != 0)
        return false;
    // Blank cells left between the packed ones and the run are packed too, as codes.
    return col <= blankFrom_ || (sameButCode(blank_, cell) && blank_.code >= 0 && blank_.code <= 0xFF);
}

void BufferLine::startPackedAt(std::int64_t col, const CharData& cell)
{
    // Blanks of code 0 before the run are the packed cell's codeless columns (packs() found them
    // alike to it but for the code); other blanks are held as codes.
    const bool codeless = blank_.code == 0 && col <= std::numeric_limits<std::int32_t>::max();
    startPacked(cell, codeless ? col : 0);
}

void BufferLine::writePacked(std::int64_t col, const std::uint8_t* bytes, std::int64_t n, const CharData& cell)
{
    if (!packed_)
        startPackedAt(col, cell);
    else if (col < packedFrom())
        lowerPackedFrom(col);
    ensureCodeRoom(col + n);
    const std::int64_t from = packedFrom();
    std::uint8_t* codes = packedCodes();
    if (col > blankFrom_)
        std::memset(codes + (blankFrom_ - from), blank_.code, std::size_t(col - blankFrom_));
    std::memcpy(codes + (col - from), bytes, std::size_t(n));
    blankFrom_ = std::max(blankFrom_, col + n);
}

void BufferLine::materializeTo(std::int64_t end) const
{
    unpack();
    if (end <= blankFrom_)
        return;
    ensureCells();
    fillCells(data_ + blankFrom_, end - blankFrom_, blank_);
    blankFrom_ = end;
}

void BufferLine::blankTail(std::int64_t col, const CharData& cell)
{
    // Alike to the byte, as a command's cells are: an equal cell of other bytes is only stored again.
    if (col >= blankFrom_ && sameFieldBytes(cell, blank_))
        return;
    if (packed_ && col <= blankFrom_)
        packed_ = col > 0;
    else
        materializeTo(col);
    blank_ = cell;
    blankFrom_ = col;
    clampPackedFrom();
}

void BufferLine::setOutOfRange(std::int64_t col, const CharData& cell)
{
    if (dataSize_ == 0 || col < 0)
        return;
    writeDiagnostic(outOfRangeMessage);
    willOverwrite(dataSize_ - 1, dataSize_);
    data_[dataSize_ - 1] = cell;
    bump();
}

bool BufferLine::hasAnyContent() const
{
    for (std::int64_t i = 0; i < dataSize_; ++i) {
        if (hasContent(i))
            return true;
    }
    return false;
}

bool BufferLine::anyCellStyled(std::uint8_t bits, std::int64_t cols) const
{
    // Columns past the end read as the last cell, which the row's own columns hold.
    const std::int64_t end = std::min(cols, dataSize_);
    if (end <= 0)
        return false;
    if (end > blankFrom_ && blank_.attribute.style.contains(bits))
        return true;
    const std::int64_t written = std::min(end, blankFrom_);
    if (packed_)
        return written > 0 && packedCell_.attribute.style.contains(bits);
    return std::any_of(data_, data_ + written, [bits](const CharData& cell) { return cell.attribute.style.contains(bits); });
}

std::int64_t BufferLine::getTrimmedLength() const
{
    if (blankFrom_ < dataSize_ && blank_.code != 0)
        return dataSize_ - 1 + blank_.width;
    if (packed_) {
        // The columns before the first code are codes 0.
        const std::int64_t from = packedFrom();
        for (std::int64_t i = blankFrom_ - 1; i >= from; --i) {
            if (packedCodes()[i - from] != 0)
                return i + packedCell_.width;
        }
        return 0;
    }
    for (std::int64_t i = std::min(blankFrom_, dataSize_) - 1; i >= 0; --i) {
        if (data_[i].code != 0)
            return i + data_[i].width;
    }
    return 0;
}

void BufferLine::insertCells(std::int64_t pos, std::int64_t n, std::int64_t rightMargin, const CharData& fillData)
{
    rightMargin = std::min(rightMargin, dataSize_ - 1);
    if (rightMargin < 0 || n < 0)
        return;
    const std::int64_t w = rightMargin + 1;
    pos = inSpan(pos, w);
    if (n >= w - pos && w == dataSize_) {
        // Everything from pos is pushed off the row: what stays is a blank tail.
        blankTail(pos, fillData);
    } else if (n < w - pos) {
        materialize();
        std::copy_backward(data_ + pos, data_ + w - n, data_ + w);
        fillCells(data_ + pos, n, fillData);
    } else {
        materialize();
        fillCells(data_ + pos, w - pos, fillData);
    }
    marksShift(pos, n, rightMargin);
    bump();
}

void BufferLine::deleteCells(std::int64_t pos, std::int64_t n, std::int64_t rightMargin, const CharData& fillData)
{
    rightMargin = std::min(rightMargin, dataSize_ - 1);
    if (rightMargin < 0 || n < 0)
        return;
    const std::int64_t w = rightMargin + 1;
    pos = inSpan(pos, w);
    if (n >= w - pos && w == dataSize_) {
        // Everything from pos is deleted: what stays is a blank tail, as insertCells leaves it.
        blankTail(pos, fillData);
    } else if (n < w - pos) {
        materialize();
        std::copy(data_ + pos + n, data_ + w, data_ + pos);
        fillCells(data_ + w - n, n, fillData);
    } else {
        materialize();
        fillCells(data_ + pos, w - pos, fillData);
    }
    marksShift(pos, -n, rightMargin);
    bump();
}

void BufferLine::replaceCells(std::int64_t start, std::int64_t end, const CharData& fillData)
{
    end = std::min(end, dataSize_);
    start = std::max<std::int64_t>(start, 0);
    if (start < end && end == dataSize_) {
        blankTail(start, fillData);
    } else if (start < end) {
        willOverwrite(start, end);
        fillCells(data_ + start, end - start, fillData);
    }
    bump();
}

void BufferLine::setCells(std::int64_t col, const CharData* cells, std::int64_t n)
{
    std::int64_t start = col;
    clampRange(start, n);
    if (n <= 0)
        return;
    willOverwrite(start, start + n);
    std::copy(cells + (start - col), cells + (start - col) + n, data_ + start);
    bump();
}

void BufferLine::copyCells(const BufferLine& source, std::int64_t srcCol, std::int64_t dstCol, std::int64_t len)
{
    if (srcCol < 0 || dstCol < 0)
        return;
    len = std::min({len, source.dataSize_ - srcCol, dataSize_ - dstCol});
    if (len <= 0)
        return;
    // Taken before any cell is written: on the same row the writes may move its tail.
    const std::int64_t written = std::clamp(source.blankFrom_ - srcCol, std::int64_t(0), len);
    const CharData tail = source.blank_;
    if (written > 0)
        copyWrittenCells(source, srcCol, dstCol, written);
    if (written < len)
        fillCopiedTail(tail, dstCol + written, len - written);
    bump();
}

void BufferLine::copyWrittenCells(const BufferLine& source, std::int64_t srcCol, std::int64_t dstCol, std::int64_t n)
{
    // Codes are copied from the source's first code on; cells before it are written out.
    const bool sourceCodes = source.packed_ && srcCol >= source.packedFrom();
    if (sourceCodes && packs(dstCol, source.packedCell_)) {
        if (!packed_)
            startPackedAt(dstCol, source.packedCell_);
        else if (dstCol < packedFrom())
            lowerPackedFrom(dstCol);
        // The code block may move, and with it the source's codes when the rows are one.
        ensureCodeRoom(dstCol + n);
        const std::int64_t from = packedFrom();
        std::uint8_t* codes = packedCodes();
        if (dstCol > blankFrom_)
            std::memset(codes + (blankFrom_ - from), blank_.code, std::size_t(dstCol - blankFrom_));
        std::memmove(codes + (dstCol - from), source.packedCodes() + (srcCol - source.packedFrom()), std::size_t(n));
        blankFrom_ = std::max(blankFrom_, dstCol + n);
        return;
    }
    if (sourceCodes && &source != this) {
        willOverwrite(dstCol, dstCol + n);
        storeByteCells(data_ + dstCol, source.packedCodes() + (srcCol - source.packedFrom()), n, source.packedCell_);
        return;
    }
    // The source's cells are written out first; overwriting only writes out cells before them.
    source.unpack();
    willOverwrite(dstCol, dstCol + n);
    std::memmove(static_cast<void*>(data_ + dstCol), source.data_ + srcCol, std::size_t(n) * sizeof(CharData));
}

void BufferLine::fillCopiedTail(const CharData& tail, std::int64_t col, std::int64_t n)
{
    // Cells that reach the end, or a blank tail of the same cell, start the tail here.
    if (col + n == dataSize_ || (col + n >= blankFrom_ && sameCell(tail, blank_))) {
        blankTail(col, tail);
        return;
    }
    willOverwrite(col, col + n);
    fillCells(data_ + col, n, tail);
}

bool BufferLine::holdsCopyOf(const BufferLine& source, std::int64_t srcCol, std::int64_t dstCol, std::int64_t len) const
{
    if (srcCol < 0 || dstCol < 0)
        return true;
    len = std::min({len, source.dataSize_ - srcCol, dataSize_ - dstCol});
    if (len <= 0)
        return true;
    // Packed text alike but for the codes compares its codes.
    if (packed_ && source.packed_ && dstCol + len <= blankFrom_ && srcCol + len <= source.blankFrom_ && dstCol >= packedFrom()
        && srcCol >= source.packedFrom() && sameButCode(packedCell_, source.packedCell_)) {
        const std::uint8_t* mine = packedCodes() + (dstCol - packedFrom());
        const std::uint8_t* theirs = source.packedCodes() + (srcCol - source.packedFrom());
        if (dstCol > srcCol) {
            for (std::int64_t i = len - 1; i >= 0; --i)
                if (mine[i] != theirs[i])
                    return false;
            return true;
        }
        return std::memcmp(mine, theirs, std::size_t(len)) == 0;
    }
    const auto same = [&](std::int64_t i) { return sameCell(readCell(dstCol + i), source.readCell(srcCol + i)); };
    if (dstCol > srcCol) {
        for (std::int64_t i = len - 1; i >= 0; --i)
            if (!same(i))
                return false;
        return true;
    }
    for (std::int64_t i = 0; i < len; ++i)
        if (!same(i))
            return false;
    return true;
}

void BufferLine::fill(const CharData& cell)
{
    blankTail(0, cell);
    bump();
}

void BufferLine::fill(const CharData& cell, std::int64_t atCol, std::int64_t len)
{
    clampRange(atCol, len);
    if (tailReadsAs(atCol, cell)) {
        // Blank over the same blank: a rectangle filled or copied onto itself writes nothing.
    } else if (len > 0 && atCol + len == dataSize_) {
        blankTail(atCol, cell);
    } else {
        willOverwrite(atCol, atCol + len);
        fillCells(data_ + atCol, len, cell);
    }
    bump();
}

void BufferLine::writeAsciiRunElsewhere(std::int64_t col, const std::uint8_t* bytes, std::int64_t n, const CharData& cell)
{
    // Coloured words on a row whose cells are written out already: stored as they stand.
    if (!packed_ && col >= 0 && n > 0 && n <= blankFrom_ - col && blankFrom_ <= dataSize_) {
        storeByteCells(data_ + col, bytes, n, cell);
        bump();
        return;
    }
    clampRange(col, n);
    if (n > 0 && packs(col, cell)) {
        writePacked(col, bytes, n, cell);
    } else {
        willOverwrite(col, col + n);
        storeByteCells(data_ + col, bytes, n, cell);
    }
    bump();
}

void BufferLine::writeWideRun(std::int64_t col, const std::int32_t* codes, std::int64_t n, const CharData& cell,
    const CharData& placeholder, const bool* ownAttribute)
{
    std::int64_t len = 2 * n;
    clampRange(col, len);
    willOverwrite(col, col + (len & ~std::int64_t(1)));
    CharData* out = data_ + col;
    // Copies of unchanged cells, then the code: a cell changed in place before the copy stalls.
    // The cells are copied from locals, which the stores cannot change, so they stay in registers.
    const CharData first = cell;
    const CharData second = placeholder;
    if (!ownAttribute) {
        for (std::int64_t i = 0; i + 1 < len; i += 2) {
            out[i] = first;
            out[i].code = codes[i / 2];
            out[i + 1] = second;
        }
    } else {
        CharData ownPlaceholder = second;
        ownPlaceholder.attribute = first.attribute;
        for (std::int64_t i = 0; i + 1 < len; i += 2) {
            out[i] = first;
            out[i].code = codes[i / 2];
            out[i + 1] = ownAttribute[i / 2] ? ownPlaceholder : second;
        }
    }
    bump();
}

void BufferLine::writeNarrowRun(std::int64_t col, const std::int32_t* codes, std::int64_t n, const CharData& cell)
{
    clampRange(col, n);
    willOverwrite(col, col + n);
    CharData* out = data_ + col;
    const CharData each = cell; // a local, which the stores cannot change
    for (std::int64_t i = 0; i < n; ++i) {
        out[i] = each;
        out[i].code = codes[i];
    }
    bump();
}

void BufferLine::writeMixedRun(std::int64_t col, const std::int32_t* codes, const std::int8_t* widths, std::int64_t n,
    std::int64_t columns, const CharData& cell, const CharData& placeholder, const bool* ownAttribute)
{
    // Callers keep the cells inside the row; this only keeps memory safe.
    const std::int64_t room = col >= 0 && col <= dataSize_ ? dataSize_ - col : 0;
    if (columns > room) {
        columns = 0;
        std::int64_t fitting = 0;
        for (; fitting < n && columns + widths[fitting] <= room; ++fitting)
            columns += widths[fitting];
        n = fitting;
    }
    if (n <= 0)
        return;
    willOverwrite(col, col + columns);
    CharData* out = data_ + col;
    const CharData each = cell; // locals, which the stores cannot change
    const CharData second = placeholder;
    CharData ownPlaceholder = second;
    ownPlaceholder.attribute = each.attribute;
    // A continuation of the cell's own attribute that is the run's is no other continuation.
    if (!ownAttribute || ownPlaceholder == second) {
        for (std::int64_t i = 0; i < n; ++i) {
            *out = each;
            out->code = codes[i];
            out->width = widths[i];
            if (widths[i] == 2)
                *++out = second;
            ++out;
        }
    } else {
        for (std::int64_t i = 0; i < n; ++i) {
            *out = each;
            out->code = codes[i];
            out->width = widths[i];
            if (widths[i] == 2)
                *++out = ownAttribute[i] ? ownPlaceholder : second;
            ++out;
        }
    }
    bump();
}

void BufferLine::replaceStorage(std::int64_t cols)
{
    // A block of codes only, or one that holds the new width and not more than twice it, stays:
    // switching between two widths moves no cells. A row without a block gets one on its first
    // write.
    if (capacity_ == 0 || (cols <= capacity_ && capacity_ <= 2 * cols))
        return;
    const std::int64_t kept = std::min(cols, blankFrom_);
    if (packed_ || kept == 0) {
        // Packed text keeps only its codes, and a row with nothing written nothing.
        if (packed_ && kept < packedFrom())
            setPackedFrom(kept);
        keepCodesOnly(kept - (packed_ ? packedFrom() : 0));
        packed_ = packed_ && kept > 0;
        return;
    }
    CharData* cells = allocateCells(cols);
    std::uninitialized_copy_n(data_, kept, cells);
    releaseCells(data_);
    data_ = cells;
    capacity_ = codeRoom_ = cells ? cols : 0;
}

void BufferLine::resize(std::int64_t cols, const CharData& fillData)
{
    if (cols == dataSize_)
        return;
    if (cols > dataSize_) {
        // New cells join the blank tail when they are the same blank; else it is written out.
        if (blankFrom_ < dataSize_ && !sameCell(blank_, fillData))
            materialize();
        replaceStorage(cols);
        if (blankFrom_ == dataSize_)
            blank_ = fillData;
        dataSize_ = cols;
    } else {
        cols = std::max<std::int64_t>(cols, 0);
        replaceStorage(cols);
        blankFrom_ = std::min(blankFrom_, cols);
        clampPackedFrom();
        dataSize_ = cols;
        marksClampTo(cols);
    }
    bump();
}

void BufferLine::clear(const Attribute& attribute)
{
    blankTail(0, CharData(attribute));
    if (images())
        dropImages();
    ++recycleGeneration_;
    bump();
}

void BufferLine::dropImages()
{
    // Past a few images the room goes too: a row kept long need not hold what a stack of images asked for.
    constexpr std::size_t keptRoom = 4;
    if (images_->capacity() > keptRoom)
        images_.reset();
    else
        images_->clear();
}

void BufferLine::copyFrom(BufferLine& source, std::int64_t srcCol, std::int64_t dstCol, std::int64_t len)
{
    const bool sameRow = &source == this;
    const bool wholeRow = srcCol == 0 && dstCol == 0 && len >= dataSize_;
    len = std::clamp<std::int64_t>(len, 0, std::max<std::int64_t>(0, std::min(source.dataSize_ - srcCol, dataSize_ - dstCol)));
    if (srcCol < 0 || dstCol < 0)
        len = 0;
    source.materialize();
    if (!sameRow && len > 0)
        willOverwrite(dstCol, dstCol + len);
    const auto sourceGroup = source.hardContinuationGroup_;

    // std::copy / copy_backward pick the direction that overlapping ranges of one row need.
    if (sameRow && srcCol < dstCol)
        std::copy_backward(source.data_ + srcCol, source.data_ + srcCol + len, data_ + dstCol + len);
    else if (len > 0)
        std::copy(source.data_ + srcCol, source.data_ + srcCol + len, data_ + dstCol);

    const auto inRange = [](std::int64_t column, std::int64_t start, std::int64_t length) {
        return column >= start && column < start + length;
    };

    std::vector<SemanticMark> moved;
    for (const auto& mark : source.semanticMarks_) {
        if (inRange(mark.column, srcCol, len))
            moved.push_back(mark);
    }

    std::optional<Buffer::SemanticOrigin> origin;
    Buffer* buffer = nullptr;
    if (!moved.empty()) {
        buffer = owningBuffer();
        if (buffer)
            origin = buffer->rawSemanticOrigin();
    }

    const auto dropMarks = [&](BufferLine& row, std::int64_t start) {
        std::erase_if(row.semanticMarks_, [&](const SemanticMark& m) { return inRange(m.column, start, len); });
    };
    if (sameRow) {
        std::erase_if(semanticMarks_, [&](const SemanticMark& m) {
            return inRange(m.column, srcCol, len) || inRange(m.column, dstCol, len);
        });
    } else {
        if (!moved.empty())
            dropMarks(source, srcCol);
        dropMarks(*this, dstCol);
    }

    bool originMoved = false;
    for (const auto& mark : moved) {
        const SemanticMark placed{mark.kind, mark.column - srcCol + dstCol, mark.group};
        const bool isOrigin = origin && origin->line.get() == &source && origin->kind == mark.kind && origin->column == mark.column;
        auto existing = std::find_if(semanticMarks_.begin(), semanticMarks_.end(),
            [&](const SemanticMark& m) { return m.kind == mark.kind; });
        if (existing == semanticMarks_.end()) {
            semanticMarks_.push_back(placed);
            originMoved = originMoved || isOrigin;
            continue;
        }
        const bool existingIsOrigin = origin && origin->line.get() == this && origin->kind == existing->kind
            && origin->column == existing->column;
        if (isOrigin && !existingIsOrigin) {
            semanticMarks_.erase(existing);
            semanticMarks_.push_back(placed);
            originMoved = true;
        }
    }

    if (!moved.empty()) {
        std::stable_sort(semanticMarks_.begin(), semanticMarks_.end(),
            [](const SemanticMark& a, const SemanticMark& b) { return a.column < b.column; });
        if (!sameRow)
            source.bump();
        if (originMoved && !sameRow && buffer) {
            if (auto self = weak_from_this().lock())
                buffer->reassignSemanticOrigin(std::move(self));
        }
    }

    if (wholeRow) {
        hardContinuationGroup_ = sourceGroup;
        if (!sameRow && source.hardContinuationGroup_) {
            source.hardContinuationGroup_.reset();
            source.bump();
        }
    }
    bump();
}

inline void BufferLine::swapBlocks(BufferLine& other)
{
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    std::swap(codeRoom_, other.codeRoom_);
    std::swap(blankFrom_, other.blankFrom_);
    std::swap(blank_, other.blank_);
    // The packed cell means something only while its row is packed.
    if (packed_ || other.packed_) {
        std::swap(packed_, other.packed_);
        std::swap(packedCell_, other.packedCell_);
    }
}

bool BufferLine::rotateBlocksBetween(BufferLine* const* rows, std::int64_t height, std::int64_t n, bool up, const MarginBand& band)
{
    if (!band.tradesBlocks || n <= 0 || n >= height || rows[0]->dataSize_ != band.cols)
        return false;
    const BufferLine& first = *rows[0];
    if (!first.holdsCellsAs(first, band.left))
        return false;
    // The rest of holdsCellsAs, against the first row's fields read once: every row holds its
    // cells written out to the same column.
    const std::int64_t held = first.blankFrom_;
    const CharData blank = first.blank_;
    for (std::int64_t at = 1; at < height; ++at) {
        const BufferLine& line = *rows[at];
        if (line.blankFrom_ != held || line.packed_ || line.dataSize_ != band.cols || !line.semanticMarks_.empty()
            || !sameFieldBytes(line.blank_, blank))
            return false;
    }
    // Row `at` takes the block of row `at + shift`, around the region: the rows vacated take the
    // blocks of the rows that moved. Each row's cells outside the margins go to the block it
    // takes, so those cells flow from the block of row `at` to that of row `at + shift`.
    const std::int64_t shift = up ? n : height - n;
    const std::int64_t leftCells = std::min(band.left, held);
    const std::int64_t rightFrom = band.right + 1;
    const std::int64_t rightCells = std::max<std::int64_t>(held - rightFrom, 0);
    std::array<CharData, 16> near;
    std::vector<CharData> far;
    CharData* saved = near.data();
    if (leftCells + rightCells > std::int64_t(near.size())) {
        far.resize(std::size_t(leftCells + rightCells));
        saved = far.data();
    }
    // The cells outside the margins of `from` into `to`, whose right part starts at `toRight`.
    const auto copyOutside = [=](const CharData* from, std::int64_t fromRight, CharData* to, std::int64_t toRight) {
        for (std::int64_t col = 0; col < leftCells; ++col)
            to[col] = from[col];
        for (std::int64_t col = 0; col < rightCells; ++col)
            to[toRight + col] = from[fromRight + col];
    };
    const std::int64_t cycles = std::gcd(height, shift);
    for (std::int64_t start = 0; start < cycles; ++start) {
        // Along the cycle, backwards, each block takes the outside cells of the block `shift` rows before it.
        copyOutside(rows[start]->data_, rightFrom, saved, leftCells);
        for (std::int64_t at = start;;) {
            std::int64_t source = at - shift;
            if (source < 0)
                source += height;
            if (source == start) {
                copyOutside(saved, leftCells, rows[at]->data_, rightFrom);
                break;
            }
            copyOutside(rows[source]->data_, rightFrom, rows[at]->data_, rightFrom);
            at = source;
        }
        // Then forwards, each row takes the block of the row `shift` rows after it.
        BufferLine& opening = *rows[start];
        CharData* const openingData = opening.data_;
        const std::int64_t openingCapacity = opening.capacity_;
        const std::int64_t openingCodeRoom = opening.codeRoom_;
        for (std::int64_t at = start;;) {
            BufferLine& line = *rows[at];
            std::int64_t next = at + shift;
            if (next >= height)
                next -= height;
            line.bump();
            if (next == start) {
                line.data_ = openingData;
                line.capacity_ = openingCapacity;
                line.codeRoom_ = openingCodeRoom;
                break;
            }
            const BufferLine& giver = *rows[next];
            line.data_ = giver.data_;
            line.capacity_ = giver.capacity_;
            line.codeRoom_ = giver.codeRoom_;
            at = next;
        }
    }
    return true;
}

bool BufferLine::holdsOutsideAs(const BufferLine& other, std::int64_t left, std::int64_t right) const
{
    const auto [low, high] = std::minmax(blankFrom_, other.blankFrom_);
    return packed_ == other.packed_ && (!packed_ || (sameButCode(packedCell_, other.packedCell_) && packedFrom() == other.packedFrom()))
        && sameCell(blank_, other.blank_)
        && high <= dataSize_ && (low == high || (low >= left && high <= right + 1));
}

void BufferLine::takeCellsBetweenElsewhere(BufferLine& source, std::int64_t left, std::int64_t right)
{
    const std::int64_t outside = left + (dataSize_ - 1 - right);
    const std::int64_t inside = right - left + 1;
    // Marks and a whole row's continuation group move as copyFrom moves them.
    if (&source == this || source.dataSize_ != dataSize_ || left < 0 || right >= dataSize_ || outside == 0 || outside >= inside
        || !semanticMarks_.empty() || !source.semanticMarks_.empty()) {
        copyFrom(source, left, left, inside);
        return;
    }
    if (holdsOutsideAs(source, left, right))
        return tradeBlocks(source, left, right);
    swapBlocks(source);
    // Cells both rows hold written out trade places as they stand, a run at a time.
    const std::int64_t bothWritten = packed_ || source.packed_ ? 0 : std::min(blankFrom_, source.blankFrom_);
    std::swap_ranges(data_, data_ + std::min(left, bothWritten), source.data_);
    if (right + 1 < bothWritten)
        std::swap_ranges(data_ + right + 1, data_ + bothWritten, source.data_ + right + 1);
    // Columns where both rows read as the same blank tail need nothing given back.
    const std::int64_t sameFrom = sameCell(blank_, source.blank_) ? std::max(blankFrom_, source.blankFrom_) : dataSize_;
    const auto giveBack = [&](std::int64_t col) {
        const CharData mine = source[col];
        const CharData theirs = (*this)[col];
        if (sameCell(mine, theirs))
            return;
        set(col, mine);
        source.set(col, theirs);
    };
    for (std::int64_t col = bothWritten; col < std::min(left, sameFrom); ++col)
        giveBack(col);
    for (std::int64_t col = std::max(right + 1, bothWritten); col < std::min(dataSize_, sameFrom); ++col)
        giveBack(col);
    source.bump();
    bump();
}

std::string BufferLine::translateToString(bool trimRight, std::int64_t startCol, std::int64_t endCol,
    bool skipNullCellsFollowingWide, const CharacterProvider& characterProvider) const
{
    std::int64_t end = endCol == -1 ? dataSize_ : std::min(endCol, dataSize_);
    startCol = std::max<std::int64_t>(startCol, 0);
    if (trimRight)
        end = std::max(startCol, std::min(end, getTrimmedLength()));
    const std::int64_t last = std::max(end, startCol) - 1;
    // Read cell by cell: a row never written stays without a block.
    const BufferLine& cells = *this;

    std::string out;
    const auto append = [&](const CharData& cell) {
        if (characterProvider) {
            if (auto text = characterProvider(cell)) {
                out += *text;
                return;
            }
        }
        if (isValidScalar(cell.code))
            utf8::append(out, char32_t(cell.code));
        else
            out += ' ';
    };

    for (std::int64_t col = startCol; col <= last; ++col) {
        const CharData& cell = cells[col];
        if (skipNullCellsFollowingWide) {
            if (col > 0 && cell.code == 0 && cells[col - 1].width == 2)
                continue;
            append(cell);
            if (cell.width == 2 && col + 1 <= last && cells[col + 1].code == 0)
                ++col;
            continue;
        }
        append(cell);
    }
    return out;
}

void BufferLine::setSemanticMark(SemanticPromptKind kind, std::int64_t column, std::uint64_t group)
{
    std::erase_if(semanticMarks_, [&](const SemanticMark& m) { return m.kind == kind; });
    semanticMarks_.push_back({kind, column, group});
    std::stable_sort(semanticMarks_.begin(), semanticMarks_.end(),
        [](const SemanticMark& a, const SemanticMark& b) { return a.column < b.column; });
    bump();
}

void BufferLine::countWatchedChange()
{
    watched_ = false;
    changesOfWatchedRows_.fetch_add(1, std::memory_order_relaxed);
}

void BufferLine::renewChangedRow(BidiPresentationState bidi)
{
    recycle(CharData::defaultAttr);
    renderMode_ = RenderLineMode::single;
    bidiState_ = bidi;
    renewedGeneration_ = generation_;
}

void BufferLine::destroySemanticState()
{
    semanticMarks_.clear();
    hardContinuationGroup_.reset();
    bump();
}

void BufferLine::setSemanticHardContinuationGroup(std::optional<std::uint64_t> group)
{
    if (group == hardContinuationGroup_)
        return;
    hardContinuationGroup_ = group;
    bump();
}

Buffer* BufferLine::owningBuffer() const
{
    if (auto handle = owningBuffer_.lock())
        return *handle;
    return nullptr;
}

void BufferLine::setOwningBuffer(Buffer* buffer)
{
    if (buffer)
        owningBuffer_ = buffer->liveness();
    else
        owningBuffer_.reset();
}

void BufferLine::setImages(std::optional<std::vector<TerminalImagePtr>> images)
{
    if (images && !images->empty())
        images_ = std::make_unique<std::vector<TerminalImagePtr>>(std::move(*images));
    else if (this->images())
        dropImages();
    bump();
}

void BufferLine::attach(TerminalImagePtr image)
{
    if (!images_)
        images_ = std::make_unique<std::vector<TerminalImagePtr>>();
    images_->push_back(std::move(image));
    bump();
}

void BufferLine::replaceOldestImage(TerminalImagePtr image)
{
    std::rotate(images_->begin(), images_->begin() + 1, images_->end());
    images_->back() = std::move(image);
    bump();
}

void BufferLine::marksShift(std::int64_t from, std::int64_t by, std::int64_t rightMargin)
{
    if (by == 0 || semanticMarks_.empty())
        return;
    for (auto& mark : semanticMarks_) {
        if (mark.column >= from && mark.column <= rightMargin)
            mark.column = std::min(std::max(mark.column + by, from), rightMargin);
    }
    bump();
}

void BufferLine::marksClampTo(std::int64_t width)
{
    if (semanticMarks_.empty())
        return;
    if (width <= 0) {
        semanticMarks_.clear();
        return;
    }
    for (auto& mark : semanticMarks_)
        mark.column = std::min(std::max<std::int64_t>(mark.column, 0), width - 1);
}

} // namespace tervex
