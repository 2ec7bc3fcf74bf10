/*
 * Sorts pointer events between the running program and the view's own selection, links and prompt
 * clicks. Press and double-click events pass through countClick into handlePress, which either
 * reports the press or changes the selection and records a snapshot of it. Moves then report
 * motion or extend the selection, with a timer scrolling while the pointer is held at or past an
 * edge. The release settles what the gesture was, so the snapshot and didSelectionDrag_ must last
 * until it ends. Grid positions are buffer rows, not screen rows, and sendMouseReport converts
 * them.
 */
#include <Tervex/Qt/View/TerminalView.h>

#include <Tervex/Render/TerminalBidi.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>

namespace tervex {

namespace {

constexpr int autoScrollIntervalMs = 50;

// Turns the distance past the edge into rows per timer tick, in steps. A distance of 4 gives 3
// rows and 7 gives 10; from 10 on it is a whole screen, but at least 20.
std::int64_t scrollingVelocity(std::int64_t delta, std::int64_t rows)
{
    if (delta <= 1)
        return 1;
    if (delta <= 5)
        return 3;
    if (delta <= 9)
        return 10;
    return std::max<std::int64_t>(rows, 20);
}

SemanticPromptClickModifiers semanticPromptModifiers(Qt::KeyboardModifiers modifiers)
{
    SemanticPromptClickModifiers result;
    if (modifiers.testFlag(Qt::ShiftModifier))
        result.insert(SemanticPromptClickModifiers::shift);
    if (modifiers.testFlag(Qt::ControlModifier))
        result.insert(SemanticPromptClickModifiers::control);
    if (modifiers.testFlag(Qt::AltModifier))
        result.insert(SemanticPromptClickModifiers::option);
    if (modifiers.testFlag(Qt::MetaModifier))
        result.insert(SemanticPromptClickModifiers::command);
    return result;
}

} // namespace

// Gives the cell in buffer coordinates and the pixel inside the widget. With 8 by 16 cells and
// yDisp at 100, the point (20, 40) is column 2, row 102.
TerminalView::MouseHit TerminalView::calculateMouseHit(QPointF point) const
{
    const Buffer& buffer = terminal_->displayBuffer();
    const QSizeF cell = cellDimension_.value_or(QSizeF(1, 1));
    // A NaN or infinite coordinate counts as 0, since casting it to an integer would be undefined.
    const double x = std::isfinite(point.x()) ? point.x() : 0;
    const double y = std::isfinite(point.y()) ? point.y() : 0;
    const auto cols = std::max<std::int64_t>(terminal_->cols, 1);
    const auto count = std::max<std::int64_t>(buffer.lines().count(), 1);
    auto col = std::clamp<std::int64_t>(std::int64_t(std::clamp(x / cell.width(), -1e9, 1e9)), 0, cols - 1);
    // The inner clamp keeps the cast in range. Rounding down matters above the view: with 16-pixel
    // cells y = -20 is two rows up, where truncation would give one.
    const auto row = std::clamp<std::int64_t>(buffer.yDisp() + std::int64_t(std::floor(std::clamp(y / cell.height(), -1e9, 1e9))),
        0, count - 1);
    // The point is in visual order; a row laid out right to left maps it to its logical column.
    if (row < buffer.lines().count()) {
        auto layout = TerminalBidi::layout(row, terminal_->displayBuffer(), cols, *terminal_, fontSet_.identity, bidiHostPolicy_);
        if (layout && col < std::int64_t(layout->visualToLogicalCol.size()))
            col = layout->visualToLogicalCol[std::size_t(col)];
    }
    const double px = std::clamp(x, 0.0, double(width()));
    const double py = std::clamp(y, 0.0, double(height()));
    return {Position(col, row), Position(std::int64_t(px), std::int64_t(py))};
}

// Shift keeps the mouse for the view unless the program has captured Shift. The mouse mode is not
// looked at here, so callers test it as well.
bool TerminalView::mouseReportingGate(Qt::KeyboardModifiers modifiers) const
{
    const bool shiftBypass = modifiers.testFlag(Qt::ShiftModifier) && !terminal_->mouseShiftCapture;
    return acceptsUserInput() && allowMouseReporting && !shiftBypass;
}

void TerminalView::sendMouseReport(const MouseHit& hit, int button, bool release, Qt::KeyboardModifiers modifiers,
    bool motion)
{
    // Motion without a button comes here without passing mouseReportingGate, so refused input has
    // to be stopped here too.
    if (!acceptsUserInput())
        return;
    const Buffer& buffer = terminal_->displayBuffer();
    const int flags = terminal_->encodeButton(button, release, modifiers.testFlag(Qt::ShiftModifier),
        modifiers.testFlag(Qt::AltModifier), modifiers.testFlag(Qt::ControlModifier));
    // Programs count rows from the top of the visible screen: buffer row 102 with yDisp at 100 is
    // reported as 2. A pointer outside is held to the nearest screen row.
    const auto screenRow = std::clamp<std::int64_t>(hit.grid.row - buffer.yDisp(), 0, std::max<std::int64_t>(buffer.rows() - 1, 0));
    if (motion)
        terminal_->sendMotion(flags, int(hit.grid.col), int(screenRow), int(hit.pixels.col), int(hit.pixels.row));
    else
        terminal_->sendEvent(flags, int(hit.grid.col), int(screenRow), int(hit.pixels.col), int(hit.pixels.row));
}

// Counts presses that follow each other closely in time and place. Qt sends the second press of a
// pair as a double-click event, so three quick clicks arrive as press, double-click, press and
// count 1, 2, 3. The point stored here is also where mouseMoveEvent starts a new selection.
int TerminalView::countClick(QMouseEvent* event)
{
    const auto now = std::int64_t(event->timestamp());
    const QPoint at = event->position().toPoint();
    const bool near = (at - lastClickPoint_).manhattanLength() <= QGuiApplication::styleHints()->startDragDistance();
    const bool soon = now - lastClickTime_ <= QGuiApplication::styleHints()->mouseDoubleClickInterval();
    if (event->type() == QEvent::MouseButtonDblClick)
        clickCount_ = std::max(clickCount_ + 1, 2);
    else
        clickCount_ = clickCount_ > 0 && near && soon ? clickCount_ + 1 : 1;
    lastClickTime_ = now;
    lastClickPoint_ = at;
    return clickCount_;
}

void TerminalView::mousePressEvent(QMouseEvent* event)
{
    // A program that takes button presses has the middle button; Shift takes it back.
    if (event->button() == Qt::MiddleButton
        && !(mouseReportingGate(event->modifiers()) && sendButtonPress(terminal_->mouseMode()))) {
        pastePrimarySelection();
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    handlePress(event, countClick(event));
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    handlePress(event, countClick(event));
}

void TerminalView::handlePress(QMouseEvent* event, int clickCount)
{
    // A new press cancels the prompt click still waiting from the last one, so a double click
    // selects a word without also acting on the prompt.
    if (pendingSemanticClick_) {
        pendingSemanticClick_->deleteLater();
        pendingSemanticClick_ = nullptr;
    }
    didSelectionDrag_ = false;
    // Taken before the branches below change the selection, so it keeps whether one was active
    // when the button went down.
    pointerPressSnapshot_ = {selection_->active(), false, clickCount, false};
    const MouseHit hit = calculateMouseHit(event->position());
    if (mouseReportingGate(event->modifiers()) && sendButtonPress(terminal_->mouseMode())) {
        sendMouseReport(hit, 0, false, event->modifiers(), false);
        return;
    }
    // Reached when the press was not reported. The release reads this flag to tell whether the
    // program saw the press.
    pointerPressSnapshot_.pressWasSemanticEligible = true;
    // A single click starts no selection; the first drag does that in mouseMoveEvent.
    if (clickCount == 1) {
        if (selection_->active()) {
            if (event->modifiers().testFlag(Qt::ShiftModifier))
                selection_->shiftExtend(hit.grid);
            else
                selection_->setActive(false);
        }
    } else if (clickCount == 2) {
        selection_->selectWordOrExpression(hit.grid, terminal_->displayBuffer());
    } else {
        // Every count from three up selects the whole row.
        selection_->select(hit.grid.row);
    }
    update();
}

void TerminalView::mouseMoveEvent(QMouseEvent* event)
{
    const MouseHit hit = calculateMouseHit(event->position());
    const MouseMode mode = terminal_->mouseMode();
    if (!event->buttons().testFlag(Qt::LeftButton)) {
        if (event->modifiers().testFlag(linkModifier))
            previewLinkAt(hit.grid);
        updateHoverLink(hit.grid, event->modifiers().testFlag(linkModifier));
        // Motion without a button goes as a release; it depends on the mode alone.
        if (sendMotionEvent(mode))
            sendMouseReport(hit, 0, true, event->modifiers(), true);
        return;
    }
    if (mouseReportingGate(event->modifiers())) {
        if (sendButtonTracking(mode)) {
            sendMouseReport(hit, 0, false, event->modifiers(), true);
            return;
        }
        // A program that uses the mouse but did not ask for drags still owns it, so no local
        // selection starts.
        if (mode != MouseMode::off)
            return;
    }
    if (selection_->active()) {
        selection_->dragExtend(hit.grid);
    } else {
        // Qt reports the first motion only once the pointer has moved off the pressed cell.
        selection_->setSoftStart(calculateMouseHit(lastClickPoint_).grid);
        selection_->startSelection();
        selection_->dragExtend(hit.grid);
    }
    didSelectionDrag_ = true;
    lastSelectionDragPoint_ = event->position();
    autoScrollDelta_ = 0;
    const Buffer& buffer = terminal_->displayBuffer();
    // Row relative to the top of the view. In a 24-row view 0 scrolls up by 1, -3 up by 3, and 24
    // down by 1, while the last visible row, 23, does not scroll. A negative delta means up.
    const std::int64_t d = hit.grid.row - buffer.yDisp();
    if (selection_->active()) {
        if (d <= 0)
            autoScrollDelta_ = -scrollingVelocity(-d, terminal_->rows);
        else if (d >= buffer.rows())
            autoScrollDelta_ = scrollingVelocity(d - buffer.rows(), terminal_->rows);
    }
    if (autoScrollDelta_ != 0) {
        if (!autoScrollTimer_) {
            autoScrollTimer_ = new QTimer(this);
            autoScrollTimer_->setInterval(autoScrollIntervalMs);
            connect(autoScrollTimer_, &QTimer::timeout, this, &TerminalView::autoScrollTick);
        }
        // Starting a running QTimer restarts its interval, so a pointer that keeps moving would
        // hold off the tick.
        if (!autoScrollTimer_->isActive())
            autoScrollTimer_->start();
    } else if (autoScrollTimer_) {
        autoScrollTimer_->stop();
    }
    update();
}

// Keeps the selection growing while the pointer rests at the edge and no move events arrive.
void TerminalView::autoScrollTick()
{
    if (autoScrollDelta_ == 0)
        return;
    if (autoScrollDelta_ < 0)
        scrollUp(-autoScrollDelta_);
    else
        scrollDown(autoScrollDelta_);
    // Scrolling has changed yDisp, so the same widget point now falls on another buffer row and
    // must be mapped again.
    if (selection_->active() && lastSelectionDragPoint_)
        selection_->dragExtend(calculateMouseHit(*lastSelectionDragPoint_).grid);
    update();
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    if (autoScrollTimer_)
        autoScrollTimer_->stop();
    autoScrollDelta_ = 0;
    lastSelectionDragPoint_.reset();
    const MouseHit hit = calculateMouseHit(event->position());
    const bool linkModifierHeld = event->modifiers().testFlag(linkModifier);
    updateHoverLink(hit.grid, linkModifierHeld);
    // Whether the release is reported depends on the modifiers and mode now, not on those at the
    // press.
    const bool reportsRelease = mouseReportingGate(event->modifiers()) && sendButtonRelease(terminal_->mouseMode());
    std::optional<std::pair<std::string, std::map<std::string, std::string>>> link;
    // A drag that ends on a link selects text and does not open it.
    if (!didSelectionDrag_)
        link = linkForClick(hit.grid, linkModifierHeld);
    if (link) {
        if (auto* delegate = terminalDelegate())
            delegate->requestOpenLink(*this, link->first, link->second);
        // A program that saw the press still gets its release.
        if (reportsRelease && !pointerPressSnapshot_.pressWasSemanticEligible)
            sendMouseReport(hit, 0, true, event->modifiers(), false);
    } else if (reportsRelease) {
        sendMouseReport(hit, 0, true, event->modifiers(), false);
    } else {
        scheduleSemanticClick(hit, event->modifiers());
    }
    if (didSelectionDrag_ || pointerPressSnapshot_.clickCount > 1)
        offerPrimarySelection();
    // Cleared last, because the link test, scheduleSemanticClick and the primary selection all
    // read this gesture's state.
    didSelectionDrag_ = false;
    pointerPressSnapshot_.pressWasSemanticEligible = false;
}

// Holds a single click back for a short delay, so that a second press can still turn it into a
// double click. The snapshot is copied because the release resets the member right after this
// call.
void TerminalView::scheduleSemanticClick(const MouseHit& hit, Qt::KeyboardModifiers modifiers)
{
    SemanticPromptPointerSnapshot snapshot = pointerPressSnapshot_;
    snapshot.didDrag = didSelectionDrag_;
    if (snapshot.clickCount != 1 || !acceptsUserInput())
        return;
    // Clicks that cannot lead to a prompt action end here, without a timer.
    const auto promptModifiers = semanticPromptModifiers(modifiers);
    if (!terminal_->mightRouteSemanticPromptClick(promptModifiers, snapshot))
        return;
    ++semanticDeferralScheduleCount;
    // Output may move or recycle the row during the delay, so the line and its generation are kept
    // instead of the row number, and the row is looked up again when the timer fires.
    BufferLinePtr line = terminal_->bufferLine(hit.grid.row);
    const std::uint64_t generation = line ? line->recycleGeneration() : 0;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    // The delay is in seconds and QTimer takes milliseconds: 0.5 becomes 500.
    timer->setInterval(int(semanticClickCoalescingDelay * 1000));
    pendingSemanticClick_ = timer;
    connect(timer, &QTimer::timeout, this, [this, timer, line, generation, col = hit.grid.col, promptModifiers, snapshot] {
        timer->deleteLater();
        // Cleared only while it still names this timer, so that a later click's timer is not
        // forgotten.
        if (pendingSemanticClick_ == timer)
            pendingSemanticClick_ = nullptr;
        // Input may have been turned off during the delay, so it is checked again.
        if (!line || !acceptsUserInput())
            return;
        const auto row = terminal_->semanticRow(*line, generation);
        if (row && terminal_->handleSemanticPromptClick(Position(col, *row), promptModifiers, snapshot))
            update();
    });
    timer->start();
}

void TerminalView::leaveEvent(QEvent* event)
{
    // No more move events come once the pointer has left, so hover effects must be removed here.
    removePreviewUrl();
    if (linkHighlightMode_ == LinkHighlightMode::hover || linkHighlightMode_ == LinkHighlightMode::hoverWithModifier)
        setLinkHighlight(std::nullopt);
    QWidget::leaveEvent(event);
}

} // namespace tervex
