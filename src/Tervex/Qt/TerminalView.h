#pragma once

#include <Tervex/Qt/AccessibilityService.h>
#include <Tervex/Qt/FontSet.h>
#include <Tervex/Qt/TerminalViewDelegate.h>
#include <Tervex/Render/GlyphSlotFit.h>
#include <Tervex/Render/RunAttributes.h>
#include <Tervex/Render/ViewLineInfo.h>
#include <Tervex/Terminal/Terminal.h>
#include <Tervex/Terminal/TerminalDelegate.h>

#include <QColor>
#include <QRawFont>
#include <QSizeF>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <unordered_map>

namespace tervex {

// A widget that shows one emulated terminal. It owns the terminal, is its delegate, keeps the
// fonts, colours and drawing caches, and reports to its owner through `terminalDelegate`.
// Everything here belongs to the GUI thread.
class TerminalView : public QWidget, public TerminalDelegate {
    Q_OBJECT

public:
    using FontSet = tervex::FontSet;

    // The default font and the engine's default options.
    explicit TerminalView(QWidget* parent = nullptr);
    TerminalView(const QRect& frame, const std::optional<QFont>& font, QWidget* parent = nullptr);
    TerminalView(const QRect& frame, const std::optional<QFont>& font, const TerminalOptions& options,
        QWidget* parent = nullptr);
    ~TerminalView() override;

    TerminalViewDelegate* terminalDelegate() const { return terminalDelegate_ ? *terminalDelegate_ : nullptr; }
    void setTerminalDelegate(TerminalViewDelegate* delegate);

    AccessibilityService& accessibility() { return *accessibility_; }
    Terminal& getTerminal() const { return *terminal_; }
    const TerminalOptions& startupOptions() const { return startupOptions_; }

    // Fonts and cell metrics.
    const FontSet& fontSet() const { return fontSet_; }
    // The normal face of the set; setting it builds a new set and regrids the terminal.
    const QFont& terminalFont() const { return fontSet_.normal; }
    void setTerminalFont(const QFont& font);
    const std::optional<QSizeF>& cellDimension() const { return cellDimension_; }
    bool fontSmoothing() const { return fontSmoothing_; }
    void setFontSmoothing(bool value) { fontSmoothing_ = value; }
    double lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(double value);

    QSizeF computeFontDimensions() const;
    void resetFont();
    void resetCaches();
    bool processSizeChange(QSize newSize);
    // The terminal's grid, which `resize` would name for a QWidget.
    void resizeGrid(std::int64_t cols, std::int64_t rows);
    GlyphSlotFit glyphSlotFit(const QRawFont& font, quint32 glyph, int columnWidth) const;
    double getEffectiveWidth(QSize size) const;
    double backingScaleFactor() const;

    // Colours and appearance.
    const QColor& nativeForegroundColor() const { return nativeFg_; }
    void setNativeForegroundColor(const QColor& color);
    const QColor& nativeBackgroundColor() const { return nativeBg_; }
    void setNativeBackgroundColor(const QColor& color);
    double backgroundOpacity() const { return nativeBg_.alphaF(); }
    void setBackgroundOpacity(double opacity);
    // The default colours in force: exchanged while the terminal shows reverse video.
    const QColor& effectiveNativeForegroundColor() const;
    const QColor& effectiveNativeBackgroundColor() const;
    bool useBrightColors = true;
    BidiHostPolicy bidiHostPolicy() const { return bidiHostPolicy_; }
    void setBidiHostPolicy(BidiHostPolicy policy);
    bool customBlockGlyphs() const { return customBlockGlyphs_; }
    void setCustomBlockGlyphs(bool value);
    bool antiAliasCustomBlockGlyphs() const { return antiAliasCustomBlockGlyphs_; }
    void setAntiAliasCustomBlockGlyphs(bool value);
    const QColor& selectedTextBackgroundColor() const { return selectedTextBackgroundColor_; }
    void setSelectedTextBackgroundColor(const QColor& color);
    const QColor& selectedTextForegroundColor() const { return selectedTextForegroundColor_; }
    void setSelectedTextForegroundColor(const QColor& color);
    // Follows the desktop palette's text colours.
    void configureNativeColors();
    bool cursorColorIsDefault = true;
    bool cursorTextColorIsDefault = true;

    // Colour mapping.
    QColor mapColor(const Attribute::Color& color, bool isFg, bool isBold, bool useBrightColors = true);
    void colorsChanged();
    void installColors(const std::vector<Color>& colors);
    const std::array<std::optional<QColor>, 256>& cachedPaletteColors() const { return colors_; }
    std::size_t cachedTrueColorCount() const { return trueColors_.size(); }
    static constexpr std::size_t trueColorCacheLimit = 4096;

    // Cell attributes: what the cells of a row are drawn with, cached per attribute and apart for
    // link-underlined cells.
    const RunAttributes& getAttributes(const Attribute& attribute, bool withUrl);
    // The attributes of one character drawn in the given colours (the character under the caret).
    RunAttributes getAttributedValue(const Attribute& attribute, const QColor& fg, const QColor& bg);
    std::size_t cachedAttributeCount(bool withUrl) const { return (withUrl ? urlAttributes_ : attributes_).size(); }
    static constexpr std::size_t attributeCacheLimit = 4096;

    // Prepared rows: `row` is the ring row of `line` in the display buffer.
    ViewLineInfo buildAttributedString(std::int64_t row, const BufferLine& line, std::int64_t cols);
    // Draws the rows that `dirtyRect` touches, `bufferOffset` being the ring row shown at the top.
    void drawTerminalContents(const QRectF& dirtyRect, QPainter& painter, std::int64_t bufferOffset);
    // The phase of blinking text: true while it is shown.
    bool textBlinkVisible = true;

    // Asks for one coalesced repaint.
    void queuePendingDisplay() { update(); }

    // Answers to the terminal.
    void send(Terminal& source, std::span<const std::uint8_t> data) override;
    void sizeChanged(Terminal& source) override;
    void colorChanged(Terminal& source, std::optional<std::int64_t> idx) override;
    void setForegroundColor(Terminal& source, const Color& color) override;
    void setBackgroundColor(Terminal& source, const Color& color) override;
    void hostCurrentDirectoryUpdated(Terminal& source) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setup();
    void setupOptions();
    void setupOptions(double width, double height);
    void paintBackground();
    void drawRow(std::int64_t row, const BufferLine& line, QPainter& painter, double rowTop, double baseline,
        const QRectF& dirtyRect);
    void drawPieceText(const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit,
        QPainter& painter, double baselineY);
    const QFont& face(CharacterStyle style, bool bold) const;
    void addUnderline(RunAttributes& attributes, const Attribute& attribute, const QColor& fallback);

    std::shared_ptr<TerminalViewDelegate* const> terminalDelegate_;
    std::unique_ptr<AccessibilityService> accessibility_ = std::make_unique<AccessibilityService>();
    std::unique_ptr<Terminal> terminal_;
    TerminalOptions startupOptions_;

    std::optional<QSizeF> cellDimension_;
    bool fontSmoothing_ = true;
    double lineSpacing_ = 1.0;
    FontSet fontSet_;

    std::unordered_map<Attribute, RunAttributes> attributes_;
    std::unordered_map<Attribute, RunAttributes> urlAttributes_;
    std::array<std::optional<QColor>, 256> colors_;
    std::unordered_map<Attribute::Color, QColor> trueColors_;
    QColor nativeFg_;
    QColor nativeBg_;
    bool settingFg_ = false;
    bool settingBg_ = false;
    BidiHostPolicy bidiHostPolicy_ = BidiHostPolicy::respectTerminal;
    bool customBlockGlyphs_ = true;
    bool antiAliasCustomBlockGlyphs_ = false;
    QColor selectedTextBackgroundColor_ = QColor(0, 166, 178);
    QColor selectedTextForegroundColor_ = Qt::black;
};

} // namespace tervex
