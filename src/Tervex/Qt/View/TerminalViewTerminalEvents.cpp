/*
 * Answers the terminal's callbacks on behalf of the widget. Title, audible bell, clipboard and
 * iTerm content requests pass to the delegate when there is one, cursor changes refresh the caret,
 * and buffer, selection and synchronized output changes queue a repaint. Scrolling during a feed
 * only sets a flag, so the scroller is not moved for each line. Size and colour queries are
 * answered from the cell dimensions and the native colours.
 */
#include <Tervex/Qt/View/TerminalView.h>

#include <Tervex/Qt/View/CaretView.h>
#include <Tervex/Render/ColorConversion.h>
#include <Tervex/Render/TerminalBidi.h>
#include <Tervex/Terminal/WindowManipulationCommand.h>

#include <QLoggingCategory>
#include <QPainter>
#include <QVariantAnimation>

namespace tervex {

Q_DECLARE_LOGGING_CATEGORY(terminalLog)

namespace {

// The flash of the visual bell over the whole view.
class VisualBellFlash : public QWidget {
public:
    VisualBellFlash(const QColor& colour, QWidget* parent)
        : QWidget(parent)
        , colour_(colour)
    {
        setObjectName(QStringLiteral("visualBell"));
        // The flash covers the whole view, so without this it would swallow clicks and selection
        // drags until the fade ends.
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
        // The fade scales the colour's own alpha: an opaque colour at opacity 0.35 is painted with
        // alpha 0.35. Opacity starts at 0, so nothing shows before the first setOpacity.
        colour.setAlphaF(float(colour_.alphaF() * opacity_));
        QPainter(this).fillRect(rect(), colour);
    }

private:
    QColor colour_;
    double opacity_ = 0;
};

} // namespace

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

// Output scrolls at every line feed; while it is parsed, the scroller follows once at the end.
void TerminalView::scrolled(Terminal&, std::int64_t)
{
    if (feedingOutput_)
        scrolledWhileFeeding_ = true;
    else
        followScroll();
}

void TerminalView::bufferActivated(Terminal&)
{
    // During a feed this call only marks the scroller as behind. Unlike followScroll, it does not
    // tell the delegate about a new position.
    updateScroller();
    getTerminal().updateFullScreen();
    queuePendingDisplay();
}

// The held screen is drawn once when the program lets it go, with the history it grew meanwhile.
void TerminalView::synchronizedOutputChanged(Terminal&, bool active)
{
    if (active)
        return;
    followScroll();
    queuePendingDisplay();
}

void TerminalView::bell(Terminal&)
{
    // The style soundAndVisual passes both tests, so the delegate is called and the flash is
    // shown. The sound itself is left to the delegate.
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
        // Starting a running animation does nothing, hence the stop first. Stopping early does not
        // emit finished, so the flash is not deleted here and can be used again.
        visualBellFade_->stop();
        visualBellFade_->start();
        return;
    }
    auto* flash = new VisualBellFlash(nativeFg_, this);
    flash->setGeometry(rect());
    flash->show();
    // The fade is a child of the flash, so the deleteLater on finished removes both together.
    auto* fade = new QVariantAnimation(flash);
    fade->setDuration(visualBellDurationMs);
    fade->setKeyValueAt(0, 0.0);
    // Opacity climbs from 0 to 0.35 in the first 30% of the duration, then falls back to 0 over
    // the rest.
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
    // Puts the CSI introducer, as the terminal's control settings encode it, before the text of
    // the answer.
    const auto reply = [&](const std::string& text) {
        std::vector<std::uint8_t> bytes = source.cc.control(0x9B);
        bytes.insert(bytes.end(), text.begin(), text.end());
        return bytes;
    };
    const double scale = backingScaleFactor();
    switch (command.kind) {
    case Case::reportTextAreaPixelDimension: {
        // Rounding comes after multiplying by the rows, so fractions of a cell are not lost per
        // row. Cells 8 wide and 16.5 high at scale 2, with 24 rows and 80 columns, give
        // "4;792;1280t", height first.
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

void TerminalView::selectionChanged(Terminal&)
{
    // The callback does not say which rows changed, so the whole screen is marked for drawing.
    getTerminal().updateFullScreen();
    queuePendingDisplay();
}

std::optional<std::pair<std::int64_t, std::int64_t>> TerminalView::cellSizeInPixels(Terminal&)
{
    // Until the cell has been measured there is no size to report, and the caller gets nullopt.
    if (!cellDimension_)
        return std::nullopt;
    const double scale = getImageScale();
    // The pair is width first, then height, the reverse of the order in the windowCommand replies.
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
    // Foreground comes first, background second.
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
