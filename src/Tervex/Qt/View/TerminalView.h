#pragma once

#include <Tervex/Input/HangulInput.h>
#include <Tervex/Input/KittyKeyboardEncoder.h>
#include <Tervex/Qt/Drawing/ClusterGlyphs.h>
#include <Tervex/Qt/Drawing/FontSet.h>
#include <Tervex/Qt/Drawing/FramePacer.h>
#include <Tervex/Qt/Drawing/FrameRenderer.h>
#include <Tervex/Qt/Drawing/ShownRowInk.h>
#include <Tervex/Qt/Images/KittyPictures.h>
#include <Tervex/Qt/Images/ViewImage.h>
#include <Tervex/Qt/Support/QtScheduler.h>
#include <Tervex/Qt/Support/ViewWorker.h>
#include <Tervex/Qt/View/AccessibilityService.h>
#include <Tervex/Qt/View/BellStyle.h>
#include <Tervex/Qt/View/TerminalViewDelegate.h>
#include <Tervex/Render/GlyphSlotFit.h>
#include <Tervex/Render/RunAttributes.h>
#include <Tervex/Render/ViewCellPieces.h>
#include <Tervex/Render/ViewLineInfo.h>
#include <Tervex/Search/LinkMatch.h>
#include <Tervex/Search/SearchEngine.h>
#include <Tervex/Search/SearchService.h>
#include <Tervex/Search/SelectionService.h>
#include <Tervex/Terminal/Terminal.h>
#include <Tervex/Terminal/TerminalDelegate.h>

#include <QColor>
#include <QImage>
#include <QKeySequence>
#include <QPointer>
#include <QRawFont>
#include <QScrollBar>
#include <QSizeF>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

class QGlyphRun;
class QLabel;
class QTimer;
class QVariantAnimation;

namespace tervex {

class MarkedTextOverlay;
class TerminalDebugView;
class TerminalFindBar;
class TerminalProgressBarView;
struct RawKeyInput;
struct RunDecorations;

// A widget that shows one emulated terminal. It owns the terminal, is its delegate, keeps the
// fonts, colours and drawing caches, and reports to its owner through `terminalDelegate`.
// Everything here belongs to the GUI thread.
class CaretView;

class TerminalView : public QWidget, public TerminalDelegate, public FrameRendererHost {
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
    // Back to the default font, regridding the terminal.
    void resetFontSize();
    // The frame that fits the current grid exactly, with the scroller beside it.
    QRectF getOptimalFrameSize() const;
    void resetCaches();
    bool processSizeChange(QSize newSize);
    // The terminal's grid, which `resize` would name for a QWidget.
    void resizeGrid(std::int64_t cols, std::int64_t rows);
    GlyphSlotFit glyphSlotFit(const QRawFont& font, quint32 glyph, int columnWidth) const;
    // A cluster shaped as a whole: combining marks, emoji sequences, characters from a fallback face.
    void drawShapedCell(const QString& text, const QFont& font, const QColor& colour, QPointF origin, int columnWidth,
        QPainter& painter);
    // The width left to text in a frame of `size`: all of it but a shown scroller's strip.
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
    // The same row's pieces read straight from its cells, in column order, for a drawing path that
    // needs no prepared text; false, stopped part way, for a row with right-to-left text, images or
    // image placeholders, which only a prepared row describes.
    bool forEachCellPiece(std::int64_t row, const BufferLine& line, std::int64_t cols,
        const std::function<void(const ViewCellPiece&)>& visit);
    // Draws the rows that `dirtyRect` touches, `bufferOffset` being the ring row shown at the top.
    // With `shown`, what the rows left on a widget that keeps its pixels: the rows whose ink reaches
    // into `dirtyRect` are drawn as well, and `shown` learns what each row drew.
    void drawTerminalContents(const QRectF& dirtyRect, QPainter& painter, std::int64_t bufferOffset,
        ShownRowInk* shown = nullptr);
    // How many rows the widget's own paints have drawn, for counting a paint's work.
    std::uint64_t rowsPainted() const { return rowsPainted_; }
    // A drawing-debug aid: the rectangles of the paint in progress (none outside one), and them
    // written to standard output under a message, one "   -> (x, y, width, height)" line each.
    const std::vector<QRect>& rectsBeingDrawn() const { return rectsBeingDrawn_; }
    void pending(std::string_view message = "PENDING RECTS") const;
    static std::string pendingRectsText(std::string_view message, const std::vector<QRect>& rects);
    // The phase of blinking text: true while it is shown.
    bool textBlinkVisible = true;

    // Host output and redraws. Output is drawn in one update 16.67 ms after a burst began, or at
    // once when it comes within 150 ms of the user's last input: then painted before the event
    // loop runs again, at most once a frame. While output keeps coming, frames keep the frame
    // pacer's pace; a key's echo does not wait for it.
    void feed(std::span<const std::uint8_t> bytes);
    void feed(std::string_view text);
    void feedPrepare();
    void feedFinish();
    // Loads a whole terminal state as host output would arrive; a failed import redraws nothing
    // and throws the terminal's error.
    void importState(const TerminalStateImport& state);
    struct DisplayViewport {
        std::int64_t row;
        bool followsOutput;
    };
    DisplayViewport importedDisplayViewport() const;
    // Asks for a redraw at least `least` from now, once the frame pacer has a frame due.
    void queuePendingDisplay(std::chrono::nanoseconds least = displayCoalescingDelay);
    void updateDisplay();
    void updateDisplay(bool notifyAccessibility);
    void recordUserInput();
    bool pendingDisplay() const { return pendingDisplay_; }
    bool notifyUpdateChanges = false;
    static constexpr std::chrono::nanoseconds displayCoalescingDelay = FramePacer::displayFrame;
    static constexpr std::chrono::nanoseconds interactiveInputDisplayWindow{150'000'000};
    Scheduler& scheduler() { return scheduler_; }
    // What paints read the time from; tests set their own.
    std::function<std::chrono::steady_clock::time_point()> displayClock = [] { return std::chrono::steady_clock::now(); };
    // What frames have cost so far; tests note frames of their own.
    FramePacer& framePacer() { return framePacer_; }

    // Input leaving the view: the one way user input reaches the owner.
    void send(std::span<const std::uint8_t> data);
    void send(std::string_view text);
    void sendKeyUp();
    void sendKeyDown();
    void sendKeyLeft();
    void sendKeyRight();
    // The control byte for a key typed with Control: only a text of one ASCII character has one.
    static std::vector<std::uint8_t> applyControlToEventCharacters(std::string_view characters);
    // Back to the live screen when the cursor row is outside the viewport.
    void ensureCaretIsVisible();

    // Selection and links as drawn.
    SelectionService& selection() { return *selection_; }
    std::optional<std::pair<std::int64_t, std::int64_t>> selectedColumnsRange(std::int64_t row, std::int64_t cols) const;
    enum class LinkHighlightMode { hover,
        hoverWithModifier,
        always,
        alwaysWithModifier };
    LinkHighlightMode linkHighlightMode() const { return linkHighlightMode_; }
    void setLinkHighlightMode(LinkHighlightMode mode);
    bool shouldUnderlineLink(std::int64_t row, std::int64_t column, std::int64_t width, const CharData& cell) const;
    // Whether any cell of `row` may show its link underlined; false spares asking each cell.
    bool rowMayUnderlineLinks(std::int64_t row) const;
    void invalidateLinkHighlight(const std::optional<std::vector<LinkMatch::RowRange>>& oldRange,
        const std::optional<std::vector<LinkMatch::RowRange>>& newRange);

    // Bell.
    using BellStyle = tervex::BellStyle;
    BellStyle bellStyle = BellStyle::sound;
    // Flashes the view in its foreground colour: up to 35 % at 60 ms, gone by 200 ms.
    void flashVisualBell();
    static constexpr int visualBellDurationMs = 200;
    int visualBellCount() const { return visualBellCount_; }

    bool allowMouseReporting = true;

    // Progress reports of the program, shown as a bar 2 pixels high along the top edge; a
    // report not renewed within 15 s is cleared.
    static constexpr int progressReportTimeoutMs = 15000;
    TerminalProgressBarView* progressBarView() const { return progressBarView_; }
    void handleProgressReport(const ProgressReport& report);
    // The percentage shown for a report: reports without one keep the last for errors and pauses.
    std::optional<std::uint8_t> resolveProgress(const ProgressReport& report) const;
    std::optional<std::uint8_t> lastProgressValue() const { return lastProgressValue_; }
    QTimer* progressReportTimer() const { return progressReportTimer_; }
    void clearProgressReport();

    // A developer's overlay of the cursor, the viewport and the line ring over the right half of
    // the view; Ctrl+Shift+Alt+D toggles it.
    TerminalDebugView* debug() const { return debug_; }
    void setDebugOverlayVisible(bool visible);
    void updateDebugDisplay();

    // Caret.
    static inline const QColor defaultCaretColor = QColor(0, 95, 204);
    CaretView* caretView() const { return caretView_; }
    const QColor& caretColor() const { return caretColor_; }
    void setCaretColor(const QColor& color);
    const std::optional<QColor>& caretTextColor() const { return caretTextColor_; }
    void setCaretTextColor(const std::optional<QColor>& color);
    QColor effectiveCaretColor() const;
    // Sets or, given none, returns to the default the caret colour and the colour of the
    // character under a block caret.
    void setCursorColor(const std::optional<Color>& color, const std::optional<Color>& textColor);
    QColor effectiveCaretTextColor() const;
    // Whether the caret shows the view's focus (hollow and steady without it); true by default.
    bool caretViewTracksFocus() const { return caretViewTracksFocus_; }
    void setCaretViewTracksFocus(bool tracks);
    bool hasFocus() const;
    void updateCursorPosition();
    void updateCaretView();
    // Draws the caret shape into `cell`, in the painter's coordinates.
    void drawCursor(QPainter& painter, const QRectF& cell, bool focused);

    // Text blinking: a 0.7 s phase while the view is shown, the application active, motion not
    // reduced and a shown row blinks; each phase redraws only the blinking rows.
    void updateTextBlinkLifecycle();
    void textBlinkTick();
    std::vector<std::int64_t> visibleBlinkRows() const;
    void setTextBlinkApplicationActive(bool active);
    // The desktop's reduce-motion setting, which Qt does not report; owners pass it on.
    void setTextBlinkMotionReduced(bool reduced);
    bool textBlinkTimerRunning() const { return textBlinkTimer_ != nullptr; }

    // Scroller.
    QScrollBar* scroller() const { return scroller_; }
    void scrollTo(std::int64_t row);
    // The window is above the live screen; the view and its terminal share the one state.
    bool userScrolling() const { return getTerminal().userScrolling; }
    // A new history size (none: no history) or an empty history; the scroller and the owner follow.
    void changeScrollback(std::optional<std::int64_t> rows);
    void clearScrollback();
    void updateScroller();
    double scrollPosition() const;

    // Inline images: what `createImage` and `createImageFromBitmap` made, drawn at their cells.
    double getImageScale() const { return backingScaleFactor(); }
    // The largest rectangle of the image's proportions centred in `rect`; `rect` itself when
    // either has no area.
    static QRectF kittyAspectFitRect(QSizeF imageSize, const QRectF& rect);
    // The image slices whose pixels are built (only rows that were drawn have them).
    const ViewImageSlices& imageSlices() const { return *imageSlices_; }
    // A slice's pixels, built now within the slices' byte limit.
    QImage imageSlicePixels(const ViewImage& slice) { return imageSlices_->pixels(slice, applyImageLimits()); }
    // The decoded inline images, one per distinct image, that the slices are cut from. Files
    // are decoded off the GUI thread; a row shows its image once the pixels are there.
    const ViewImageSources& imageSources() const { return *imageSources_; }

    // GPU hosting. Off by default; `setUseMetal(true)` builds a renderer from the factory.
    void setFrameRendererFactory(FrameRendererFactory factory) { rendererFactory_ = std::move(factory); }
    // The factory of every view given none of its own; the application installs the GPU one.
    static void setDefaultFrameRendererFactory(FrameRendererFactory factory);
    // Where a hosted surface lies: the terminal area.
    QRect metalSurfaceRect() const { return terminalArea(); }
    // All of the view but a shown scroller, which draws itself over its own part.
    QRect terminalArea() const;
    void setUseMetal(bool value);
    bool isUsingMetalRenderer() const { return useMetalRenderer_; }
    const MetalRendererStatus& metalRendererStatus() const { return metalRendererStatus_; }
    FrameRenderer* metalRenderer() const { return metalRenderer_.get(); }
    std::size_t retiredMetalRendererCount() const { return retiredMetalRenderers_.size(); }
    MetalBufferingMode metalBufferingMode = MetalBufferingMode::perRowPersistent;
    std::optional<double> metalScaleFactorOverride() const { return metalScaleFactorOverride_; }
    void setMetalScaleFactorOverride(std::optional<double> value);
    std::optional<std::pair<std::int64_t, std::int64_t>> metalDirtyRange;
    // The cursor as the GPU surface was last asked to draw it: column, ring row and hidden. An
    // update that finds no changed rows redraws the surface only when the cursor differs.
    struct RenderedCursor {
        std::int64_t x;
        std::int64_t y;
        bool hidden;
        friend bool operator==(const RenderedCursor&, const RenderedCursor&) = default;
    };
    std::optional<RenderedCursor> lastRenderedCursor;
    bool failNextMetalRendererReplacementForTesting = false;
    void drawMetalFrameNow();
    void requestMetalDisplay();
    void updateMetalWindowRecoveryObservers();
    // One surface redraw 16.67 ms after the first request.
    void queueMetalDisplay();
    // Seconds of uptime the recovery policy reads; replaceable for tests.
    std::function<double()> uptime;
    static bool metalLiveResizeThrottleEnabled(const char* value);
    bool isMetalRendererEligibleForRetry() const override;
    void metalRendererDidPresent(FrameRenderer& renderer, std::chrono::system_clock::time_point at) override;
    void metalRendererRequiresRecovery(FrameRenderer& renderer, const MetalRendererRecoveryReport& report) override;
    void metalRendererDidBecomeIdle(FrameRenderer& renderer) override;
    double metalRenderingScaleFactor() const override;
    std::chrono::nanoseconds metalRendererOwnFrameWait(FrameRenderer& renderer) override;

    // Answers to the terminal.
    void send(Terminal& source, std::span<const std::uint8_t> data) override;
    void sizeChanged(Terminal& source) override;
    void colorChanged(Terminal& source, std::optional<std::int64_t> idx) override;
    void setForegroundColor(Terminal& source, const Color& color) override;
    void setBackgroundColor(Terminal& source, const Color& color) override;
    void hostCurrentDirectoryUpdated(Terminal& source) override;
    void showCursor(Terminal& source) override;
    void hideCursor(Terminal& source) override;
    void setTerminalTitle(Terminal& source, const std::string& title) override;
    void scrolled(Terminal& source, std::int64_t yDisp) override;
    void bufferActivated(Terminal& source) override;
    void synchronizedOutputChanged(Terminal& source, bool active) override;
    void bell(Terminal& source) override;
    void progressReport(Terminal& source, const ProgressReport& report) override;
    void linefeed(Terminal& source) override;
    bool isProcessTrusted(Terminal&) override { return true; }
    std::optional<std::vector<std::uint8_t>> windowCommand(Terminal& source, const WindowManipulationCommand& command) override;
    void selectionChanged(Terminal& source) override;
    std::optional<std::pair<std::int64_t, std::int64_t>> cellSizeInPixels(Terminal& source) override;
    void cursorStyleChanged(Terminal& source, CursorStyle newStyle) override;
    // A program's caret colour is the terminal's to keep; the caret stays the owner's.
    using TerminalDelegate::setCursorColor;
    std::pair<Color, Color> getColors(Terminal& source) override;
    void clipboardCopy(Terminal& source, const std::vector<std::uint8_t>& content) override;
    std::optional<std::vector<std::uint8_t>> clipboardRead(Terminal& source) override;
    void iTermContent(Terminal& source, std::span<const std::uint8_t> content) override;
    void createImageFromBitmap(Terminal& source, std::vector<std::uint8_t>& bytes, std::int64_t width, std::int64_t height) override;
    void createImageFromPackedBitmap(Terminal& source, const std::vector<std::uint8_t>& packed, std::int64_t width,
        std::int64_t height) override;
    void createImageFromSharedBitmap(Terminal& source, std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::int64_t width,
        std::int64_t height, PixelRect shown) override;
    void createImageFromSharedFile(Terminal& source, std::shared_ptr<const std::vector<std::uint8_t>> file, std::int64_t width,
        std::int64_t height, PixelRect shown) override;
    void createImage(Terminal& source, const std::vector<std::uint8_t>& data, const ImageSizeRequest& width,
        const ImageSizeRequest& height, bool preserveAspectRatio) override;
    void kittyImageReplaced(Terminal& source, std::uint32_t imageId) override;

signals:
    void metalRendererStatusChanged();

public:
    // ---- Input: keys, text input, mouse, wheel, links, edit commands and search ----

    // A point of the view as a cell of the display buffer's ring and as whole pixels.
    struct MouseHit {
        Position grid;
        Position pixels;
    };

    // Alt acts as Meta: an ESC prefix on the legacy road, the alt modifier in the kitty protocol.
    bool optionAsMetaKey = true;
    bool backspaceSendsControlH = false;

    // The modifier that makes a click open a link and shows every link in the modifier modes.
    Qt::KeyboardModifier linkModifier = Qt::ControlModifier;
    // A read-only view sends nothing the user does: no key, text, paste, mouse or wheel report
    // and no prompt click. Replies of the terminal itself are not user input and still go out.
    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool value) { readOnly_ = value; }
    virtual bool acceptsUserInput() const { return !readOnly_; }
    double scrollSensitivity() const { return scrollSensitivity_; }
    void setScrollSensitivity(double value);

    SelectionService& selection() const { return *selection_; }
    SearchService& search() const { return *search_; }

    KittyKeyboardEncoder kittyEncoder() const;
    bool sendKittyEvent(const KittyKeyEvent& event);
    // Committed text, typed or pasted; a paste is wrapped in bracketed-paste markers when the
    // program asked for them.
    void insertText(const QString& text, bool isPaste = false);
    bool hasMarkedText() const { return !markedText_.isEmpty(); }
    const QString& markedText() const { return markedText_; }
    bool isComposing() const { return hasMarkedText(); }
    // Shown over the caret while an input method composes; absent otherwise.
    MarkedTextOverlay* markedTextOverlay() const { return markedTextOverlay_; }
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // Edit commands; cut and zoom do nothing here and are for owners to give a body. Ctrl with
    // "=", "-" or "0" (Shift or not) asks to zoom; a zoom that answers false did nothing, and
    // its key goes on to the program.
    void copy();
    void paste();
    // The desktop's second selection, where it has one (X11, some Wayland compositors): a
    // selection made with the mouse is offered there, and the middle button pastes it through
    // the same path as paste().
    void pastePrimarySelection();
    void selectAll();
    bool selectionActive() const { return selection_->active(); }
    // The selected text while a selection is active.
    std::optional<std::string> getSelection() const;
    void selectNone();
    virtual void cut() { }
    virtual bool zoomIn() { return false; }
    virtual bool zoomOut() { return false; }
    virtual bool zoomReset() { return false; }
    // Keys the view leaves to its window's shortcuts instead of sending them.
    std::vector<QKeySequence> windowShortcuts;

    // Scrolling the view through the scrollback.
    void scrollUp(std::int64_t lines);
    void scrollDown(std::int64_t lines);

    void pageUp();
    void pageDown();

    MouseHit calculateMouseHit(QPointF point) const;
    // The link under the pointer, kept by the hover handling.
    const std::optional<std::vector<LinkMatch::RowRange>>& linkHighlightRange() const { return linkHighlightRange_; }
    void setLinkHighlight(std::optional<std::vector<LinkMatch::RowRange>> range);
    void updateHoverLink(const Position& at, std::optional<bool> modifierOverride = std::nullopt);
    // The link a click at `at` opens, with its OSC 8 parameters.
    std::optional<std::pair<std::string, std::map<std::string, std::string>>> linkForClick(const Position& at,
        bool hasLinkModifier);
    // The URI of a hyperlink payload "params;uri" and its "key=value" parameters, ':' apart.
    static std::optional<std::pair<std::string, std::map<std::string, std::string>>> urlAndParamsFrom(
        const std::string& payload);
    // The link modifier is held: links show in the modifier modes and a click opens them.
    bool commandActive() const { return commandActive_; }
    // The hyperlink target under the pointer, shown while the link modifier is held.
    QLabel* urlPreview() const { return urlPreview_; }
    void previewUrl(const std::string& payload);
    void removePreviewUrl();
    double semanticClickCoalescingDelay = 0;
    std::int64_t semanticDeferralScheduleCount = 0;

    // Search commands.
    bool findNext(const std::string& term, SearchOptions options = {}, bool scrollToResult = true);
    bool findPrevious(const std::string& term, SearchOptions options = {}, bool scrollToResult = true);
    std::pair<std::int64_t, std::int64_t> searchMatchSummary(const std::string& term, SearchOptions options = {},
        std::int64_t limit = 1000);
    void clearSearch();
    TerminalFindBar* findBar() const { return findBar_; }
    void showFindBar(bool prefillSelection = true);
    void hideFindBar();
    void performFind(bool next);
    // Find commands by their tags: 1 show, 2 next, 3 previous, 7 use the selection, 11 hide.
    void performFindAction(int tag);
    bool validateFindAction(int tag) const;
    // Text searched for last in this application, for find commands without a shown bar.
    static std::optional<std::string> findPasteboardString();
    static void updateFindPasteboard(const std::string& text);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

    // ---- end of input ----

protected:
    // Called once output held behind an image loaded elsewhere has been taken in.
    virtual void heldOutputTaken() { }
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setup();
    void setupOptions();
    void setupOptions(double width, double height);
    void paintBackground();
    // What the rows of one drawing pass share: the virtual kitty placements of the shown screen.
    struct PlaceholderPass {
        std::unordered_map<std::uint32_t, std::vector<const KittyPlacementRecord*>> placements;
    };
    // Each answers the span of y the row's drawing covers: its band and whatever reaches out of it.
    InkExtent drawRow(std::int64_t row, const BufferLine& line, QPainter& painter, double rowTop, double baseline,
        const QRectF& dirtyRect, PlaceholderPass& pass);
    InkExtent rowInk(std::int64_t row, const BufferLine& line, double rowTop);
    InkExtent imageInk(const ViewLineInfo& info, double rowTop) const;
    double baselineOffset() const;
    RunDecorations runDecorations() const;
    // The glyph runs of a piece's text, of one cell's and of a shaped cluster, placed as they are drawn.
    const QFont& pieceFont(const AttributedPiece& piece) const;
    void forEachPieceRun(const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit, double baselineY,
        const std::function<void(const QGlyphRun&)>& visit);
    // `faceGlyph(glyph, position)` takes each glyph drawn from the face as it is, a call a glyph.
    template <typename FaceGlyph>
    void forEachCellGlyph(const QRawFont& raw, const QFont& font, const QString& drawn, QPointF origin, int columnWidth,
        const FaceGlyph& faceGlyph, const std::function<void(const QGlyphRun&)>& visit) const;
    void forEachShapedRun(const QString& text, const QFont& font, QPointF origin, int columnWidth,
        const std::function<void(const QGlyphRun&)>& visit) const;
    // The span of y from the baseline that a cell's text covers in one font, kept by text and
    // slot width: it does not depend on the cell's column.
    struct CellInkKey {
        QString text;
        int columnWidth = 1;
        friend bool operator==(const CellInkKey&, const CellInkKey&) = default;
    };
    struct CellInkKeyHash {
        std::size_t operator()(const CellInkKey& key) const { return qHash(key.text) ^ std::size_t(key.columnWidth); }
    };
    using CellInks = std::unordered_map<CellInkKey, std::pair<double, double>, CellInkKeyHash>;
    std::pair<double, double> cellInk(CellInks& inks, const QRawFont& raw, const QFont& font, const QString& cellText,
        int columnWidth);
    void drawPlaceholder(const KittyPlaceholderCell& cell, QPainter& painter, double rowTop, PlaceholderPass& pass);
    // A store image that placeholder cells show, made once for the bytes sent: raw pixels shared,
    // a file's pixels from the decoder.
    struct PlaceholderImage {
        const void* bytes = nullptr;
        QImage shared;
        std::shared_ptr<ViewImageSource> source;
    };
    const QImage* kittyPlaceholderImage(std::uint32_t imageId);
    PlaceholderImage placeholderImageOf(const KittyGraphicsPayload& payload);
    void forgetPlaceholderImagesGoneFromTheStore();
    void drawPieceText(const ViewLineSegment& segment, const AttributedPiece& piece, int firstUnit,
        QPainter& painter, double baselineY, InkExtent& ink);
    const QFont& face(CharacterStyle style, bool bold) const;
    void addUnderline(RunAttributes& attributes, const Attribute& attribute, const QColor& fallback);
    bool shouldDisplayImmediatelyAfterUserInput() const;
    QRect rowsRect(std::int64_t first, std::int64_t last);
    void invalidateRow(std::int64_t row);
    void drawImages(const ViewLineInfo& info, QPainter& painter, double rowTop, bool belowText);
    std::int64_t applyImageLimits();
    void setupImageDecoding();
    void forEachShownSlice(const std::function<void(const ViewImage&)>& visit) const;
    // Whether a shown row carries a slice of the image source `id`, or placeholder cells show it.
    bool showsImageSource(std::uint64_t id) const;
    bool placeholdersShowImageSource(std::uint64_t id) const;
    void imageDecoded(std::uint64_t id, QImage pixels);
    void showArrivedImages();
    static constexpr std::chrono::milliseconds imageArrivalCoalescingDelay{100};
    bool imagesArrivedUnshown_ = false;
    std::optional<Scheduler::Token> imageArrivalTimer_;
    // `crop`: the part of a kitty image shown, none for all of it.
    void insertBitmap(Terminal& source, std::shared_ptr<ViewImageSource> image, std::int64_t width,
        std::optional<PixelRect> crop = std::nullopt);
    void insertImage(std::shared_ptr<ViewImageSource> image, const ImageSizeRequest& width, const ImageSizeRequest& height,
        bool preserveAspectRatio, std::optional<PixelRect> crop = std::nullopt);
    // The part `shown` of a width x height image whose bytes another owner keeps: raw pixels, or
    // a file decoded where drawn.
    std::shared_ptr<ViewImageSource> sharedImageSource(std::shared_ptr<const std::vector<std::uint8_t>> bytes, bool isFile,
        std::int64_t width, std::int64_t height, PixelRect shown);
    static std::optional<PixelRect> cropOf(PixelRect shown, std::int64_t width, std::int64_t height);
    void sendHorizontalKey(bool left);
    void layoutChildren();
    void updateMetalRenderer(bool enabled);
    void insertMetalView(FrameRenderer& renderer);
    void retireMetalRenderer(std::unique_ptr<FrameRenderer> renderer);
    void replaceMetalRendererAfterFailure();
    void disableMetalRendererAfterFailure(const std::string& reason);
    bool pendingMetalDisplay_ = false;
    RenderedCursor renderedCursor() const;
    void metalSurfaceResized();
    void updateMetalRendererStatus(MetalRendererStatus::State state);
    void setMetalRendererStatus(const MetalRendererStatus& status);

    std::shared_ptr<TerminalViewDelegate* const> terminalDelegate_;
    // Before the terminal: it gives the terminal its timers.
    QtScheduler scheduler_;
    std::unique_ptr<AccessibilityService> accessibility_ = std::make_unique<AccessibilityService>();
    std::unique_ptr<Terminal> terminal_;
    std::shared_ptr<ViewImageSlices> imageSlices_ = std::make_shared<ViewImageSlices>();
    std::shared_ptr<ViewImageSources> imageSources_ = std::make_shared<ViewImageSources>();
    std::shared_ptr<ViewImageDecoder> imageDecoder_;
    std::unordered_map<std::uint32_t, PlaceholderImage> placeholderImages_;
    KittyPictures kittyPictures_;
    // Decodes the terminal's large kitty images away from this thread.
    std::unique_ptr<ViewWorker> kittyDecodes_;
    TerminalOptions startupOptions_;

    std::optional<QSizeF> cellDimension_;
    ShownRowInk shownInk_;
    std::uint64_t rowsPainted_ = 0;
    // By font key; dropped with the other caches and whenever it holds more than its limit.
    std::unordered_map<QString, CellInks> cellInks_;
    std::size_t cellInkCount_ = 0;
    static constexpr std::size_t cellInkCacheLimit = 4096;
    // Made before the first paint and kept across paints, by both drawing paths.
    std::unique_ptr<ClusterGlyphs> clusterGlyphs_ = std::make_unique<ClusterGlyphs>();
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

    // ---- Input state ----
    void setupInput();
    bool handleEditShortcut(const RawKeyInput& input, bool perform);
    bool handleZoomShortcut(const RawKeyInput& input);
    bool sendLegacyKey(const RawKeyInput& input);
    void sendText(const QString& text);
    void sendKittyKey(const RawKeyInput& input);
    void sendModifierKey(const RawKeyInput& input, bool pressed);
    void sendKeyRelease(const RawKeyInput& input);
    void updateMarkedTextOverlay();
    void commitText(const QString& text);
    void replaceCommittedText(int units, const QString& text);
    void sendDeletes(int count);
    QRectF caretCellRect() const;
    bool mouseReportingGate(Qt::KeyboardModifiers modifiers) const;
    void sendMouseReport(const MouseHit& hit, int button, bool release, Qt::KeyboardModifiers modifiers, bool motion);
    int countClick(QMouseEvent* event);
    void handlePress(QMouseEvent* event, int clickCount);
    void offerPrimarySelection() const;
    void scheduleSemanticClick(const MouseHit& hit, Qt::KeyboardModifiers modifiers);
    void previewLinkAt(const Position& at);
    void autoScrollTick();
    void scrollToReveal(std::int64_t row);
    bool applySearchResult(const SearchResult& result, bool scrollToResult);
    void updateFindBarSummary(const std::string& term, SearchOptions options);
    TerminalFindBar& ensureFindBar();
    void handleFindBarSearchChanged(const QString& text);
    void handleFindBarOptionsChanged(SearchOptions options);

    std::unique_ptr<SelectionService> selection_;
    std::unique_ptr<SearchService> search_;
    bool readOnly_ = false;
    double scrollSensitivity_ = 1.0;
    double scrollAccumulator_ = 0;
    int wheelAngleAccumulator_ = 0;
    QString markedText_;
    int markedCursor_ = 0;
    // The last characters committed, which an input method may ask to replace, and the watch
    // that puts back a syllable whose final consonant a Korean input method moved on.
    QString recentCommit_;
    HangulInput::ResyllabificationTransaction hangulTransaction_;
    std::vector<QRect> rectsBeingDrawn_;
    MarkedTextOverlay* markedTextOverlay_ = nullptr;
    // Click counting: Qt reports double clicks but no triple click.
    int clickCount_ = 0;
    std::int64_t lastClickTime_ = 0;
    QPoint lastClickPoint_;
    bool pressReported_ = false;
    bool didSelectionDrag_ = false;
    SemanticPromptPointerSnapshot pointerPressSnapshot_;
    QTimer* pendingSemanticClick_ = nullptr;
    QTimer* autoScrollTimer_ = nullptr;
    std::int64_t autoScrollDelta_ = 0;
    std::optional<QPointF> lastSelectionDragPoint_;
    std::optional<std::vector<LinkMatch::RowRange>> linkHighlightRange_;
    QLabel* urlPreview_ = nullptr;
    bool commandActive_ = false;
    TerminalFindBar* findBar_ = nullptr;
    std::string findBarTerm_;
    SearchOptions findBarOptions_;
    bool pendingDisplay_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastPaintAtOnce_;
    FramePacer framePacer_;
    // A key was typed since the last frame: its echo is drawn without waiting for the pace.
    bool keyAwaitingEcho_ = false;
    // On the painter's path, frames that show output set the pace; a paint the window asks for
    // (an expose, a resize) does not. The GPU path's frames all do, as each draws the output that
    // came in meanwhile: when it was asked for the frame it has not presented yet.
    bool outputFrameAsked_ = false;
    std::optional<std::chrono::steady_clock::time_point> metalFrameAskedAt_;
    // While output is parsed, what the terminal sends answers the program.
    bool feedingOutput_ = false;
    // Output scrolled while it was parsed: the scroller and the owner follow once it is all in.
    bool scrolledWhileFeeding_ = false;
    // The scroller's range or state changed while output was parsed: it follows once it is all in.
    bool scrollerBehind_ = false;
    std::atomic<std::int64_t> lastUserInputNs_{0};
    LinkHighlightMode linkHighlightMode_ = LinkHighlightMode::hoverWithModifier;
    CaretView* caretView_ = nullptr;
    QColor caretColor_ = defaultCaretColor;
    bool caretViewTracksFocus_ = true;
    int visualBellCount_ = 0;
    QPointer<QVariantAnimation> visualBellFade_;
    TerminalProgressBarView* progressBarView_ = nullptr;
    TerminalDebugView* debug_ = nullptr;
    QTimer* progressReportTimer_ = nullptr;
    std::optional<std::uint8_t> lastProgressValue_;
    std::optional<QColor> caretTextColor_;
    QTimer* textBlinkTimer_ = nullptr;
    bool textBlinkApplicationActive_ = true;
    bool textBlinkMotionReduced_ = false;
    void setupTextBlinking();
    void afterHistoryChange();
    // The scroller and the owner follow the viewport.
    void followScroll();
    void endFeeding();
    void paintIfFrameDue();
    void displayWhenDue(std::chrono::nanoseconds least);
    void invalidateTextBlinkRows(const std::vector<std::int64_t>& rows);
    // The width a shown scroller takes from the text, and what it takes now: nothing while hidden.
    int scrollerWidth() const;
    int reservedScrollerWidth() const;
    QScrollBar* scroller_ = nullptr;
    bool settingScroller_ = false;

    FrameRendererFactory rendererFactory_;
    std::unique_ptr<FrameRenderer> metalRenderer_;
    std::vector<std::unique_ptr<FrameRenderer>> retiredMetalRenderers_;
    // The window whose exposure and un-minimising ask the GPU surface for a frame.
    QPointer<QWidget> observedTop_;
    QPointer<QWindow> observedWindow_;
    MetalAutomaticRecoveryPolicy automaticMetalRecoveryPolicy_;
    std::optional<std::uint64_t> openRecoveryTrace_; // from the start of a recovery to the next frame
    bool useMetalRenderer_ = false;
    MetalRendererStatus metalRendererStatus_;
    std::optional<double> metalScaleFactorOverride_;
};

} // namespace tervex
