#include <Tervex/Screen/CircularList.h>
#include <Tervex/Support/DiagnosticLog.h>

#include <algorithm>
#include <iostream>
#include <string>

namespace tervex {

void programmingError(const char* message)
{
    std::fprintf(stderr, "Tervex: %s\n", message);
    std::abort();
}

CircularBufferLineList::CircularBufferLineList(std::int64_t maxLength)
    : array_(std::size_t(maxLength))
    , maxLength_(maxLength)
{
}

void CircularBufferLineList::setCount(std::int64_t value)
{
    ++layoutStamp_;
    if (value > maxLength_)
        programmingError("count can not be larger than the capacity of the ring");
    count_ = value;
    noteHeldRows();
}

void CircularBufferLineList::setMaxLength(std::int64_t value)
{
    ++layoutStamp_;
    if (value == maxLength_)
        return;
    std::vector<BufferLinePtr> storage(static_cast<std::size_t>(value));
    const std::int64_t kept = std::min<std::int64_t>(value, std::int64_t(array_.size()));
    for (std::int64_t i = 0; i < kept; ++i)
        storage[std::size_t(i)] = std::move(slot(i));
    array_ = std::move(storage);
    startIndex_ = 0;
    maxLength_ = value;
    filledSlots_ = kept;
}

namespace {

// The owner of a filled row's mark: a mark points at no row, and its row is found through here,
// with the image a mark from markImage adds to it.
struct FilledRow {
    BufferLinePtr row;
    TerminalImagePtr image;
    void operator()(BufferLine*) const { }
};

// What the marks of one run's rows share: the run, the stripe answering for theirs, and the
// blank row they stand for.
struct MarkedRun {
    TerminalImageRunPtr run;
    TerminalImagePtr standIn;
    BufferLinePtr row;
};

// The owner of a mark from markImageRow: its row is the run's blank row with the stripe of
// `index`, made on the first read.
struct RunRow {
    std::shared_ptr<const MarkedRun> run;
    std::int64_t index;
    void operator()(BufferLine*) const { }
};

// The last mark filledMark made, answered again for the same row, so that the rows of one repeat
// after another share it. A mark holds nothing of a ring's own: the rings of a thread share it.
thread_local BufferLinePtr lastFilledMark;
// The blank row the last image mark stands for, shared the same way.
thread_local BufferLinePtr lastBlankRow;
// The rows of the last run marked share it; held weakly, so that a run's picture goes with
// its last row.
thread_local std::weak_ptr<const MarkedRun> lastMarkedRun;

const BufferLinePtr& blankRow(std::int64_t cols, BidiPresentationState bidi)
{
    const BufferLine* row = lastBlankRow.get();
    if (!row || row->count() != cols || !(row->bidiState() == bidi))
        lastBlankRow = std::make_shared<BufferLine>(cols, CharData(CharData::defaultAttr), false, bidi);
    return lastBlankRow;
}

std::shared_ptr<const MarkedRun> markedRun(const TerminalImageRunPtr& run, std::int64_t cols, BidiPresentationState bidi)
{
    const BufferLinePtr& row = blankRow(cols, bidi);
    std::shared_ptr<const MarkedRun> last = lastMarkedRun.lock();
    if (!last || last->run != run || last->row != row) {
        last = std::make_shared<const MarkedRun>(MarkedRun{run, run->stripe(0), row});
        lastMarkedRun = last;
    }
    return last;
}

// The image a marked row is made with: a mark's own, or the stripe of its run's row.
TerminalImagePtr imageOfMark(const BufferLinePtr& slot)
{
    if (const FilledRow* owner = std::get_deleter<FilledRow>(slot))
        return owner->image;
    if (const RunRow* owner = std::get_deleter<RunRow>(slot))
        return owner->run->run->stripe(owner->index);
    return nullptr;
}

} // namespace

BufferLinePtr CircularBufferLineList::filledMark(std::int64_t cols, const CharData& cell, BidiPresentationState bidi)
{
    const BufferLine* row = filledRowOf(lastFilledMark);
    if (!row || row->count() != cols || !(row->blankTailStart() == 0 && (*row)[0] == cell) || !(row->bidiState() == bidi))
        lastFilledMark = BufferLinePtr(nullptr, FilledRow{std::make_shared<BufferLine>(cols, cell, true, bidi), nullptr});
    return lastFilledMark;
}

const BufferLine* CircularBufferLineList::filledRowOf(const BufferLinePtr& slot)
{
    if (slot || slot.use_count() == 0)
        return nullptr;
    if (const FilledRow* owner = std::get_deleter<FilledRow>(slot))
        return owner->row.get();
    const RunRow* owner = std::get_deleter<RunRow>(slot);
    return owner ? owner->run->row.get() : nullptr;
}

std::span<const TerminalImagePtr> CircularBufferLineList::markedImages(const BufferLinePtr& slot)
{
    if (const FilledRow* owner = std::get_deleter<FilledRow>(slot))
        return owner->image ? std::span<const TerminalImagePtr>(&owner->image, 1) : std::span<const TerminalImagePtr>();
    const RunRow* owner = std::get_deleter<RunRow>(slot);
    return owner ? std::span<const TerminalImagePtr>(&owner->run->standIn, 1) : std::span<const TerminalImagePtr>();
}

void CircularBufferLineList::recycledWithoutRow(std::size_t s)
{
    if (onLineRecycled)
        onLineRecycled(!markedImages(array_[s]).empty());
}

bool CircularBufferLineList::markImage(std::int64_t index, TerminalImagePtr image, std::int64_t cols, BidiPresentationState bidi)
{
    if (!isNeverRead(index))
        return false;
    setMark(index, BufferLinePtr(nullptr, FilledRow{blankRow(cols, bidi), std::move(image)}));
    return true;
}

bool CircularBufferLineList::markImageRow(std::int64_t index, const TerminalImageRunPtr& run, std::int64_t row, std::int64_t cols,
    BidiPresentationState bidi)
{
    if (!isNeverRead(index))
        return false;
    setMark(index, BufferLinePtr(nullptr, RunRow{markedRun(run, cols, bidi), row}));
    return true;
}

bool CircularBufferLineList::isNeverRead(std::int64_t index)
{
    const BufferLinePtr& held = slot(index);
    return !held && held.use_count() == 0;
}

void CircularBufferLineList::setMark(std::int64_t index, BufferLinePtr mark)
{
    ++layoutStamp_;
    mayHoldMarks_ = true;
    slot(index) = std::move(mark);
    noteSlotsUpTo(std::int64_t(cyclicIndex(index)) + 1);
}

BufferLine* CircularBufferLineList::recycleUnlessMarked(const CharData& blank)
{
    const std::size_t s = takeOldestSlot();
    if (BufferLine* line = recycleRowAt(s, blank))
        return line;
    if (markedImages(array_[s]).empty())
        return makeRecycledRow(s, blank);
    recycledWithoutRow(s);
    array_[s].reset();
    return nullptr;
}

void CircularBufferLineList::pushFilled(const BufferLinePtr& mark)
{
    pushEmpty();
    slot(count_ - 1) = mark;
    mayHoldMarks_ = true;
}

BufferLine* CircularBufferLineList::recycleFilled(const CharData& blank, const BufferLinePtr& mark)
{
    const std::size_t s = takeOldestSlot();
    BufferLine* line = recycleRowAt(s, blank);
    if (line)
        return line;
    // A slot that holds the same mark already keeps it, without a change of its owner's count
    // (such a mark holds no image).
    BufferLinePtr& held = array_[s];
    if (!held.owner_before(mark) && !mark.owner_before(held)) {
        if (onLineRecycled)
            onLineRecycled(false);
        return nullptr;
    }
    recycledWithoutRow(s);
    held = mark;
    mayHoldMarks_ = true;
    return nullptr;
}

BufferLine* CircularBufferLineList::makeRecycledRow(std::size_t s, const CharData& blank)
{
    recycledWithoutRow(s);
    array_[s].reset();
    BufferLine* line = createLine(s).get();
    line->recycle(blank);
    return line;
}

void CircularBufferLineList::blankFilledRows()
{
    if (!mayHoldMarks_)
        return;
    mayHoldMarks_ = false;
    std::for_each(array_.begin(), array_.begin() + filledSlots_, [](BufferLinePtr& line) {
        if (isFilledMark(line))
            line.reset();
    });
}

const BufferLinePtr& CircularBufferLineList::createLine(std::size_t storageIndex)
{
    auto& line = array_[storageIndex];
    if (const BufferLine* filled = filledRowOf(line)) {
        // The slot may hold the mark's last owner: the row it stands for must outlive the copy.
        const BufferLinePtr mark = std::move(line);
        line = std::make_shared<BufferLine>(*filled);
        TerminalImagePtr image = imageOfMark(mark);
        // A change after the making, as the rows scrolled in whole have had since they came in;
        // an image's row was made blank and then given the image.
        if (!image)
            line->setIsWrapped(filled->isWrapped());
        if (onLineAttached)
            onLineAttached(*line);
        if (image)
            line->attach(std::move(image));
        return line;
    }
    if (!makeEmpty)
        programmingError("makeEmpty closure must be configured for CircularBufferLineList when slot is nil");
    line = makeEmpty(std::int64_t(storageIndex));
    noteSlotsUpTo(std::int64_t(storageIndex) + 1);
    return line;
}

void CircularBufferLineList::set(std::int64_t index, BufferLinePtr line)
{
    ++layoutStamp_;
    const std::size_t s = cyclicIndex(index);
    auto& target = array_[s];
    target = std::move(line);
    noteSlotsUpTo(std::int64_t(s) + 1);
    if (onLineAttached)
        onLineAttached(*target);
}

void CircularBufferLineList::push(BufferLinePtr line)
{
    ++layoutStamp_;
    if (onLineAttached)
        onLineAttached(*line);
    const bool hasImages = line->images() != nullptr;
    auto& target = slot(count_);
    bool droppedHadImages = false;
    if (count_ == std::int64_t(array_.size())) {
        droppedHadImages = !imagesOf(target).empty();
        target = std::move(line);
        if (++startIndex_ == std::int64_t(array_.size()))
            startIndex_ = 0;
    } else {
        target = std::move(line);
        ++count_;
        noteHeldRows();
    }
    if (onLinePushed)
        onLinePushed(hasImages, droppedHadImages);
}

void CircularBufferLineList::pushEmpty()
{
    ++layoutStamp_;
    if (count_ == std::int64_t(array_.size()))
        programmingError("can only push an empty row when the buffer is not full");
    slot(count_).reset();
    ++count_;
    noteHeldRows();
    if (onLinePushed)
        onLinePushed(false, false);
}

void CircularBufferLineList::keepOnly(std::int64_t start, std::int64_t count)
{
    ++layoutStamp_;
    if (start < 0 || count < 0 || start + count > count_)
        programmingError("the rows to keep are not all in the ring");
    if (startIndex_ == 0 && start == 0) {
        // Already at the front, as after an earlier call: only the slots past them are let go.
        std::for_each(array_.begin() + std::min(count, filledSlots_), array_.begin() + filledSlots_, [](BufferLinePtr& line) { line.reset(); });
        count_ = count;
        filledSlots_ = count;
        return;
    }
    std::vector<BufferLinePtr> kept;
    kept.reserve(std::size_t(count));
    for (std::int64_t i = 0; i < count; ++i)
        kept.push_back(std::move(slot(start + i)));
    // Slots past the count may still hold rows, which would come back on a later read.
    std::for_each(array_.begin(), array_.begin() + filledSlots_, [](BufferLinePtr& line) { line.reset(); });
    std::move(kept.begin(), kept.end(), array_.begin());
    startIndex_ = 0;
    count_ = count;
    filledSlots_ = count;
}

BufferLinePtr CircularBufferLineList::pop()
{
    ++layoutStamp_;
    if (count_ == 0)
        programmingError("pop from an empty ring");
    BufferLinePtr line = slot(count_ - 1);
    --count_;
    return line;
}

void CircularBufferLineList::splice(std::int64_t start, std::int64_t deleteCount, const std::vector<BufferLinePtr>& items,
    const std::function<void(std::int64_t)>& change)
{
    ++layoutStamp_;
    const auto report = [&](std::int64_t index) {
        if (change)
            change(index);
    };
    if (deleteCount > 0) {
        for (std::int64_t i = start; i < count_ - deleteCount; ++i) {
            slot(i) = slot(i + deleteCount);
            report(i);
        }
        count_ -= deleteCount;
    }
    const std::int64_t n = std::int64_t(items.size());
    const std::int64_t length = std::int64_t(array_.size());
    const std::int64_t overflow = count_ + n - length;
    if (overflow > 0 && onLinesDropped) {
        // The rows pushed off the top are the oldest of the new order; the new items themselves
        // were never counted as held. Only those first positions are looked at, not the ring.
        std::int64_t withImages = 0;
        for (std::int64_t position = 0; position < std::min(overflow, count_ + n); ++position) {
            if (position >= start && position < start + n)
                continue;
            const std::int64_t i = position < start ? position : position - n;
            ++droppedRowsExamined_;
            if (!imagesOf(slot(i)).empty())
                ++withImages;
        }
        if (withImages > 0)
            onLinesDropped(withImages);
    }
    if (overflow > start) {
        // Moving rows one by one would overwrite rows still to be moved: lay the new order out
        // aside and keep its newest rows.
        std::vector<BufferLinePtr> order;
        order.reserve(std::size_t(count_ + n));
        for (std::int64_t i = 0; i < start; ++i)
            order.push_back(slot(i));
        for (const auto& item : items) {
            if (onLineAttached)
                onLineAttached(*item);
            order.push_back(item);
        }
        for (std::int64_t i = start; i < count_; ++i)
            order.push_back(slot(i));
        for (std::int64_t i = 0; i < length; ++i) {
            slot(i) = order[std::size_t(overflow + i)];
            report(i);
        }
        count_ = length;
        noteHeldRows();
        return;
    }
    for (std::int64_t i = count_ - 1; i >= start; --i) {
        slot(i + n) = slot(i);
        report(i + n);
    }
    for (std::int64_t k = 0; k < n; ++k) {
        report(start + k);
        if (onLineAttached)
            onLineAttached(*items[std::size_t(k)]);
        slot(start + k) = items[std::size_t(k)];
    }
    if (count_ + n > length) {
        startIndex_ += count_ + n - length;
        count_ = length;
    } else {
        count_ += n;
    }
    noteHeldRows();
}

void CircularBufferLineList::trimStart(std::int64_t count)
{
    ++layoutStamp_;
    const std::int64_t c = std::min(count, count_);
    startIndex_ += c;
    count_ -= c;
}

void CircularBufferLineList::rotate(std::int64_t first, std::int64_t last, bool up)
{
    ++layoutStamp_;
    if (first < 0 || last >= count_ || first > last)
        programmingError("the rows to rotate are not all in the ring");
    // Only the row handles move, and a swap touches no reference count. The rows lie in one run
    // of storage or in two, split at its end: each run is rotated as a block, and the row
    // crossing the split is swapped across it.
    BufferLinePtr* slots = array_.data();
    const std::size_t size = array_.size();
    const std::size_t from = cyclicIndex(first);
    const std::size_t to = cyclicIndex(last);
    const auto rotateRun = [slots, up](std::size_t start, std::size_t end) {
        if (up)
            std::rotate(slots + start, slots + start + 1, slots + end + 1);
        else
            std::rotate(slots + start, slots + end, slots + end + 1);
    };
    if (from <= to) {
        rotateRun(from, to);
        return;
    }
    // The row leaving one run comes to the edge of the storage, crosses it, and goes through the other run.
    if (up) {
        rotateRun(from, size - 1);
        slots[size - 1].swap(slots[0]);
        rotateRun(0, to);
    } else {
        rotateRun(0, to);
        slots[0].swap(slots[size - 1]);
        rotateRun(from, size - 1);
    }
}

bool CircularBufferLineList::shiftElements(std::int64_t start, std::int64_t count, std::int64_t offset)
{
    ++layoutStamp_;
    const char* refusal = nullptr;
    if (count < 0)
        refusal = "count < 0";
    else if (start < 0)
        refusal = "start < 0";
    else if (start >= count_)
        refusal = "start >= self.count";
    else if (start + offset <= 0)
        refusal = "start+offset <= 0";
    if (refusal) {
        writeDiagnostic("Assertion at start=" + std::to_string(start) + " count=" + std::to_string(count)
            + " offset=" + std::to_string(offset) + ": " + refusal);
        return false;
    }
    if (offset <= 0) {
        for (std::int64_t i = 0; i < count; ++i)
            slot(start + i + offset) = slot(start + i);
        return true;
    }
    for (std::int64_t i = count - 1; i >= 0; --i)
        slot(start + i + offset) = slot(start + i);
    const std::int64_t expand = start + count + offset - count_;
    if (expand > 0) {
        count_ += expand;
        while (count_ > maxLength_) {
            --count_;
            ++startIndex_;
        }
    }
    noteHeldRows();
    return true;
}

} // namespace tervex
