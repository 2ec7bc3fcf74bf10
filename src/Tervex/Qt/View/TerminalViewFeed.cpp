#include <Tervex/Qt/View/TerminalView.h>

#include <Tervex/Qt/View/CaretView.h>
#include <Tervex/Render/TerminalBidi.h>

#include <QBackingStore>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <utility>

namespace tervex {

namespace {

std::int64_t uptimeNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Qt's X11 backing store waits for the X server before it paints over pixels it has sent since
// its last wait. Asking for that wait over the caret's cell after a paint takes it off the next
// key's path; a window with alpha is left alone, as the store clears what it begins to paint.
void settleSharedPixels(QWidget& view, const QRect& caret)
{
    QWidget* window = view.window();
    QBackingStore* store = view.backingStore();
    if (!store || !window->windowHandle() || window->windowHandle()->format().hasAlpha() || !view.isVisible())
        return;
    store->beginPaint(QRegion(QRect(view.mapTo(window, caret.topLeft()), caret.size())));
    store->endPaint();
}

} // namespace

// Host output.

void TerminalView::feed(std::span<const std::uint8_t> bytes)
{
    feedPrepare();
    getTerminal().feed(bytes);
    feedFinish();
}

void TerminalView::feed(std::string_view text)
{
    feed(bytesOf(text));
}

void TerminalView::feedPrepare()
{
    feedingOutput_ = true;
    search_->invalidate();
    if (allowMouseReporting)
        selection_->setActive(false);
}

void TerminalView::endFeeding()
{
    feedingOutput_ = false;
    const bool scrollerBehind = std::exchange(scrollerBehind_, false);
    if (std::exchange(scrolledWhileFeeding_, false))
        followScroll();
    else if (scrollerBehind)
        updateScroller();
}

void TerminalView::feedFinish()
{
    endFeeding();
    if (!shouldDisplayImmediatelyAfterUserInput()) {
        queuePendingDisplay();
        return;
    }
    // Output that follows the echo waits only for the pace.
    if (!keyAwaitingEcho_ && !framePacer_.frameDue(displayClock())) {
        queuePendingDisplay(std::chrono::nanoseconds::zero());
        return;
    }
    keyAwaitingEcho_ = false;
    updateDisplay();
    paintIfFrameDue();
}

// The echo of a key is painted now rather than after the events queued meanwhile; at most once a
// frame, so that a flood right after a key is still drawn in frames.
void TerminalView::paintIfFrameDue()
{
    const auto now = displayClock();
    if (metalRenderer_ || (lastPaintAtOnce_ && now - *lastPaintAtOnce_ < displayCoalescingDelay))
        return;
    lastPaintAtOnce_ = now;
    // What update() asked for waits in the window's posted paint request.
    QCoreApplication::sendPostedEvents(window(), QEvent::UpdateRequest);
    if (caretView_ && QGuiApplication::platformName() == QLatin1String("xcb"))
        QTimer::singleShot(0, caretView_, [this] {
            if (caretView_->isShown())
                settleSharedPixels(*this, caretView_->geometry());
        });
}

void TerminalView::importState(const TerminalStateImport& state)
{
    feedPrepare();
    try {
        getTerminal().importState(state);
    } catch (...) {
        endFeeding();
        throw;
    }
    feedFinish();
}

TerminalView::DisplayViewport TerminalView::importedDisplayViewport() const
{
    const Buffer& buffer = getTerminal().displayBuffer();
    return {buffer.yDisp(), buffer.yDisp() == buffer.yBase()};
}

void TerminalView::recordUserInput()
{
    lastUserInputNs_.store(uptimeNs());
    keyAwaitingEcho_ = true;
}

bool TerminalView::shouldDisplayImmediatelyAfterUserInput() const
{
    if (getTerminal().synchronizedOutputActive)
        return false;
    const std::int64_t last = lastUserInputNs_.load();
    if (last == 0)
        return false;
    const std::int64_t now = uptimeNs();
    return now >= last && now - last <= interactiveInputDisplayWindow.count();
}

void TerminalView::queuePendingDisplay(std::chrono::nanoseconds least)
{
    if (getTerminal().synchronizedOutputActive || pendingDisplay_)
        return;
    pendingDisplay_ = true;
    displayWhenDue(least);
}

// A frame drawn while the update waited moves the pace on, and one the GPU path has not
// presented yet is still to come: the update waits for them again. A frame the surface still owes
// is waited for however dear it is, as asking for the next would draw the two back to back; one
// it may not show (refused, or the window hidden) for the longest rest.
void TerminalView::displayWhenDue(std::chrono::nanoseconds least)
{
    QPointer<TerminalView> self(this);
    scheduler_.scheduleAfter(framePacer_.waitFor(displayClock(), least), [self] {
        // Drawn meanwhile, by a key's echo: a frame now would come outside the pace.
        if (!self || !self->pendingDisplay_)
            return;
        const auto now = self->displayClock();
        const bool metalFrameComing = self->metalRenderer_
            && (self->metalRenderer_->owesFrame()
                || (self->metalFrameAskedAt_ && now - *self->metalFrameAskedAt_ < FramePacer::longestRest));
        if (metalFrameComing || !self->framePacer_.frameDue(now))
            self->displayWhenDue(std::chrono::milliseconds(1));
        else
            self->updateDisplay();
    });
}

void TerminalView::updateDisplay()
{
    updateTextBlinkLifecycle();
    updateDisplay(true);
    updateDebugDisplay();
    pendingDisplay_ = false;
}

void TerminalView::updateDisplay(bool notifyAccessibility)
{
    Terminal& terminal = getTerminal();
    if (terminal.synchronizedOutputActive) {
        pendingDisplay_ = false;
        return;
    }
    updateCursorPosition();
    Buffer& buffer = terminal.displayBuffer();
    const auto range = terminal.getUpdateRange();
    if (!range) {
        if (notifyUpdateChanges) {
            if (auto* delegate = terminalDelegate())
                delegate->rangeChanged(*this, buffer.y() + buffer.yDisp(), buffer.y() + buffer.yDisp());
        }
        // Output that changed nothing shown draws no frame.
        if (metalRenderer_ && lastRenderedCursor != renderedCursor()) {
            lastRenderedCursor = renderedCursor();
            requestMetalDisplay();
        }
        pendingDisplay_ = false;
        return;
    }
    const auto [startY, endY] = *range;
    if (notifyUpdateChanges) {
        if (auto* delegate = terminalDelegate())
            delegate->rangeChanged(*this, startY, endY);
    }
    terminal.clearUpdateRange();

    std::int64_t first = startY;
    std::int64_t last = endY;
    std::optional<TerminalBidi::RowRange> dependency;
    const std::int64_t lineCount = buffer.lines().count();
    if (lineCount > 0 && startY >= 0 && endY >= startY && endY < terminal.rows) {
        const std::int64_t top = lineCount - 1;
        const std::int64_t a = std::max<std::int64_t>(0, std::min(buffer.yDisp() + startY, top));
        const std::int64_t b = std::max(a, std::min(buffer.yDisp() + endY, top));
        dependency = TerminalBidi::renderingDependencyRange({a, b}, buffer, terminal.options.maximumBidiParagraphRows);
        first = std::max<std::int64_t>(0, dependency->lowerBound - buffer.yDisp());
        last = std::min(terminal.rows - 1, dependency->upperBound - buffer.yDisp());
    }
    if (metalRenderer_) {
        if (dependency)
            metalDirtyRange = std::pair{dependency->lowerBound, dependency->upperBound};
        else if (lineCount > 0)
            metalDirtyRange = std::pair{buffer.yDisp(), std::min(lineCount - 1, buffer.yDisp() + buffer.rows() - 1)};
        else
            metalDirtyRange.reset();
        lastRenderedCursor = renderedCursor();
        requestMetalDisplay();
    } else if (buffer.yDisp() != buffer.yBase()) {
        outputFrameAsked_ = true;
        update();
    } else {
        outputFrameAsked_ = true;
        update(rowsRect(first, last));
    }
    if (notifyAccessibility)
        accessibility_->invalidate();
    pendingDisplay_ = false;
}

TerminalView::RenderedCursor TerminalView::renderedCursor() const
{
    const Buffer& buffer = getTerminal().displayBuffer();
    return {buffer.x(), buffer.yBase() + buffer.y(), getTerminal().cursorHidden};
}

// What drawing the viewport rows first..last again covers: their bands, down to the bottom edge
// when the last row is the screen's last, with the ink they left out of their bands and the ink
// they draw out of them now. The scroller is left out: it does not change with the rows, and
// repainting it would cost an echo more than the row itself.
QRect TerminalView::rowsRect(std::int64_t first, std::int64_t last)
{
    const std::int64_t rows = getTerminal().rows;
    const QRect area = terminalArea();
    if (first <= 0 && last >= rows - 1)
        return area;
    const double H = cellDimension_->height();
    const double scale = devicePixelRatioF();
    auto [top, bottom] = InkExtent{double(first) * H, double(last + 1) * H}.pixelRows(scale);
    if (last >= rows - 1)
        bottom = height();
    Buffer& buffer = getTerminal().displayBuffer();
    for (std::int64_t row = std::max<std::int64_t>(0, first); row <= last; ++row) {
        PixelRows ink = shownInk_.at(std::size_t(row));
        const std::int64_t ring = buffer.yDisp() + row;
        if (ring < buffer.lines().count()) {
            const PixelRows now = rowInk(ring, buffer.lines()[ring], double(row) * H).pixelRows(scale);
            ink = {std::min(ink.first, now.first), std::max(ink.second, now.second)};
        }
        if (ink.second > ink.first) {
            top = std::min(top, ink.first);
            bottom = std::max(bottom, ink.second);
        }
    }
    top = std::max(0, top);
    return QRect(0, top, area.width(), std::max(0, std::min(height(), bottom) - top));
}

void TerminalView::invalidateRow(std::int64_t row)
{
    const Buffer& buffer = getTerminal().displayBuffer();
    const std::int64_t viewportRow = row - buffer.yDisp();
    if (viewportRow >= 0 && viewportRow < getTerminal().rows)
        update(rowsRect(viewportRow, viewportRow));
}

} // namespace tervex
