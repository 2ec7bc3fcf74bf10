/*
 * Holds the native foreground and background, swaps them under reverse video, and turns the
 * terminal's colour values into QColor. mapColor fills the palette cache slot by slot and keeps
 * true colours in a bounded map. Palette changes clear stale slots first, then go through
 * colorsChanged, which drops the cached attributes, marks the full screen and queues a display, so
 * the next frame is built from the new colours.
 */
#include <Tervex/Qt/View/TerminalView.h>

#include <Tervex/Render/ColorConversion.h>

#include <QGuiApplication>

namespace tervex {

// Colours and appearance.

void TerminalView::setNativeForegroundColor(const QColor& color)
{
    // Should the terminal report the colour back through setForegroundColor while it is being set,
    // the flag turns the nested call away and nativeFg_ keeps the colour given.
    if (settingFg_)
        return;
    settingFg_ = true;
    nativeFg_ = color;
    terminal_->setForegroundColor(ColorConversion::getTerminalColor(nativeFg_));
    settingFg_ = false;
}

void TerminalView::setNativeBackgroundColor(const QColor& color)
{
    if (settingBg_)
        return;
    settingBg_ = true;
    nativeBg_ = color;
    terminal_->setBackgroundColor(ColorConversion::getTerminalColor(nativeBg_));
    paintBackground();
    settingBg_ = false;
}

void TerminalView::setBackgroundOpacity(double opacity)
{
    QColor color = nativeBg_;
    color.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    setNativeBackgroundColor(color);
    // The setter does not drop the cached attributes, so that is done here.
    colorsChanged();
}

const QColor& TerminalView::effectiveNativeForegroundColor() const
{
    return terminal_->reverseColors ? nativeBg_ : nativeFg_;
}

const QColor& TerminalView::effectiveNativeBackgroundColor() const
{
    return terminal_->reverseColors ? nativeFg_ : nativeBg_;
}

void TerminalView::setSelectedTextBackgroundColor(const QColor& color)
{
    selectedTextBackgroundColor_ = color;
    // Without a marked range, updateDisplay would find no rows to draw.
    terminal_->updateFullScreen();
    queuePendingDisplay();
}

void TerminalView::setSelectedTextForegroundColor(const QColor& color)
{
    selectedTextForegroundColor_ = color;
    terminal_->updateFullScreen();
    queuePendingDisplay();
}

void TerminalView::configureNativeColors()
{
    const QPalette palette = QGuiApplication::palette();
    setNativeForegroundColor(palette.color(QPalette::Text));
    setNativeBackgroundColor(palette.color(QPalette::Base));
}

void TerminalView::paintBackground()
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, effectiveNativeBackgroundColor());
    setPalette(palette);
}

// Colour mapping.

QColor TerminalView::mapColor(const Attribute::Color& color, bool isFg, bool isBold, bool useBright)
{
    switch (color.kind) {
    case Attribute::Color::Case::defaultColor:
        return isFg ? effectiveNativeForegroundColor() : effectiveNativeBackgroundColor();
    case Attribute::Color::Case::defaultInvertedColor: {
        QColor opaque = isFg ? effectiveNativeBackgroundColor() : effectiveNativeForegroundColor();
        // setBackgroundOpacity may have made the background translucent; as the ink of inverted
        // text it must be solid.
        opaque.setAlphaF(1);
        return opaque;
    }
    case Attribute::Color::Case::ansi256: {
        int index = color.code();
        if (useBright) {
            if (index <= 6 && isBold)
                index += 8;
        } else if (index > 7) {
            index -= 8;
        }
        // Converted on first use and kept, so installColors and colorChanged must empty a slot
        // when its palette entry changes.
        auto& slot = colors_[std::size_t(index)];
        if (!slot)
            slot = ColorConversion::make(terminal_->ansiColors()[std::size_t(index)]);
        return *slot;
    }
    case Attribute::Color::Case::trueColor: {
        if (auto found = trueColors_.find(color); found != trueColors_.end())
            return found->second;
        const QColor made(color.red, color.green, color.blue);
        // A full cache is emptied whole before the new entry goes in, which keeps its size
        // bounded.
        if (trueColors_.size() >= trueColorCacheLimit)
            trueColors_.clear();
        trueColors_.emplace(color, made);
        return made;
    }
    }
    return nativeFg_;
}

void TerminalView::colorsChanged()
{
    urlAttributes_.clear();
    attributes_.clear();
    paintBackground();
    terminal_->updateFullScreen();
    queuePendingDisplay();
}

void TerminalView::installColors(const std::vector<Color>& colors)
{
    terminal_->installPalette(colors);
    colors_.fill(std::nullopt);
    colorsChanged();
}

void TerminalView::colorChanged(Terminal&, std::optional<std::int64_t> idx)
{
    // Index 5 empties slot 5 alone; no index, or one outside 0 to 255, empties the whole cache.
    if (idx && *idx >= 0 && *idx < 256)
        colors_[std::size_t(*idx)].reset();
    else
        colors_.fill(std::nullopt);
    colorsChanged();
}

void TerminalView::setForegroundColor(Terminal&, const Color& color)
{
    setNativeForegroundColor(ColorConversion::make(color));
    colorsChanged();
}

void TerminalView::setBackgroundColor(Terminal&, const Color& color)
{
    setNativeBackgroundColor(ColorConversion::make(color));
    colorsChanged();
}

} // namespace tervex
