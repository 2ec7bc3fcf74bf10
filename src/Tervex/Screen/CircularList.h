#pragma once

#include <Tervex/Screen/BufferLine.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tervex {

// Stops the program on a broken precondition of the engine's own structures.
[[noreturn]] void programmingError(const char* message);

// A ring of plain values: logical index 0 is the oldest; slots are filled lazily by `makeEmpty`.
template <typename T>
class CircularList {
public:
    explicit CircularList(std::int64_t maxLength)
        : array_(std::size_t(maxLength))
        , maxLength_(maxLength)
    {
    }

    std::function<T(std::int64_t)> makeEmpty;

    std::int64_t count() const { return count_; }
    std::int64_t maxLength() const { return maxLength_; }

    const T& operator[](std::int64_t index)
    {
        auto& slot = array_[cyclicIndex(index)];
        if (!slot) {
            if (!makeEmpty)
                programmingError("makeEmpty closure must be configured for CircularList when slot is nil");
            slot = makeEmpty(cyclicIndex(index));
        }
        return *slot;
    }

    void push(T value)
    {
        array_[cyclicIndex(count_)] = std::move(value);
        if (count_ == maxLength_) {
            if (++startIndex_ == maxLength_)
                startIndex_ = 0;
        } else {
            ++count_;
        }
    }

private:
    std::size_t cyclicIndex(std::int64_t index) const { return std::size_t((index + startIndex_) % maxLength_); }

    std::vector<std::optional<T>> array_;
    std::int64_t startIndex_ = 0;
    std::int64_t count_ = 0;
    std::int64_t maxLength_ = 0;
};

// The rows of one buffer: scrollback then screen, in a slot array of fixed capacity whose start
// moves as the oldest row is dropped or recycled, so a full ring scrolls without moving rows or
// allocating. Rows are created on first read by `makeEmpty`.
class CircularBufferLineList {
public:
    explicit CircularBufferLineList(std::int64_t maxLength);

    std::function<BufferLinePtr(std::int64_t storageIndex)> makeEmpty;
    std::function<void(bool hadImages)> onLineRecycled;
    // Told whether the pushed row has images and whether a row dropped to make room had them.
    std::function<void(bool hasImages, bool droppedHadImages)> onLinePushed;
    std::function<void(BufferLine&)> onLineAttached;
    // Told how many of the rows that a splice pushed off the top of a full ring had images.
    std::function<void(std::int64_t withImages)> onLinesDropped;

    std::int64_t count() const { return count_; }
    void setCount(std::int64_t value);
    bool isEmpty() const { return count_ == 0; }
    bool isFull() const { return count_ == maxLength_; }
    std::int64_t maxLength() const { return maxLength_; }
    void setMaxLength(std::int64_t value);

    const std::vector<BufferLinePtr>& getArray() const { return array_; }
    std::int64_t getStartIndex() const { return startIndex_; }
    std::int64_t debugGetCyclicIndex(std::int64_t index) const { return std::int64_t(cyclicIndex(index)); }

    // Changes whenever a slot is stored into or the start moves (every call below that changes
    // the ring), so that rows found through it may be kept until then.
    std::uint64_t layoutStamp() const { return layoutStamp_; }
    // Tells this ring from every other made in the process, as an address used again does not.
    std::uint64_t serial() const { return serial_; }

    [[gnu::always_inline]] BufferLine& operator[](std::int64_t index) { return *lineAt(index); }
    // The shared row at an index, created on first read.
    [[gnu::always_inline]] const BufferLinePtr& lineAt(std::int64_t index)
    {
        const std::size_t s = cyclicIndex(index);
        const BufferLinePtr& line = array_[s];
        return line ? line : createLine(s);
    }
    void set(std::int64_t index, BufferLinePtr line);
    // The row at an index, or null while its slot was never read (a blank row made on the first
    // read); a filled row's mark is made into its row. The row a few indexes on is asked for from
    // memory, for walks over a long history.
    BufferLine* heldRow(std::int64_t index)
    {
        const std::size_t s = cyclicIndex(index);
        prefetchRowAfter(s);
        const BufferLinePtr& line = array_[s];
        return line || !isFilledMark(line) ? line.get() : createLine(s).get();
    }

    // The row an index reads as, without making one: a filled row's mark answers the row it
    // stands for, a slot never read null.
    const BufferLine* readRow(std::int64_t index) const
    {
        return rowOf(array_[cyclicIndex(index)]);
    }

    // The slot value standing for a row of `cols` cells reading as `cell` throughout, wrapped and
    // with `bidi`, as long as no one reads it: a slot holding it is made into a copy of that row
    // on its first read, so that rows repeated past the screen cost no memory of their own.
    // Calls for the same row answer the same value.
    static BufferLinePtr filledMark(std::int64_t cols, const CharData& cell, BidiPresentationState bidi);
    // The row that `slot`, a value from filledMark, stands for; null for any other value.
    static const BufferLine* filledRowOf(const BufferLinePtr& slot);
    // The row a slot value reads as without making one: its row, the row its mark stands for, or
    // null for a slot never read.
    static const BufferLine* rowOf(const BufferLinePtr& slot) { return slot ? slot.get() : filledRowOf(slot); }
    // The images a slot holds: its row's, the one of a mark from markImage, or for a mark from
    // markImageRow a stripe that answers for the row's: its run's first, alike in all but the row.
    static std::span<const TerminalImagePtr> imagesOf(const BufferLinePtr& slot)
    {
        if (slot) {
            const auto* images = slot->images();
            return images ? std::span<const TerminalImagePtr>(*images) : std::span<const TerminalImagePtr>();
        }
        return slot.use_count() > 0 ? markedImages(slot) : std::span<const TerminalImagePtr>();
    }
    // A slot never read at `index` takes a mark standing for the blank row `makeEmpty` makes,
    // `cols` wide with `bidi`, holding `image`: made into that row on its first read, so that a
    // stripe of a tall image costs no row of its own. Any other slot is left as it is: false.
    bool markImage(std::int64_t index, TerminalImagePtr image, std::int64_t cols, BidiPresentationState bidi);
    // As markImage, for the stripe of row `row` of `run`, which is asked for only on the first read.
    bool markImageRow(std::int64_t index, const TerminalImageRunPtr& run, std::int64_t row, std::int64_t cols, BidiPresentationState bidi);
    // As push, for a mark from filledMark; a ring that is not full only.
    void pushFilled(const BufferLinePtr& mark);
    // As recycle; a slot that held no row then holds `mark`, a value from filledMark, and null is
    // answered.
    BufferLine* recycleFilled(const CharData& blank, const BufferLinePtr& mark);
    // Every marked slot becomes one never read, a blank row made on the first read.
    void blankFilledRows();

    // Calls `visit` with each row from `first` to `last` - 1 made so far, in order: a walk over
    // the screen's few rows, which are in the cache. `visit` must not change the ring's slots.
    template <typename Visit>
    void forEachMadeRow(std::int64_t first, std::int64_t last, Visit&& visit)
    {
        const BufferLinePtr* storage = array_.data();
        const std::size_t size = array_.size();
        std::size_t s = cyclicIndex(first);
        for (std::int64_t i = first; i < last; ++i) {
            if (BufferLine* line = storage[s].get())
                visit(*line);
            s = s + 1 == size ? 0 : s + 1;
        }
    }

    // Calls `visit` with each row from `first` to `last` - 1 and its index, in order, each made
    // on its first read as lineAt makes it; `visit` may store another row in the slot it is given,
    // and must not change the ring's capacity.
    template <typename Visit>
    void forEachRow(std::int64_t first, std::int64_t last, Visit&& visit)
    {
        // Read once, and a run of storage at a time: the walk over a screen that did not change
        // is a few loads a row.
        const BufferLinePtr* storage = array_.data();
        const auto size = std::int64_t(array_.size());
        std::int64_t s = std::int64_t(cyclicIndex(first));
        for (std::int64_t i = first; i < last; s = 0) {
            for (const std::int64_t end = i + std::min(last - i, size - s); i < end; ++i, ++s) {
                const BufferLinePtr& line = storage[s];
                visit(line ? line : createLine(std::size_t(s)), i);
            }
        }
    }

    void push(BufferLinePtr line);
    // Adds a row as `makeEmpty` makes it, made on its first read; a ring that is not full only.
    void pushEmpty();
    // Inline: every line feed of a full screen comes here. Answers the row, now the bottom one
    // with every cell reading as `blank`; a slot without a row gets one.
    [[gnu::always_inline]] BufferLine* recycle(const Attribute& clearAttribute) { return recycle(CharData(clearAttribute)); }
    [[gnu::always_inline]] BufferLine* recycle(const CharData& blank)
    {
        const std::size_t s = takeOldestSlot();
        BufferLine* line = recycleRowAt(s, blank);
        return line ? line : makeRecycledRow(s, blank);
    }
    // As recycle, but a slot holding a mark from markImage comes back never read, as the blank
    // row `makeEmpty` makes, and null is answered.
    BufferLine* recycleUnlessMarked(const CharData& blank);
    BufferLinePtr pop();
    void splice(std::int64_t start, std::int64_t deleteCount, const std::vector<BufferLinePtr>& items,
        const std::function<void(std::int64_t)>& change);
    void trimStart(std::int64_t count);
    // Keeps the `count` rows from `start` as the only rows, at the front; the others go.
    void keepOnly(std::int64_t start, std::int64_t count);
    bool shiftElements(std::int64_t start, std::int64_t count, std::int64_t offset);
    // Moves the rows `first` to `last` one place up (towards `first`) or down; the row pushed
    // out of that end comes back at the other. Only the row handles move.
    void rotate(std::int64_t first, std::int64_t last, bool up);

    // Rows a splice looked at to count the image rows it pushed off the top; that work stays
    // with the rows pushed off, whatever the ring holds.
    std::int64_t droppedRowsExamined() const { return droppedRowsExamined_; }

private:
    // Read for every print and cursor move: a division only when the start has run far ahead.
    [[gnu::always_inline]] std::size_t cyclicIndex(std::int64_t index) const
    {
        const std::int64_t at = index + startIndex_;
        const std::int64_t size = std::int64_t(array_.size());
        // Unsigned, so that one comparison also refuses a negative index.
        if (std::uint64_t(at) < std::uint64_t(size))
            return std::size_t(at);
        if (std::uint64_t(at - size) < std::uint64_t(size))
            return std::size_t(at - size);
        return std::size_t(at % size);
    }
    BufferLinePtr& slot(std::int64_t index) { return array_[cyclicIndex(index)]; }
    // The rows a full ring recycles are its oldest, long out of the cache: the one a few scrolls
    // after storage slot `s` is asked for now, so that a flood of new rows does not wait on each.
    void prefetchRowAfter(std::size_t s) const
    {
        constexpr std::size_t distance = 8;
        const std::size_t ahead = s + distance < array_.size() ? s + distance : (s + distance) % array_.size();
        if (const BufferLine* row = array_[ahead].get()) {
            for (std::size_t at = 0; at < sizeof(BufferLine); at += 64)
                __builtin_prefetch(reinterpret_cast<const char*>(row) + at, 1);
        }
    }
    const BufferLinePtr& createLine(std::size_t storageIndex);
    // The oldest slot, which a scroll of the full ring makes its bottom one: the start moves past it.
    [[gnu::always_inline]] std::size_t takeOldestSlot()
    {
        if (count_ != maxLength_)
            programmingError("can only recycle when the buffer is full");
        ++layoutStamp_;
        const std::size_t s = cyclicIndex(count_);
        // A division only when the start has run past the end (splices move it without one).
        startIndex_ = startIndex_ + 1 < maxLength_ ? startIndex_ + 1 : (startIndex_ + 1) % maxLength_;
        prefetchRowAfter(s);
        return s;
    }
    // Recycles the row in slot `s`, if it holds one, to read as `blank`, and answers it; a slot
    // without a row is told to onLineRecycled by the caller, which answers what it comes back as.
    [[gnu::always_inline]] BufferLine* recycleRowAt(std::size_t s, const CharData& blank)
    {
        BufferLine* line = array_[s].get();
        if (!line)
            return nullptr;
        const bool hadImages = line->images();
        line->recycle(blank);
        if (onLineRecycled)
            onLineRecycled(hadImages);
        return line;
    }
    bool isNeverRead(std::int64_t index);
    void setMark(std::int64_t index, BufferLinePtr mark);
    // Tells onLineRecycled of slot `s` while it holds no row.
    void recycledWithoutRow(std::size_t s);
    // Out of line: a slot without a row (never read, or a filled row's mark) gets the factory's row,
    // recycled to read as `blank`, which need not be the factory's.
    BufferLine* makeRecycledRow(std::size_t s, const CharData& blank);
    static std::span<const TerminalImagePtr> markedImages(const BufferLinePtr& slot);
    // A slot holding no row but a filled row's mark (which owns without pointing).
    static bool isFilledMark(const BufferLinePtr& slot) { return !slot && slot.use_count() > 0; }
    // Widens the slots that may hold a row to take in the held rows, or one storage slot: a
    // ring of a large scrollback that holds few rows is cleared in the time of those rows.
    void noteHeldRows() { noteSlotsUpTo(startIndex_ + count_); }
    void noteSlotsUpTo(std::int64_t end) { filledSlots_ = std::max(filledSlots_, std::min(end, std::int64_t(array_.size()))); }

    std::vector<BufferLinePtr> array_;
    std::int64_t startIndex_ = 0;
    std::int64_t count_ = 0;
    std::int64_t maxLength_ = 0;
    std::int64_t droppedRowsExamined_ = 0;
    std::uint64_t layoutStamp_ = 0;
    static inline std::atomic<std::uint64_t> ringsMade_{0};
    const std::uint64_t serial_ = ringsMade_.fetch_add(1, std::memory_order_relaxed) + 1;
    // Storage slots from 0 to here may hold rows; past it every slot is empty.
    std::int64_t filledSlots_ = 0;
    // False while no slot can hold a mark: none was stored since the last blankFilledRows.
    bool mayHoldMarks_ = false;
};

} // namespace tervex
