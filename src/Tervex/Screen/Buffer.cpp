#include <Tervex/Screen/Buffer.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace tervex {

Buffer::Buffer(std::int64_t cols, std::int64_t rows, std::int64_t tabStopWidth, std::optional<std::int64_t> scrollback_,
    BidiPresentationState bidiState, ReleasedRing reused)
    : hasScrollback(scrollback_.has_value())
    , scrollback(scrollback_)
    , defaultBidiState(bidiState)
    , scroll([](bool) { programmingError("This should be set after creating a buffer"); })
    , liveness_(std::make_shared<Buffer*>(this))
    , scrollBottom_(rows - 1)
    , marginRight_(cols - 1)
    , cols_(cols)
    , rows_(rows)
{
    if (takesRing(reused, cols, rows, scrollback_))
        adoptRing(std::move(reused));
    else
        makeRing(hasScrollback ? rows + *scrollback : rows);
    setupTabStops(-1, tabStopWidth);
    settlePrintLimit();
}

bool Buffer::takesRing(const ReleasedRing& reused, std::int64_t cols, std::int64_t rows, std::optional<std::int64_t> scrollback)
{
    // Construction applies no cap to the capacity; later sizing goes through getCorrectBufferLength.
    const std::int64_t capacity = scrollback ? rows + *scrollback : rows;
    const auto& ring = reused.ring;
    // Not made here: the released ring's hooks are off, and a row made now would not know this buffer.
    const BufferLine* first = ring && rows > 0 ? ring->readRow(0) : nullptr;
    return ring && ring->maxLength() == capacity && ring->count() == rows && (!first || first->count() == cols);
}

Buffer::ReleasedRing Buffer::releaseRing()
{
    const std::int64_t screenRows = std::max<std::int64_t>(0, std::min(rows_, lines_->count() - yBase_));
    const bool asRenewed = renewal_ && *renewal_ == renewalNow(renewal_->bidi);
    // The token moves on with the ring: rows that go and that someone else still holds let go of it.
    const auto letGo = [](const BufferLinePtr& line) {
        if (line && line.use_count() > 1)
            line->setOwningBuffer(nullptr);
    };
    const auto& slots = lines_->getArray();
    const auto letGoOf = [&](std::int64_t from, std::int64_t to) {
        for (std::int64_t i = from; i < to; ++i)
            letGo(slots[std::size_t(lines_->debugGetCyclicIndex(i))]);
    };
    letGoOf(0, yBase_);
    letGoOf(yBase_ + screenRows, lines_->count());
    std::for_each(spareRows_.begin(), spareRows_.end(), letGo);
    spareRows_.clear();
    lines_->keepOnly(yBase_, screenRows);
    lines_->makeEmpty = nullptr;
    lines_->onLineRecycled = nullptr;
    lines_->onLinePushed = nullptr;
    lines_->onLineAttached = nullptr;
    lines_->onLinesDropped = nullptr;
    std::optional<Renewal> renewed;
    if (asRenewed)
        renewed = renewalNow(renewal_->bidi);
    return {lines_.release(), std::move(liveness_), renewed};
}

void Buffer::adoptRing(ReleasedRing reused)
{
    lines_.reset(std::move(reused.ring));
    liveness_ = std::move(reused.liveness);
    *liveness_ = this;
    knownRowsStamp_ = ~std::uint64_t(0);
    lines_->makeEmpty = [this](std::int64_t) { return getBlankLine(CharData::defaultAttr, false); };
    setupLinesCallbacks();
    // A slot never read is a blank row already.
    lines_->blankFilledRows();
    const BidiPresentationState bidi = defaultBidiState;
    // Rows as the last renewal left them take no new identity: no one read the one they have,
    // so none can be told from the other. A program resetting in a loop costs no walk a reset.
    const bool asRenewed = reused.renewed && *reused.renewed == renewalNow(bidi);
    if (asRenewed) {
        renewal_ = renewalNow(bidi);
        return;
    }
    std::int64_t made = 0;
    lines_->forEachMadeRow(0, lines_->count(), [bidi, &made](BufferLine& line) {
        line.renewForNewScreen(bidi);
        line.watchForChange();
        ++made;
    });
    // A slot never read is made without a change of the layout: only a ring of made rows is known.
    if (made == lines_->count())
        renewal_ = renewalNow(bidi);
}

void Buffer::makeRing(std::int64_t capacity)
{
    lines_.reset(std::make_unique<CircularBufferLineList>(capacity));
    knownRowsStamp_ = ~std::uint64_t(0);
    // The ring is owned by this buffer and never outlives it, so its hooks may hold it raw.
    lines_->makeEmpty = [this](std::int64_t) { return getBlankLine(CharData::defaultAttr, false); };
    setupLinesCallbacks();
}

void Buffer::forgetKnownRows(std::int64_t count)
{
    knownRows_.assign(std::max(knownRows_.size(), std::size_t(count)), nullptr);
    knownRowsStamp_ = lines_.unsettled().layoutStamp();
    knownRowsBase_ = yBase_;
    ++knownRowsEpoch_;
    knownRowsUnfound_ = true;
}

BufferLine& Buffer::findKnownRow(std::int64_t y)
{
    BufferLine& line = lines_.row(yBase_ + y);
    knownRows_[std::size_t(y)] = &line;
    knownRowsUnfound_ = false;
    return line;
}

void Buffer::setupLinesCallbacks()
{
    lines_->onLineRecycled = [this](bool hadImages) {
        if (hadImages)
            --linesWithImagesCount_;
    };
    lines_->onLinePushed = [this](bool hasImages, bool droppedHadImages) {
        linesWithImagesCount_ += std::int64_t(hasImages) - std::int64_t(droppedHadImages);
    };
    lines_->onLineAttached = [this](BufferLine& line) { line.setOwningBuffer(this); };
    lines_->onLinesDropped = [this](std::int64_t withImages) { linesWithImagesCount_ -= withImages; };
}

void Buffer::setScrollTop(std::int64_t value)
{
    if (value >= 0)
        scrollTop_ = value;
}

void Buffer::setScrollBottom(std::int64_t value)
{
    if (value < 0)
        programmingError("negative scroll region bottom");
    scrollBottom_ = value;
}

void Buffer::attachImage(TerminalImagePtr image, std::int64_t lineIndex)
{
    if (lineIndex < 0 || lineIndex >= lines_->count())
        return;
    // A row never read holds the image as a mark, made into the row when it is read.
    if (lines_->markImage(lineIndex, image, cols_, defaultBidiState)) {
        ++linesWithImagesCount_;
        return;
    }
    auto& line = (*lines_)[lineIndex];
    const auto* images = line.images();
    if (!images)
        ++linesWithImagesCount_;
    // A line keeps no more images than it has cells; past that the oldest gives way, so a host
    // stacking images on one cell cannot make every later look at the line longer.
    if (images && std::int64_t(images->size()) >= std::max<std::int64_t>(1, cols_)) {
        line.replaceOldestImage(std::move(image));
        return;
    }
    line.attach(std::move(image));
}

void Buffer::attachImageRow(const TerminalImageRunPtr& run, std::int64_t row, std::int64_t lineIndex)
{
    if (lineIndex < 0 || lineIndex >= lines_->count())
        return;
    if (lines_->markImageRow(lineIndex, run, row, cols_, defaultBidiState)) {
        ++linesWithImagesCount_;
        return;
    }
    attachImage(run->stripe(row), lineIndex);
}

void Buffer::clearImagesFromLine(std::int64_t lineIndex)
{
    if (lineIndex < 0 || lineIndex >= lines_->count())
        return;
    auto& line = (*lines_)[lineIndex];
    if (!line.images())
        return;
    --linesWithImagesCount_;
    line.setImages(std::nullopt);
}

void Buffer::recalculateLinesWithImagesCount()
{
    std::int64_t count = 0;
    for (std::int64_t i = 0; i < lines_->count(); ++i) {
        if ((*lines_)[i].images())
            ++count;
    }
    linesWithImagesCount_ = count;
}

// Lines that leave the ring take their share of the image count with them.
void Buffer::trimLinesFromStart(std::int64_t count)
{
    count = std::min(count, lines_->count());
    for (std::int64_t i = 0; i < count; ++i) {
        if (!CircularBufferLineList::imagesOf(lines_->getArray()[std::size_t(lines_->debugGetCyclicIndex(i))]).empty())
            --linesWithImagesCount_;
    }
    lines_->trimStart(count);
}

BufferLinePtr Buffer::popLine()
{
    auto line = lines_->pop();
    if (!CircularBufferLineList::imagesOf(line).empty())
        --linesWithImagesCount_;
    return line;
}

BufferLinePtr Buffer::getBlankLine(const Attribute& attribute, bool isWrapped)
{
    auto line = std::make_shared<BufferLine>(cols_, CharData(attribute), isWrapped, defaultBidiState);
    line->setOwningBuffer(this);
    return line;
}

void Buffer::rotateRegion(std::int64_t top, std::int64_t bottom, bool up, const Attribute& blank, bool isWrapped,
    BidiPresentationState bidiState)
{
    bottom = std::min(bottom, lines_->count() - 1);
    if (top < 0 || top > bottom)
        return;
    const std::int64_t arriving = up ? bottom : top;
    if (hasAnyImages())
        clearImagesFromLine(up ? top : bottom);
    lines_->rotate(top, bottom, up);
    BufferLine& line = (*lines_)[arriving];
    if (line.count() != cols_) {
        lines_->set(arriving, getBlankLine(blank, isWrapped));
        (*lines_)[arriving].setBidiState(bidiState);
        return;
    }
    // Cleared of cells, images and marks in one step, as the ring reuses its oldest row.
    line.recycle(blank);
    line.setIsWrapped(isWrapped);
    line.setBidiState(bidiState);
    line.setRenderMode(BufferLine::RenderLineMode::single);
}

Buffer::~Buffer()
{
    if (lines_.held())
        doHeldClear();
}

CircularBufferLineList* Buffer::Ring::settled() const
{
    if (held_)
        owner_.doHeldClear();
    return ring_.get();
}

CircularBufferLineList* Buffer::Ring::settledFor(std::int64_t index) const
{
    if (held_)
        owner_.doHeldClearOn(index);
    return ring_.get();
}

void Buffer::clearColumns(const HeldColumnClear& clear)
{
    // The rows the prints found are found again, each through the ring.
    if (!knownRowsUnfound_)
        knownRowsStamp_ = ~std::uint64_t(0);
    if (!lines_.held() || !lines_.held()->replacedBy(clear)) {
        if (lines_.held())
            doHeldClear();
        lines_.rowsDoneIn.assign(std::size_t(clear.last - clear.first + 1), 0);
    }
    lines_.hold(clear);
    ++lines_.heldNumber;
    settlePrintLimit();
}

void Buffer::doHeldClearOn(std::int64_t index)
{
    const HeldColumnClear& clear = *lines_.held();
    if (index < clear.first || index > clear.last)
        return;
    std::uint64_t& done = lines_.rowsDoneIn[std::size_t(index - clear.first)];
    if (done == lines_.heldNumber)
        return;
    done = lines_.heldNumber;
    clearColumnsOf(lines_.unsettled()[index], clear);
}

void Buffer::doHeldClear()
{
    // Let go first: the clear reaches its rows through the ring.
    const HeldColumnClear clear = lines_.letGo();
    settlePrintLimit();
    auto& lines = *lines_;
    const std::uint64_t* done = lines_.rowsDoneIn.data();
    const std::uint64_t number = lines_.heldNumber;
    if (clear.toRowEnd) {
        for (std::int64_t i = clear.first; i <= clear.last; ++i) {
            // The rows lie apart in memory and each costs its wait: a row a few ahead is asked for now.
            if (i + 8 <= clear.last)
                if (const BufferLine* ahead = lines.readRow(i + 8))
                    ahead->prefetchTail();
            if (done[i - clear.first] != number)
                clearColumnsOf(lines[i], clear);
        }
        return;
    }
    // Between the margins, the same clear on a row unchanged since changes nothing and is not done again.
    const std::uint64_t cleared = repeatedEdits_.number({RepeatedRowEdits::columnsCleared, clear.pos, clear.rightEdge, clear.fill});
    for (std::int64_t i = clear.first; i <= clear.last; ++i) {
        if (done[i - clear.first] == number)
            continue;
        BufferLine& line = lines[i];
        const auto slot = std::size_t(clear.top + (i - clear.first));
        if (repeatedEdits_.holds(slot, line, cleared))
            continue;
        clearColumnsOf(line, clear);
        repeatedEdits_.keep(slot, line, cleared);
    }
}

void Buffer::clearColumnsOf(BufferLine& line, const HeldColumnClear& clear)
{
    // Up to the row's end, the fill is its blank tail: one step, and none on a row that reads so already.
    if (clear.toRowEnd && line.count() == clear.rightEdge + 1) [[likely]] {
        line.clearShiftedTail(clear.pos, clear.shift, clear.fill);
        if (line.isWrapped())
            line.setIsWrapped(false);
        return;
    }
    if (clear.shift > 0)
        line.insertCells(clear.pos, clear.shift, clear.rightEdge, clear.fill);
    else
        line.deleteCells(clear.pos, -clear.shift, clear.rightEdge, clear.fill);
    line.setIsWrapped(false);
}

BufferLine** Buffer::regionRows(std::int64_t top, std::int64_t bottom)
{
    const std::int64_t height = bottom - top + 1;
    // Rows on the screen are the ones the prints find, kept while the ring holds them in place:
    // a region scrolled again and again finds its rows once. Asked for no more rows than the
    // screen's, the prints' list of them stays where it is.
    if (top >= yBase_ && bottom < yBase_ + rows_) {
        const std::int64_t first = top - yBase_;
        BufferLine** known = knownRows(first + height);
        // Rows found for the same region since the list was last forgotten are found still.
        const FoundRegion region{knownRowsEpoch_, first, height};
        if (!(region == foundRegion_)) {
            for (std::int64_t y = first; y < first + height; ++y)
                knownRow(known, y);
            foundRegion_ = region;
        }
        return known + first;
    }
    regionRows_.resize(std::size_t(height));
    for (std::int64_t k = 0; k < height; ++k)
        regionRows_[std::size_t(k)] = lines_->lineAt(top + k).get();
    return regionRows_.data();
}

namespace {

// Clears the cells between the margins of the `height` rows from `top` (ring indices), as a
// shift by the region's height or more leaves them: a row that holds the last such clear and is
// unchanged since is left as it is, and the rows on the screen are found through the prints'
// list of them, so that a peer clearing a large region again and again costs a look at each row.
// Apart from the shift's loop over rows that take cells from others, which stays as compact.
[[gnu::noinline]] void clearRegionBetweenMargins(
    Buffer& b, std::int64_t top, std::int64_t height, std::int64_t left, std::int64_t right, const CharData& fill)
{
    RepeatedRowEdits& edits = b.repeatedEdits();
    const std::uint64_t cleared = edits.number({RepeatedRowEdits::marginFill, left, right, fill});
    const std::int64_t first = top - b.yBase();
    const bool onScreen = first >= 0 && first + height <= b.rows();
    BufferLine** known = onScreen ? b.knownRows(first + height) : nullptr;
    for (std::int64_t at = 0; at < height; ++at) {
        BufferLine& line = onScreen ? b.knownRow(known, first + at) : b.lines()[top + at];
        if (edits.holds(std::size_t(at), line, cleared)) [[likely]]
            continue;
        line.fill(fill, left, right - left + 1);
        edits.keep(std::size_t(at), line, cleared);
    }
}

} // namespace

void Buffer::shiftBetweenMargins(std::int64_t top, std::int64_t bottom, std::int64_t n, bool up, const CharData& fill, bool settle,
    std::optional<BidiPresentationState> vacatedBidi)
{
    bottom = std::min(bottom, lines_->count() - 1);
    if (top < 0 || top > bottom || n <= 0)
        return;
    const std::int64_t height = bottom - top + 1;
    const std::int64_t left = marginLeft_;
    const std::int64_t right = marginRight_;
    // Shifted by the region's height or more, no row takes cells from another.
    if (n >= height && !settle)
        return clearRegionBetweenMargins(*this, top, height, left, right, fill);
    BufferLine** rows = regionRows(top, bottom);
    const std::uint64_t cleared = repeatedEdits_.number({RepeatedRowEdits::marginFill, left, right, fill});
    const BufferLine::MarginBand band(left, right, cols_);
    // Rows that all trade blocks move their cells at once.
    const bool moved = BufferLine::rotateBlocksBetween(rows, height, n, up, band);
    // Otherwise rows are taken in the order that reads each source before it is written over.
    // Either way the rows vacated come last, and rows moved need nothing more unless settled.
    for (std::int64_t k = moved && !settle ? height - n : 0; k < height; ++k) {
        const std::int64_t at = up ? k : height - 1 - k;
        const std::int64_t from = up ? at + n : at - n;
        BufferLine& line = *rows[at];
        const bool taking = from >= 0 && from < height;
        if (taking) {
            if (!moved)
                line.takeCellsBetween(*rows[from], band);
        } else if (!settle) {
            // A region cleared between its margins again and again is written once.
            if (!repeatedEdits_.holds(std::size_t(at), line, cleared)) {
                line.fill(fill, left, right - left + 1);
                repeatedEdits_.keep(std::size_t(at), line, cleared);
            }
            continue;
        } else {
            line.fill(fill, left, right - left + 1);
        }
        if (!settle)
            continue;
        line.setIsWrapped(false);
        if (vacatedBidi)
            line.setBidiState(taking ? rows[from]->bidiState() : *vacatedBidi);
        if (line.images()) {
            --linesWithImagesCount_;
            line.setImages(std::nullopt);
        }
        line.setRenderMode(BufferLine::RenderLineMode::single);
    }
}

void Buffer::scrollUpBetweenMargins(std::int64_t top, std::int64_t bottom, const CharData& fill, BidiPresentationState vacatedBidi)
{
    const std::int64_t height = bottom - top + 1;
    RowsHoldingRepeat& known = rowsHoldingRepeat_;
    if (top != yBase_ + scrollTop_ || bottom != yBase_ + scrollBottom_ || bottom >= lines_->count()
        || !known.follows(marginLeft_, marginRight_, cols_, height)) {
        shiftBetweenMargins(top, bottom, 1, true, fill, true, vacatedBidi);
        return;
    }
    // As that shift, but rows known to hold a repeat's copies, as the row below them does, keep them.
    BufferLine* const* rows = regionRows(top, bottom);
    known.settle(known.pattern(), height, rows);
    takeRowsFromBelow(rows, height - 1, 1, nullptr);
    BufferLine& last = *rows[height - 1];
    last.fill(fill, marginLeft_, marginRight_ - marginLeft_ + 1);
    settleMarginScrolledRow(last, vacatedBidi);
    known.forget(height - 1);
}

CharData Buffer::getNullCell(const std::optional<Attribute>& attribute) const
{
    return CharData(attribute ? attribute->justColor() : Attribute::empty(), ' ', 1);
}

std::int64_t Buffer::getCorrectBufferLength(std::int64_t rows) const
{
    if (!hasScrollback)
        return rows;
    const std::int64_t length = rows + scrollback.value_or(0);
    return std::min(length, maxBufferLength);
}

void Buffer::fillViewportRows(const std::optional<Attribute>& attribute)
{
    if (lines_->count() != 0)
        return;
    const Attribute fill = attribute.value_or(CharData::defaultAttr);
    if (spareRows_.empty() && lines_->maxLength() == rows_) {
        renewParkedRows(fill);
        return;
    }
    for (std::int64_t i = 0; i < rows_; ++i)
        lines_->push(reusedOrBlankLine(fill));
    spareRows_.clear();
}

void Buffer::parkScreenRows()
{
    // The images go with the clear, from rows no one else sees; a row someone else holds is
    // replaced when the rows are renewed.
    if (linesWithImagesCount_ > 0) {
        lines_->forEachMadeRow(0, lines_->count(), [](BufferLine& line) {
            if (line.images() && line.weak_from_this().use_count() == 1)
                line.setImages(std::nullopt);
        });
    }
    spareRows_.clear();
    lines_->setCount(0);
}

void Buffer::renewParkedRows(const Attribute& fill)
{
    lines_->setCount(rows_);
    // The default blank is a new screen's: a row unchanged since it was last renewed so keeps
    // its cells and only takes a new identity.
    const bool newScreenBlank = fill == CharData::defaultAttr;
    for (std::int64_t i = 0; i < rows_; ++i) {
        const BufferLinePtr& line = lines_->lineAt(i);
        if (line.use_count() != 1 || line->count() != cols_ || line->images()) {
            lines_->set(i, getBlankLine(fill, false));
            continue;
        }
        if (newScreenBlank) {
            line->renewForNewScreen(defaultBidiState);
            continue;
        }
        line->recycle(fill);
        line->setBidiState(defaultBidiState);
        line->setRenderMode(BufferLine::RenderLineMode::single);
    }
}

void Buffer::keepScreenRowsForReuse()
{
    spareRows_.clear();
    const auto& slots = lines_->getArray();
    // A row with images is not kept, so that the images go with the clear.
    for (std::int64_t i = std::max<std::int64_t>(0, lines_->count() - rows_); i < lines_->count(); ++i)
        if (const BufferLinePtr& line = slots[std::size_t(lines_->debugGetCyclicIndex(i))]; line && !line->images())
            spareRows_.push_back(line);
}

BufferLinePtr Buffer::reusedOrBlankLine(const Attribute& attribute)
{
    while (!spareRows_.empty()) {
        BufferLinePtr line = std::move(spareRows_.back());
        spareRows_.pop_back();
        if (line.use_count() != 1 || line->count() != cols_)
            continue;
        line->recycle(attribute);
        line->setBidiState(defaultBidiState);
        line->setRenderMode(BufferLine::RenderLineMode::single);
        return line;
    }
    return getBlankLine(attribute, false);
}

void Buffer::clear()
{
    yDisp_ = 0;
    yBase_ = 0;
    xBase = 0;
    linesTop = 0;
    x_ = 0;
    y_ = 0;
    // A screen without history keeps its ring, and its rows in it for the next fill.
    if (lines_->maxLength() == rows_ && getCorrectBufferLength(rows_) == rows_) {
        parkScreenRows();
        knownRowsStamp_ = ~std::uint64_t(0);
    } else {
        keepScreenRowsForReuse();
        makeRing(getCorrectBufferLength(rows_));
    }
    linesWithImagesCount_ = 0;
    scrollTop_ = 0;
    scrollBottom_ = rows_ - 1;
    marginLeft_ = 0;
    marginRight_ = cols_ - 1;
    settlePrintLimit();
    semanticContent = SemanticContent::none();
    semanticInput = SemanticInputState::idle;
    semanticClickMode = SemanticPromptClickMode::none();
    semanticUsesSpecialCursorKeys = false;
    semanticPromptStartLine_.reset();
    semanticGroupCounter_ = 0;
    activeSemanticGroupID = 0;
}

void Buffer::softReset()
{
    savedAttr = CharData::defaultAttr;
    savedY = 0;
    savedX = 0;
    savedCharset = nullptr;
    marginRight_ = cols_ - 1;
    settlePrintLimit();
    marginLeft_ = 0;
    savedWraparound = false;
    savedOriginMode = false;
    savedMarginMode = false;
    savedReverseWraparound = false;
}

CharData Buffer::getChar(const Position& at)
{
    if (at.row < 0 || at.row >= lines_->count())
        return CharData::Null;
    auto& line = lines_.row(at.row);
    if (at.col < 0 || at.col >= line.count())
        return CharData::Null;
    return line[at.col];
}

// The tab stops every `width` columns over `cols`, kept for the last size asked for on this
// thread: a program resetting a wide screen in a loop copies them whole, not stop by stop.
static const std::vector<bool>& regularTabStopsOfBuffer(std::int64_t cols, std::int64_t width)
{
    thread_local std::vector<bool> stops;
    thread_local std::int64_t stopsWidth = 0;
    if (std::int64_t(stops.size()) != cols || stopsWidth != width) {
        stops.assign(std::size_t(cols), false);
        for (std::int64_t i = 0; i < cols; i += width)
            stops[std::size_t(i)] = true;
        stopsWidth = width;
    }
    return stops;
}

void Buffer::setupTabStops(std::int64_t index, std::int64_t tabStopWidth)
{
    std::int64_t start = 0;
    if (index == -1) {
        if (tabStopWidth > 0) {
            tabStops = regularTabStopsOfBuffer(cols_, tabStopWidth);
            return;
        }
        tabStops.assign(std::size_t(cols_), false);
    } else {
        tabStops.resize(std::size_t(cols_), false);
        const std::int64_t p = std::min(index, cols_ - 1);
        start = tabStops[std::size_t(p)] ? index : previousTabStop(p);
    }
    for (std::int64_t i = start; i < cols_; i += tabStopWidth)
        tabStops[std::size_t(i)] = true;
}

void Buffer::tabSet(std::int64_t pos)
{
    if (pos >= 0 && pos < std::int64_t(tabStops.size()))
        tabStops[std::size_t(pos)] = true;
}

void Buffer::tabClear(std::int64_t pos)
{
    if (pos >= 0 && pos < std::int64_t(tabStops.size()))
        tabStops[std::size_t(pos)] = false;
}

void Buffer::clearTabStops()
{
    std::fill(tabStops.begin(), tabStops.end(), false);
}

std::int64_t Buffer::nextTabStop(bool marginMode, std::int64_t index) const
{
    const std::int64_t limit = marginMode ? marginRight_ : cols_ - 1;
    std::int64_t i = index == -1 ? x_ : index;
    while (true) {
        ++i;
        if (i >= limit || tabStops[std::size_t(i)])
            break;
    }
    return std::min(i, limit);
}

std::int64_t Buffer::previousTabStop(std::int64_t index) const
{
    // Columns past the entries hold no stop.
    std::int64_t i = std::min<std::int64_t>(index == -1 ? x_ : index, std::int64_t(tabStops.size()));
    while (i > 0 && !tabStops[std::size_t(i - 1)])
        --i;
    if (i > 0)
        --i;
    return std::min(i, cols_ - 1);
}

void Buffer::clearScrollback()
{
    if (yBase_ <= 0)
        return;
    const std::int64_t n = yBase_;
    trimLinesFromStart(n);
    yBase_ = 0;
    yDisp_ = 0;
    // savedY is a screen row, which dropping scrollback does not move.
}

void Buffer::changeHistorySize(std::optional<std::int64_t> newSize)
{
    scrollback = newSize;
    hasScrollback = newSize.has_value();
    const std::int64_t capacity = getCorrectBufferLength(rows_);
    if (capacity == lines_->maxLength())
        return;
    if (lines_->maxLength() > capacity) {
        const std::int64_t excess = lines_->count() - capacity;
        if (excess > 0) {
            trimLinesFromStart(excess);
            yBase_ = std::max<std::int64_t>(yBase_ - excess, 0);
            yDisp_ = std::max<std::int64_t>(yDisp_ - excess, 0);
            savedY = std::max<std::int64_t>(savedY - excess, 0);
        }
    }
    lines_->setMaxLength(capacity);
}

void Buffer::resize(std::int64_t newCols, std::int64_t newRows)
{
    if (marginRight_ > newCols - 1)
        marginRight_ = newCols - 1;
    if (marginLeft_ >= marginRight_)
        marginLeft_ = marginRight_;

    const std::int64_t capacity = getCorrectBufferLength(newRows);
    if (lines_->maxLength() < capacity)
        lines_->setMaxLength(capacity);

    // Whether some row may rewrap: then every slot gets its row, at the width the rewrap expects.
    bool rewrap = isReflowEnabled() && newCols != cols_;
    if (lines_->count() > 0) {
        if (cols_ < newCols) {
            rewrap = widenHeldRows(newCols) && rewrap;
            if (rewrap)
                resizeEveryRow(newCols);
        }

        std::int64_t takenBack = 0;
        if (rows_ < newRows) {
            for (std::int64_t r = rows_; r < newRows && lines_->count() < newRows + yBase_; ++r) {
                if (yBase_ > 0 && lines_->count() <= yBase_ + r + takenBack + 1) {
                    --yBase_;
                    ++takenBack;
                    if (yDisp_ > 0)
                        --yDisp_;
                } else {
                    lines_->push(std::make_shared<BufferLine>(newCols, CharData::Null, false, defaultBidiState));
                }
            }
        } else {
            for (std::int64_t i = 0; i < rows_ - newRows; ++i) {
                if (lines_->count() <= newRows + yBase_)
                    continue;
                if (lines_->count() > yBase_ + y_ + 1 && lines_->count() >= 2) {
                    popLine();
                } else {
                    ++yBase_;
                    ++yDisp_;
                }
            }
        }

        if (capacity < lines_->maxLength()) {
            const std::int64_t excess = lines_->count() - capacity;
            if (excess > 0) {
                trimLinesFromStart(excess);
                yBase_ = std::max<std::int64_t>(yBase_ - excess, 0);
                yDisp_ = std::max<std::int64_t>(yDisp_ - excess, 0);
                savedY = std::max<std::int64_t>(savedY - excess, 0);
            }
            lines_->setMaxLength(capacity);
        }

        x_ = std::min(x_, newCols - 1);
        y_ = std::min(y_, newRows - 1) + takenBack;
        savedX = std::min(savedX, newCols - 1);
        scrollTop_ = 0;
    }

    scrollBottom_ = newRows - 1;
    tabStops.resize(std::size_t(newCols), false);

    if (rewrap && newCols < cols_)
        rewrap = !narrowUnwrappedRows(newCols);
    if (rewrap) {
        reflow(newCols, newRows);
        if (newCols < cols_)
            resizeEveryRow(newCols);
    } else if (isReflowEnabled() && newCols != cols_) {
        keepViewportInRing(lines_->count() > yBase_ + y_ ? lines_->heldRow(yBase_ + y_) : nullptr, newRows);
    }

    // Slots never read get their rows at the new width.
    for (std::int64_t i = 0; i < lines_->count(); ++i) {
        const BufferLine* line = lines_->heldRow(i);
        const std::int64_t cells = line ? line->count() : newCols;
        if (cells < newCols) {
            std::fprintf(stderr, "stop here newCols=%lld but the element has: %lld\n", static_cast<long long>(newCols),
                static_cast<long long>(cells));
            programmingError("a line is narrower than the buffer after resize");
        }
    }

    rows_ = newRows;
    cols_ = newCols;
    settlePrintLimit();
}

bool Buffer::widenHeldRows(std::int64_t newCols)
{
    bool anyWrapped = false;
    for (std::int64_t i = 0; i < lines_->count(); ++i) {
        if (BufferLine* line = lines_->heldRow(i)) {
            line->resize(newCols, CharData::Null);
            anyWrapped = anyWrapped || line->isWrapped();
        }
    }
    return anyWrapped;
}

bool Buffer::narrowUnwrappedRows(std::int64_t newCols)
{
    // A row is narrowed once the next one is known not to continue it.
    BufferLine* waiting = nullptr;
    for (std::int64_t i = 0; i < lines_->count(); ++i) {
        BufferLine* line = lines_->heldRow(i);
        if (line && line->isWrapped())
            return false;
        if (waiting)
            waiting->resize(newCols, CharData::Null);
        if (line && !line->trimmedLengthFits(newCols))
            return false;
        waiting = line;
    }
    if (waiting)
        waiting->resize(newCols, CharData::Null);
    return true;
}

void Buffer::resizeEveryRow(std::int64_t newCols)
{
    for (std::int64_t i = 0; i < lines_->count(); ++i)
        (*lines_)[i].resize(newCols, CharData::Null);
}

void Buffer::wrapToNextRow()
{
    x_ = marginMode_ ? marginLeft_ : 0;
    if (y_ < scrollBottom_) {
        const BidiPresentationState bidi = lines_.row(yBase_ + y_).bidiState();
        ++y_;
        auto& line = lines_.row(yBase_ + y_);
        line.setIsWrapped(true);
        line.setBidiState(bidi);
    } else {
        scroll(true);
    }
}

std::int64_t Buffer::insertAsciiRun(std::span<const std::uint8_t> bytes, const Attribute& attribute,
    const PayloadResolver& resolvePayload)
{
    if (insertMode_)
        return 0;
    const std::int64_t limit = printLimit();
    const std::int64_t total = std::int64_t(bytes.size());
    std::int64_t written = 0;
    // Built in place, not moved into an optional: a whole copy of a cell built by parts stalls.
    CharData cell(attribute, 0, 1);
    cell.setSemanticContent(semanticContent);
    bool resolved = false;
    while (written < total) {
        if (x_ > limit) {
            if (!wraparound_)
                break;
            wrapToNextRow();
        }
        const std::int64_t n = std::min(limit - x_ + 1, total - written);
        auto& line = lines_.row(yBase_ + y_);
        if (!resolved) {
            if (auto atom = resolvePayload ? resolvePayload() : std::nullopt)
                cell.payload = *atom;
            resolved = true;
        }
        line.writeAsciiRun(x_, bytes.data() + written, n, cell);
        x_ += n;
        written += n;
    }
    return written;
}

bool Buffer::insertCharacter(std::int32_t code, std::int8_t width, const Attribute& attribute, const PayloadResolver& resolvePayload)
{
    const std::uint8_t semanticContentCode = CharData::encode(semanticContent);
    const std::int64_t limit = printLimit();

    if (x_ + width - 1 > limit) {
        if (wraparound_) {
            wrapToNextRow();
        } else {
            if (width == 2)
                return false;
            x_ = limit;
        }
    }

    auto& line = lines_.row(yBase_ + y_);
    if (insertMode_) {
        const CharData fill(curAttr_);
        line.insertCells(x_, width, limit, fill);
        if (line.getWidth(cols_ - 1) == 2)
            line.set(cols_ - 1, fill);
    }
    if (x_ >= cols_)
        x_ = cols_ - 1;

    const auto atom = resolvePayload ? resolvePayload() : std::nullopt;
    const TinyAtom payload = atom.value_or(TinyAtom::empty());
    line.setCell(x_, code, width, semanticContentCode, payload, attribute);
    ++x_;

    for (std::int64_t i = 1; i < width && x_ < cols_; ++i) {
        line.setCell(x_, 0, 0, semanticContentCode, payload, curAttr_);
        ++x_;
    }
    return true;
}

void Buffer::repeatCharacter(const CharData& cell, std::int64_t times, const PayloadResolver& resolvePayload)
{
    const std::int64_t width = cell.width;
    if (width < 1) {
        for (; times > 0; --times)
            insertCharacter(cell, resolvePayload);
        return;
    }
    std::optional<std::optional<TinyAtom>> payload;
    const PayloadResolver resolveOnce = [&] {
        if (!payload)
            payload = resolvePayload ? resolvePayload() : std::nullopt;
        return *payload;
    };
    const std::int64_t limit = printLimit();
    const std::int64_t rowStart = marginMode_ ? marginLeft_ : 0;
    // A wrap leads to a row where at least one copy fits, so the loop goes on with that row.
    const bool wrapsToRoom = wraparound_ && (limit - rowStart + 1) / width >= 1;
    // Copies that cover whole rows of the screen, scrolled in at its bottom, the owner writes at once.
    const bool wholeRows = wrapsToRoom && width == 1 && rowStart == 0 && limit == cols_ - 1 && scrollInFilledRows;
    // Where the copies this repeat wrote up to the margin on the bottom row of the region begin.
    std::int64_t bottomCopiesFrom = cols_;
    while (times > 0) {
        const std::int64_t fit = x_ <= limit ? (limit - x_ + 1) / width : 0;
        if (fit == 0 && wholeRows && y_ == scrollBottom_ && times >= cols_) {
            const std::int64_t scrolled = scrollInFilledRows(times / cols_, repeatedCell(cell, resolveOnce));
            times -= scrolled * cols_;
            if (scrolled > 0)
                continue;
        }
        if (fit == 0 && wrapsToRoom && y_ == scrollBottom_ && scrollBetweenMarginsAtOnce) {
            // Every further row is a scroll of the region and a row of copies: all done at once.
            const std::int64_t perRow = (limit - rowStart + 1) / width;
            const std::int64_t scrolls = (times + perRow - 1) / perRow;
            const std::int64_t lastCopies = times - (scrolls - 1) * perRow;
            const CharData copy = repeatedCell(cell, resolveOnce);
            if (scrollBetweenMarginsAtOnce(scrolls, [&](const CharData& blank, BidiPresentationState vacatedBidi) {
                    repeatRowsBetweenMargins(copy, scrolls, lastCopies, blank, vacatedBidi, bottomCopiesFrom);
                })) {
                x_ = rowStart + lastCopies * width;
                return;
            }
        }
        if (fit == 0 && wrapsToRoom) {
            bottomCopiesFrom = cols_;
            wrapToNextRow();
            continue;
        }
        if (fit == 0) {
            // Wrapping, or dropping at the edge, is insertCharacter's. Without wraparound every
            // further copy lands on the same last cell, so one stands for them all.
            insertCharacter(cell, resolveOnce);
            times = wraparound_ ? times - 1 : 0;
            continue;
        }
        const std::int64_t n = std::min(fit, times);
        if (insertMode_)
            openCellsAtCursor(n * width);
        writeRepeatedCopies(lines_.row(yBase_ + y_), x_, n, repeatedCell(cell, resolveOnce), width);
        if (y_ == scrollBottom_ && n == fit && x_ >= rowStart)
            bottomCopiesFrom = x_;
        x_ += n * width;
        times -= n;
    }
}

CharData Buffer::repeatedPlaceholder(const CharData& copy) const
{
    CharData placeholder(curAttr_, 0, 0);
    placeholder.semanticContentCode = copy.semanticContentCode;
    placeholder.payload = copy.payload;
    return placeholder;
}

void Buffer::writeRepeatedCopies(BufferLine& line, std::int64_t col, std::int64_t n, const CharData& copy, std::int64_t width)
{
    if (width == 1) {
        line.fill(copy, col, n);
        return;
    }
    // Written a few hundred copies at a time, from one list of their code.
    constexpr std::int64_t chunk = 256;
    std::array<std::int32_t, chunk> codes;
    codes.fill(copy.code);
    const CharData placeholder = repeatedPlaceholder(copy);
    for (std::int64_t done = 0; done < n; done += chunk)
        line.writeWideRun(col + width * done, codes.data(), std::min(chunk, n - done), copy, placeholder);
}

void Buffer::repeatRowsBetweenMargins(const CharData& copy, std::int64_t scrolls, std::int64_t lastCopies, const CharData& blank,
    BidiPresentationState vacatedBidi, std::int64_t bottomCopiesFrom)
{
    const std::int64_t top = yBase_ + scrollTop_;
    const std::int64_t height = scrollBottom_ - scrollTop_ + 1;
    const std::int64_t left = marginLeft_;
    const std::int64_t right = marginRight_;
    const std::int64_t width = copy.width;
    const std::int64_t perRow = (right - left + 1) / width;
    RowsHoldingRepeat& known = rowsHoldingRepeat_;
    BufferLine* const* rows = regionRows(top, top + height - 1);
    known.settle({copy, repeatedPlaceholder(copy), blank, left, right, cols_, insertMode_}, height, rows);
    // Rows the scrolls leave in the region take the cells `scrolls` rows below.
    const std::int64_t moved = std::max<std::int64_t>(height - scrolls, 0);
    const RepeatedRow repeated{copy, blank, bottomCopiesFrom};
    takeRowsFromBelow(rows, moved, scrolls, &repeated);
    // The rows the scrolls bring in take the copies, the last row as many as are left. In insert
    // mode the copies open their cells first, which moves the row's marks and may clear its last cell.
    const CharData opened(curAttr_);
    for (std::int64_t k = moved; k < height; ++k) {
        const std::int64_t n = k == height - 1 ? lastCopies : perRow;
        const bool holds = n == perRow && known.holds(k);
        if (holds && known.holdsWith(k, vacatedBidi, insertMode_))
            continue;
        BufferLine& line = *rows[k];
        settleMarginScrolledRow(line, vacatedBidi);
        if (insertMode_) {
            if (!holds) {
                line.fill(blank, left, right - left + 1);
                line.insertCells(left, n * width, right, opened);
                writeRepeatedCopies(line, left, n, copy, width);
            }
            if (line.getWidth(cols_ - 1) == 2)
                line.set(cols_ - 1, opened);
        } else if (!holds) {
            // The copies and then the blank after them, as the blank row and the copies on it. A
            // row holding every copy already, as the row the repeat filled before its scrolls,
            // keeps its first ones.
            if (!known.holdsWith(k, vacatedBidi, false))
                writeRepeatedCopies(line, left, n, copy, width);
            if (const std::int64_t tail = right - left + 1 - n * width; tail > 0)
                line.fill(blank, left + n * width, tail);
        }
        if (n == perRow)
            known.remember(k, line, insertMode_);
        else
            known.forget(k);
    }
}

void Buffer::takeRowsFromBelow(BufferLine* const* rows, std::int64_t moved, std::int64_t distance, const RepeatedRow* repeated)
{
    RowsHoldingRepeat& known = rowsHoldingRepeat_;
    const BufferLine::MarginBand band(marginLeft_, marginRight_, cols_);
    // A row and its source both holding the copies already keep their cells.
    for (std::int64_t k = known.firstUnlike(0, moved, distance); k < moved; k = known.firstUnlike(k + 1, moved, distance)) {
        const std::int64_t source = k + distance;
        BufferLine& line = *rows[k];
        BufferLine& from = *rows[source];
        // A row written otherwise may hold the copies all the same, as the row the repeat began
        // on, or every row after a scroll of the region one row at a time: read, not written.
        if (repeated) {
            const std::int64_t copiesFrom = source == moved - 1 + distance ? repeated->bottomCopiesFrom : cols_;
            if (!known.holds(source) && holdsRepeatedCopies(from, *repeated, copiesFrom))
                known.remember(source, from);
            if (!known.holds(k) && known.holds(source) && holdsRepeatedCopies(line, *repeated, cols_))
                known.remember(k, line);
            if (known.alike(k, source))
                continue;
        }
        const bool fromHolds = known.holds(source);
        if (!(known.holds(k) && fromHolds)) {
            line.takeCellsBetween(from, band);
            known.forget(source);
        }
        settleMarginScrolledRow(line, from.bidiState());
        if (fromHolds)
            known.remember(k, line);
        else
            known.forget(k);
    }
}

bool Buffer::holdsRepeatedCopies(const BufferLine& line, const RepeatedRow& repeated, std::int64_t copiesFrom) const
{
    const CharData& copy = repeated.copy;
    if (line.isWrapped() || line.images() || line.renderMode() != BufferLine::RenderLineMode::single)
        return false;
    // Most rows differ at once; the others are read as a block.
    if (!sameFieldBytes(line[marginLeft_], copy) || line.count() <= marginRight_)
        return false;
    const CharData* cells = line.cells();
    const std::int64_t width = copy.width;
    const std::int64_t end = marginLeft_ + (marginRight_ - marginLeft_ + 1) / width * width;
    // Copies written from a column between two of the row's own hold a half where it holds a
    // whole one.
    const std::int64_t readTo = std::min(end, copiesFrom);
    if ((readTo - marginLeft_) % width != 0)
        return false;
    // Alike to the byte, as copies written from the same cells are; a row equal but for unused
    // colour bytes only misses the shortcut.
    const CharData copies[] = {copy, width == 1 ? copy : repeatedPlaceholder(copy)};
    bool alike = cellsAlternate(cells + marginLeft_, readTo - marginLeft_, copies);
    for (std::int64_t col = end; col <= marginRight_; ++col)
        alike &= sameFieldBytes(cells[col], repeated.blank);
    return alike;
}

bool Buffer::cellsAlternate(const CharData* cells, std::int64_t count, const CharData* pattern)
{
    // As sameFieldBytes, two cells (three pairs of words) at a time over the whole run, their
    // differences gathered without a branch: the padding byte at the top of each cell's last word
    // is left out.
    using Words = std::uint64_t __attribute__((vector_size(16)));
    constexpr std::uint64_t all = ~std::uint64_t(0), fields = all >> 8;
    constexpr Words mask[3] = {{all, all}, {fields, all}, {all, fields}};
    Words expected[3];
    std::memcpy(expected, pattern, sizeof expected);
    const auto pairDiffers = [&](std::int64_t at) {
        Words read[3];
        std::memcpy(read, cells + at, sizeof read);
        return ((read[0] ^ expected[0]) & mask[0]) | ((read[1] ^ expected[1]) & mask[1]) | ((read[2] ^ expected[2]) & mask[2]);
    };
    Words differ = {};
    std::int64_t at = 0;
    for (; at + 4 <= count; at += 4)
        differ |= pairDiffers(at) | pairDiffers(at + 2);
    for (; at + 2 <= count; at += 2)
        differ |= pairDiffers(at);
    return (differ[0] | differ[1]) == 0 && (at == count || sameFieldBytes(cells[at], pattern[0]));
}

void Buffer::settleMarginScrolledRow(BufferLine& line, BidiPresentationState bidi)
{
    if (line.isWrapped())
        line.setIsWrapped(false);
    if (!(line.bidiState() == bidi))
        line.setBidiState(bidi);
    if (line.images()) {
        --linesWithImagesCount_;
        line.setImages(std::nullopt);
    }
    if (line.renderMode() != BufferLine::RenderLineMode::single)
        line.setRenderMode(BufferLine::RenderLineMode::single);
}

CharData Buffer::repeatedCell(const CharData& cell, const PayloadResolver& resolvePayload) const
{
    CharData copy(cell.attribute, cell.code, cell.width);
    copy.setSemanticContent(semanticContent);
    copy.payload = resolvePayload().value_or(TinyAtom::empty());
    return copy;
}

void Buffer::openCellsAtCursor(std::int64_t n)
{
    auto& line = lines_.row(yBase_ + y_);
    const CharData fill(curAttr_);
    line.insertCells(x_, n, printLimit(), fill);
    if (line.getWidth(cols_ - 1) == 2)
        line.set(cols_ - 1, fill);
}

Buffer::RunCells Buffer::runCells(const Attribute& attribute, std::int8_t width, const PayloadResolver& resolvePayload) const
{
    RunCells run{CharData(attribute, 0, width), CharData(curAttr_, 0, 0)};
    run.cell.setSemanticContent(semanticContent);
    const auto atom = resolvePayload ? resolvePayload() : std::nullopt;
    run.cell.payload = atom.value_or(TinyAtom::empty());
    run.placeholder.semanticContentCode = run.cell.semanticContentCode;
    run.placeholder.payload = run.cell.payload;
    return run;
}

std::size_t Buffer::insertCells(std::span<const std::int32_t> codes, std::int8_t width, const Attribute& attribute,
    const PayloadResolver& resolvePayload, const bool* widenedInPlace)
{
    const std::size_t total = codes.size();
    if (insertMode_) {
        for (std::size_t i = 0; i < total; ++i)
            if (!insertCharacter(codes[i], width, attribute, resolvePayload))
                return i;
        return total;
    }
    const auto [cell, placeholder] = runCells(attribute, width, resolvePayload);
    const std::int64_t limit = printLimit();
    for (std::size_t i = 0; i < total;) {
        const std::int64_t fit = x_ <= limit ? (limit - x_ + 1) / width : 0;
        if (fit == 0) {
            // Wrapping, or dropping at the edge, is insertCharacter's.
            if (!insertCharacter(codes[i], width, attribute, resolvePayload))
                return i;
            ++i;
            continue;
        }
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(fit, std::int64_t(total - i)));
        auto& line = lines_.row(yBase_ + y_);
        if (width == 2)
            line.writeWideRun(x_, codes.data() + i, std::int64_t(n), cell, placeholder, widenedInPlace ? widenedInPlace + i : nullptr);
        else
            line.writeNarrowRun(x_, codes.data() + i, std::int64_t(n), cell);
        x_ += std::int64_t(n) * width;
        i += n;
    }
    return total;
}

std::size_t Buffer::insertMixedCells(std::span<const std::int32_t> codes, const std::int8_t* widths, std::int64_t totalColumns,
    const Attribute& attribute, const PayloadResolver& resolvePayload, const bool* widenedInPlace)
{
    const std::size_t total = codes.size();
    if (insertMode_) {
        for (std::size_t i = 0; i < total; ++i)
            if (!insertCharacter(codes[i], widths[i], attribute, resolvePayload))
                return i;
        return total;
    }
    const auto [cell, placeholder] = runCells(attribute, 1, resolvePayload);
    const std::int64_t limit = printLimit();
    for (std::size_t i = 0; i < total;) {
        // Most often all of them fit in the row, which needs no count of what does.
        const bool allFit = i == 0 && x_ + totalColumns - 1 <= limit;
        std::size_t n = allFit ? total : 0;
        std::int64_t columns = allFit ? totalColumns : 0;
        while (i + n < total && x_ + columns + widths[i + n] - 1 <= limit)
            columns += widths[i + n++];
        if (n == 0) {
            // Wrapping, or dropping at the edge, is insertCharacter's.
            if (!insertCharacter(codes[i], widths[i], attribute, resolvePayload))
                return i;
            ++i;
            continue;
        }
        lines_.row(yBase_ + y_).writeMixedRun(x_, codes.data() + i, widths + i, std::int64_t(n), columns, cell, placeholder, widenedInPlace ? widenedInPlace + i : nullptr);
        x_ += columns;
        i += n;
    }
    return total;
}

std::string Buffer::translateBufferLineToString(std::int64_t lineIndex, bool trimRight, std::int64_t startCol,
    std::int64_t endCol, bool skipNullCellsFollowingWide, const CharacterProvider& characterProvider)
{
    return lines_.row(lineIndex).translateToString(trimRight, startCol, endCol, skipNullCellsFollowingWide, characterProvider);
}

} // namespace tervex
