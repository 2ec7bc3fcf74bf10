/*
 * Carries host output to the screen and user input to the delegate, and answers the terminal's
 * callbacks. Fed bytes pass through feedPrepare, the terminal and feedFinish, which paints at once
 * shortly after typing and otherwise queues one coalesced display. updateDisplay takes the
 * terminal's dirty range, widens it to the rows that bidi layout ties together and requests a
 * Metal frame or a widget update. While synchronized output is active it returns early and leaves
 * the range for later.
 */
#include <Tervex/Qt/TerminalView.h>

#include <Tervex/Qt/CaretView.h>
#include <Tervex/Render/ColorConversion.h>
#include <Tervex/Render/TerminalBidi.h>
#include <Tervex/Screen/Buffer.h>
#include <Tervex/Terminal/WindowManipulationCommand.h>

#include <QApplication>
#include <QLoggingCategory>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QThread>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tervex {

Q_DECLARE_LOGGING_CATEGORY(terminalLog)

namespace {

// Read from the steady clock, so a change of the wall clock cannot stretch or shrink the window
// measured from the last input.
std::int64_t uptimeNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The flash of the visual bell over the whole view.
class VisualBellFlash : public QWidget {
public:
    VisualBellFlash(const QColor& colour, QWidget* parent)
        : QWidget(parent)
        , colour_(colour)
    {
        setObjectName(QStringLiteral("visualBell"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    void setOpacity(double opacity)
    {
        opacity_ = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QColor colour = colour_;
        colour.setAlphaF(float(colour_.alphaF() * opacity_));
        QPainter(this).fillRect(rect(), colour);
    }

private:
    QColor colour_;
    double opacity_ = 0;
};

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

void TerminalView::feedFinish()
{
    feedingOutput_ = false;
    if (shouldDisplayImmediatelyAfterUserInput())
        updateDisplay();
    else
        queuePendingDisplay();
}

void TerminalView::importState(const TerminalStateImport& state)
{
    feedPrepare();
    try {
        getTerminal().importState(state);
    } catch (...) {
        // A throw skips feedFinish, so the flag is cleared here; otherwise the view would go on
        // counting as being fed.
        feedingOutput_ = false;
        throw;
    }
    feedFinish();
}

// The second value tells whether the viewport sits at the bottom: with yBase 200, a yDisp of 200
// gives true and 150 gives false.
TerminalView::DisplayViewport TerminalView::importedDisplayViewport() const
{
    const Buffer& buffer = getTerminal().displayBuffer();
    return {buffer.yDisp(), buffer.yDisp() == buffer.yBase()};
}

void TerminalView::recordUserInput()
{
    lastUserInputNs_.store(uptimeNs());
}

bool TerminalView::shouldDisplayImmediatelyAfterUserInput() const
{
    if (getTerminal().synchronizedOutputActive)
        return false;
    const std::int64_t last = lastUserInputNs_.load();
    // Zero stands for no input recorded yet.
    if (last == 0)
        return false;
    const std::int64_t now = uptimeNs();
    // The bound is inclusive. A stamp later than now fails the first test; its negative age would
    // pass the second.
    return now >= last && now - last <= interactiveInputDisplayWindow.count();
}

void TerminalView::queuePendingDisplay()
{
    // pendingDisplay_ lets one callback serve the calls that arrive before it runs. During
    // synchronized output nothing is scheduled; synchronizedOutputChanged queues the display when
    // it ends.
    if (getTerminal().synchronizedOutputActive || pendingDisplay_)
        return;
    pendingDisplay_ = true;
    // The view may be destroyed during the delay; the guarded pointer then reads null and the
    // callback does nothing.
    QPointer<TerminalView> self(this);
    scheduler_.scheduleAfter(displayCoalescingDelay, [self] {
        if (self)
            self->updateDisplay();
    });
}

// Reached from the timer or directly from feedFinish. A direct call clears pendingDisplay_ without
// cancelling a callback already scheduled, which then works on whatever range has gathered since,
// or finds none.
void TerminalView::updateDisplay()
{
    updateTextBlinkLifecycle();
    updateDisplay(true);
    updateDebugDisplay();
    pendingDisplay_ = false;
}

// Consumes the terminal's update range. Its rows count from the top of the viewport; adding yDisp
// turns them into buffer rows for the bidi lookup and the Metal range.
void TerminalView::updateDisplay(bool notifyAccessibility)
{
    Terminal& terminal = getTerminal();
    if (terminal.synchronizedOutputActive) {
        // The update range stays uncleared, so changes made while the screen is held are still
        // there for the display after release.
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
            // The cursor can move or hide without a row turning dirty, so its state is compared
            // and remembered separately.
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
        // A changed row can alter how other rows of its bidi paragraph are drawn, so the range
        // grows to what depends on it. With yDisp 100, rows 2 to 3 become 102 to 103; a dependency
        // of 101 to 104 comes back as viewport rows 1 to 4.
        dependency = TerminalBidi::renderingDependencyRange({a, b}, buffer, terminal.options.maximumBidiParagraphRows);
        first = std::max<std::int64_t>(0, dependency->lowerBound - buffer.yDisp());
        last = std::min(terminal.rows - 1, dependency->upperBound - buffer.yDisp());
    }
    if (metalRenderer_) {
        // Metal is given buffer rows. Without a dependency it gets the visible rows up to the last
        // existing line, and for an empty buffer no range.
        if (dependency)
            metalDirtyRange = std::pair{dependency->lowerBound, dependency->upperBound};
        else if (lineCount > 0)
            metalDirtyRange = std::pair{buffer.yDisp(), std::min(lineCount - 1, buffer.yDisp() + buffer.rows() - 1)};
        else
            metalDirtyRange.reset();
        lastRenderedCursor = renderedCursor();
        requestMetalDisplay();
    } else if (buffer.yDisp() != buffer.yBase()) {
        update();
    } else {
        update(rowsRect(first, last));
    }
    if (notifyAccessibility)
        accessibility_->invalidate();
    pendingDisplay_ = false;
}

// The row is counted in the buffer, so a growing yBase counts as a move even when the cursor keeps
// its screen row.
TerminalView::RenderedCursor TerminalView::renderedCursor() const
{
    const Buffer& buffer = getTerminal().displayBuffer();
    return {buffer.x(), buffer.yBase() + buffer.y(), getTerminal().cursorHidden};
}

// What drawing the viewport rows first..last again covers: their bands, down to the bottom edge
// when the last row is the screen's last, with the ink they left out of their bands and the ink
// they draw out of them now.
QRect TerminalView::rowsRect(std::int64_t first, std::int64_t last)
{
    const std::int64_t rows = getTerminal().rows;
    if (first <= 0 && last >= rows - 1)
        return rect();
    const double H = cellDimension_->height();
    const double scale = devicePixelRatioF();
    auto [top, bottom] = InkExtent{double(first) * H, double(last + 1) * H}.pixelRows(scale);
    if (last >= rows - 1)
        bottom = height();
    Buffer& buffer = getTerminal().displayBuffer();
    for (std::int64_t row = std::max<std::int64_t>(0, first); row <= last; ++row) {
        // Starting from the ink of the previous drawing lets strokes that are gone now be erased
        // too.
        PixelRows ink = shownInk_.at(std::size_t(row));
        const std::int64_t ring = buffer.yDisp() + row;
        if (ring < buffer.lines().count()) {
            const PixelRows now = rowInk(ring, buffer.lines()[ring], double(row) * H).pixelRows(scale);
            ink = {std::min(ink.first, now.first), std::max(ink.second, now.second)};
        }
        // An empty span must not move the edges. If the bands give 40 to 80 and a row's ink spans
        // 36 to 61, top moves to 36 and the rectangle becomes 44 high.
        if (ink.second > ink.first) {
            top = std::min(top, ink.first);
            bottom = std::max(bottom, ink.second);
        }
    }
    top = std::max(0, top);
    return QRect(0, top, width(), std::max(0, std::min(height(), bottom) - top));
}

void TerminalView::invalidateRow(std::int64_t row)
{
    const Buffer& buffer = getTerminal().displayBuffer();
    const std::int64_t viewportRow = row - buffer.yDisp();
    if (viewportRow >= 0 && viewportRow < getTerminal().rows)
        update(rowsRect(viewportRow, viewportRow));
}

// Input leaving the view.

void TerminalView::send(std::span<const std::uint8_t> data)
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "TerminalView::send", "must be called on the GUI thread");
    if (!acceptsUserInput())
        return;
    // Stamped before the bytes leave, so an echo that comes back at once already falls inside the
    // immediate display window. Refused input leaves no stamp.
    recordUserInput();
    ensureCaretIsVisible();
    getTerminal().registerUserInput(data);
    // An empty sequence changes nothing for a peer, so it is not handed on.
    if (auto* delegate = terminalDelegate(); delegate && !data.empty())
        delegate->send(*this, data);
}

// Scrolls only when the cursor's buffer row is outside the viewport. With 24 rows and the cursor
// at 205, a yDisp of 190 shows 190 to 213 and stays; a yDisp of 150 ends at 173, so the view jumps
// to yBase.
void TerminalView::ensureCaretIsVisible()
{
    Terminal& terminal = getTerminal();
    if (terminal.synchronizedOutputActive)
        return;
    Buffer& buffer = terminal.displayBuffer();
    const std::int64_t cursorRow = buffer.y() + buffer.yBase();
    if (cursorRow < buffer.yDisp() || cursorRow > buffer.yDisp() + terminal.rows - 1)
        scrollTo(buffer.yBase());
}

// Takes exactly one ASCII byte; other input, or a character the table does not map, gives an empty
// result. The cast matters where char is signed, since a byte such as 0xC3 would compare as
// negative.
std::vector<std::uint8_t> TerminalView::applyControlToEventCharacters(std::string_view characters)
{
    if (characters.size() != 1 || static_cast<unsigned char>(characters[0]) >= 0x80)
        return {};
    // The encoder's table, so Control does the same with and without the keyboard protocol.
    if (auto byte = KittyKeyboardEncoder::legacyControlMapping(char32_t(characters[0])))
        return {*byte};
    return {};
}

// Application cursor mode selects the SS3 form of the arrow keys, ESC O, over the CSI form, ESC [.
void TerminalView::sendKeyUp()
{
    send(std::string(getTerminal().applicationCursor ? "\x1bOA" : "\x1b[A"));
}

void TerminalView::sendKeyDown()
{
    send(std::string(getTerminal().applicationCursor ? "\x1bOB" : "\x1b[B"));
}

void TerminalView::sendKeyLeft()
{
    sendHorizontalKey(true);
}

void TerminalView::sendKeyRight()
{
    sendHorizontalKey(false);
}

// In a right-to-left cursor row with bidiArrowKeySwap set, the two keys trade places. The
// inequality acts as an exclusive or: left true and swap true give sendLeft false, so the sequence
// ending in C goes out.
void TerminalView::sendHorizontalKey(bool left)
{
    Terminal& terminal = getTerminal();
    Buffer& buffer = terminal.displayBuffer();
    const auto direction = TerminalBidi::resolvedBaseDirection(buffer.yBase() + buffer.y(), buffer, terminal.cols,
        terminal, fontSet_.identity, bidiHostPolicy_);
    const bool swap = terminal.bidiArrowKeySwap && direction == BidiDirection::rightToLeft;
    const bool sendLeft = left != swap;
    const bool app = terminal.applicationCursor;
    send(std::string(sendLeft ? (app ? "\x1bOD" : "\x1b[D") : (app ? "\x1bOC" : "\x1b[C")));
}

// Selection and links as drawn.

std::optional<std::pair<std::int64_t, std::int64_t>> TerminalView::selectedColumnsRange(std::int64_t row, std::int64_t cols) const
{
    if (!selection_ || !selection_->active())
        return std::nullopt;
    const Position start = selection_->start();
    const Position end = selection_->end();
    const std::int64_t termCols = getTerminal().cols;
    // The end column is exclusive, which would leave out the last column, so one is added when the
    // selection ends there. In 80 columns, 10 to 79 on one row gives length 70 and the span 10 to
    // 80.
    const std::int64_t x = termCols == end.col + 1 ? 1 : 0;
    const std::int64_t y = termCols == start.col + 1 ? 1 : 0;
    std::int64_t location = 0;
    std::int64_t length = 0;
    // The branches cover one row, end below start, and end above start. From row 5 column 10 to
    // row 7 column 4 in 80 columns, row 5 gives 10 to 80, row 6 gives 0 to 80 and row 7 gives 0 to
    // 4.
    if (start.row == row && end.row == row) {
        if (start.col < end.col) {
            location = start.col;
            length = end.col - start.col + x;
        } else if (end.col < start.col) {
            location = end.col;
            length = start.col - end.col;
        }
    } else if (start.row < end.row && row >= start.row && row <= end.row) {
        if (row == start.row) {
            location = start.col;
            length = cols - start.col;
        } else if (row == end.row) {
            length = end.col + x;
        } else {
            length = cols;
        }
    } else if (end.row < start.row && row >= end.row && row <= start.row) {
        if (row == end.row) {
            location = end.col;
            length = cols - end.col;
        } else if (row == start.row) {
            length = start.col + y;
        } else {
            length = cols;
        }
    }
    // A row outside the selection matches no branch and keeps length 0, as does a selection whose
    // ends share a cell.
    if (length <= 0)
        return std::nullopt;
    const std::int64_t lower = std::max<std::int64_t>(0, std::min(location, cols));
    const std::int64_t upper = std::max(lower, std::min(cols, location + length));
    if (lower == upper)
        return std::nullopt;
    return std::pair{lower, upper};
}

// The hover range is dropped and its rows repainted. The full-screen update is needed as well,
// since the always modes underline cells on rows that no hover range names.
void TerminalView::setLinkHighlightMode(LinkHighlightMode mode)
{
    linkHighlightMode_ = mode;
    const auto old = linkHighlightRange_;
    linkHighlightRange_.reset();
    invalidateLinkHighlight(old, std::nullopt);
    getTerminal().updateFullScreen();
    queuePendingDisplay();
}

bool TerminalView::shouldUnderlineLink(std::int64_t row, std::int64_t column, std::int64_t width, const CharData& cell) const
{
    const auto hovered = [&] {
        if (!linkHighlightRange_)
            return false;
        for (const auto& range : *linkHighlightRange_) {
            // Half-open spans are tested for overlap, so a wide character counts when one half
            // lies in the link: column 4 with width 2 passes against 5 to 9. The first range found
            // for the row decides.
            if (range.row == row)
                return range.range.lowerBound < column + width && column < range.range.upperBound;
        }
        return false;
    };
    switch (linkHighlightMode_) {
    case LinkHighlightMode::hover:
        return hovered();
    case LinkHighlightMode::hoverWithModifier:
        return commandActive_ && hovered();
    case LinkHighlightMode::always:
        return cell.payload.code != 0;
    case LinkHighlightMode::alwaysWithModifier:
        return commandActive_ && cell.payload.code != 0;
    }
    return false;
}

// Row-level counterpart of shouldUnderlineLink. It may say true for a row without links, but has
// to be true wherever a cell of the row could be underlined.
bool TerminalView::rowMayUnderlineLinks(std::int64_t row) const
{
    const auto hoveredRow = [&] {
        return linkHighlightRange_
            && std::any_of(linkHighlightRange_->begin(), linkHighlightRange_->end(),
                [&](const LinkMatch::RowRange& range) { return range.row == row; });
    };
    switch (linkHighlightMode_) {
    case LinkHighlightMode::hover:
        return hoveredRow();
    case LinkHighlightMode::hoverWithModifier:
        return commandActive_ && hoveredRow();
    case LinkHighlightMode::always:
        return true;
    case LinkHighlightMode::alwaysWithModifier:
        return commandActive_;
    }
    return false;
}

// The old rows are repainted to erase an underline, the new ones to draw it. Looping over pointers
// avoids copying the vectors.
void TerminalView::invalidateLinkHighlight(const std::optional<std::vector<LinkMatch::RowRange>>& oldRange,
    const std::optional<std::vector<LinkMatch::RowRange>>& newRange)
{
    for (const auto* ranges : {&oldRange, &newRange}) {
        if (*ranges) {
            for (const auto& range : **ranges)
                invalidateRow(range.row);
        }
    }
}

// Answers to the terminal.

void TerminalView::showCursor(Terminal&)
{
    updateCaretView();
    queueMetalDisplay();
}

void TerminalView::hideCursor(Terminal&)
{
    updateCaretView();
    queueMetalDisplay();
}

void TerminalView::setTerminalTitle(Terminal&, const std::string& title)
{
    if (auto* delegate = terminalDelegate())
        delegate->setTerminalTitle(*this, title);
}

void TerminalView::scrolled(Terminal&, std::int64_t)
{
    updateScroller();
    if (auto* delegate = terminalDelegate())
        delegate->scrolled(*this, scrollPosition());
}

void TerminalView::bufferActivated(Terminal&)
{
    updateScroller();
    getTerminal().updateFullScreen();
    queuePendingDisplay();
}

// The held screen is drawn once when the program lets it go, with the history it grew meanwhile.
void TerminalView::synchronizedOutputChanged(Terminal&, bool active)
{
    if (active)
        return;
    // The terminal's synchronizedOutputActive has to be false by now, since queuePendingDisplay
    // schedules nothing while it is set.
    updateScroller();
    queuePendingDisplay();
    if (auto* delegate = terminalDelegate())
        delegate->scrolled(*this, scrollPosition());
}

void TerminalView::bell(Terminal&)
{
    if (bellStyle == BellStyle::sound || bellStyle == BellStyle::soundAndVisual) {
        if (auto* delegate = terminalDelegate())
            delegate->bell(*this);
    }
    if (bellStyle == BellStyle::visual || bellStyle == BellStyle::soundAndVisual)
        flashVisualBell();
}

void TerminalView::flashVisualBell()
{
    ++visualBellCount_;
    // One flash at a time: a bell while it shows starts its fade again.
    if (visualBellFade_) {
        // Stopping midway does not emit finished, so the overlay survives and the fade runs again
        // from its beginning.
        visualBellFade_->stop();
        visualBellFade_->start();
        return;
    }
    auto* flash = new VisualBellFlash(nativeFg_, this);
    flash->setGeometry(rect());
    flash->show();
    auto* fade = new QVariantAnimation(flash);
    fade->setDuration(visualBellDurationMs);
    // Opacity climbs to 0.35 in the first 30 percent and falls over the rest; at 65 percent,
    // halfway down, it is 0.175.
    fade->setKeyValueAt(0, 0.0);
    fade->setKeyValueAt(0.3, 0.35);
    fade->setKeyValueAt(1, 0.0);
    connect(fade, &QVariantAnimation::valueChanged, flash, [flash](const QVariant& value) { flash->setOpacity(value.toDouble()); });
    connect(fade, &QVariantAnimation::finished, flash, &QObject::deleteLater);
    visualBellFade_ = fade;
    fade->start();
}

void TerminalView::linefeed(Terminal&)
{
    if (allowMouseReporting)
        selection_->selectNone();
}

std::optional<std::vector<std::uint8_t>> TerminalView::windowCommand(Terminal& source, const WindowManipulationCommand& command)
{
    using Case = WindowManipulationCommand::Case;
    const auto reply = [&](const std::string& text) {
        // 0x9B is the C1 control CSI; the terminal's own cc supplies the bytes for it.
        std::vector<std::uint8_t> bytes = source.cc.control(0x9B);
        bytes.insert(bytes.end(), text.begin(), text.end());
        return bytes;
    };
    const double scale = backingScaleFactor();
    switch (command.kind) {
    case Case::reportTextAreaPixelDimension: {
        // Rounded once after multiplying, so the fraction of a cell is not lost per row: a height
        // of 17.5 at scale 1 with 24 rows reports 420.
        const auto h = std::lround(cellDimension_->height() * scale * double(source.rows));
        const auto w = std::lround(cellDimension_->width() * scale * double(source.cols));
        return reply("4;" + std::to_string(h) + ";" + std::to_string(w) + "t");
    }
    case Case::reportCellSizeInPixels: {
        const auto h = std::int64_t(cellDimension_->height() * scale);
        const auto w = std::int64_t(cellDimension_->width() * scale);
        return reply("6;" + std::to_string(h) + ";" + std::to_string(w) + "t");
    }
    case Case::resizeWindowTo:
        // The window keeps its size; the request is only noted, where a program cannot flood it.
        qCDebug(terminalLog, "Request to resize to %lldx%lld", static_cast<long long>(command.first),
            static_cast<long long>(command.second));
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// The callback does not say which rows changed, so the whole screen is marked for the next
// display.
void TerminalView::selectionChanged(Terminal&)
{
    getTerminal().updateFullScreen();
    queuePendingDisplay();
}

// Gives no size until cell dimensions exist. The scale comes from getImageScale, which insertImage
// also uses to turn image pixels into view units.
std::optional<std::pair<std::int64_t, std::int64_t>> TerminalView::cellSizeInPixels(Terminal&)
{
    if (!cellDimension_)
        return std::nullopt;
    const double scale = getImageScale();
    return std::pair{std::int64_t(std::lround(cellDimension_->width() * scale)),
        std::int64_t(std::lround(cellDimension_->height() * scale))};
}

void TerminalView::cursorStyleChanged(Terminal&, CursorStyle)
{
    updateCaretView();
    queueMetalDisplay();
}

std::pair<Color, Color> TerminalView::getColors(Terminal&)
{
    return {ColorConversion::getTerminalColor(nativeFg_), ColorConversion::getTerminalColor(nativeBg_)};
}

void TerminalView::clipboardCopy(Terminal&, const std::vector<std::uint8_t>& content)
{
    if (auto* delegate = terminalDelegate())
        delegate->clipboardCopy(*this, content);
}

std::optional<std::vector<std::uint8_t>> TerminalView::clipboardRead(Terminal&)
{
    if (auto* delegate = terminalDelegate())
        return delegate->clipboardRead(*this);
    return std::nullopt;
}

void TerminalView::iTermContent(Terminal&, std::span<const std::uint8_t> content)
{
    if (auto* delegate = terminalDelegate())
        delegate->iTermContent(*this, content);
}

} // namespace tervex
