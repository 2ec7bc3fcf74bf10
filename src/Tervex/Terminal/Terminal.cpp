/*
 * Holds the terminal's own state and the operations that set it up, reset it, resize it and report
 * changes to a delegate. The constructor makes both screens, connects the parser and the buffers'
 * scroll callbacks to this object, and then setup gives the modes their starting values; a reset
 * runs setup again with a new normal buffer. `buffer` points at the active one of the two owned
 * screens and has to be set before code that draws or moves the cursor. Where a change is
 * reported, the new value is stored first, so a delegate that reads the terminal back sees it.
 * Changed rows collect in redraw ranges until clearUpdateRange empties them.
 */
#include <Tervex/Support/DiagnosticLog.h>
#include <Tervex/Terminal/Terminal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace tervex {

namespace {

// Writes the values in decimal for the log: the bytes 0x3F and 0x31 give "[63, 49]", and an empty
// span gives "[]".
std::string byteList(std::span<const std::uint8_t> bytes)
{
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out += (i ? ", " : "") + std::to_string(bytes[i]);
    return out + "]";
}

std::string paramList(std::span<const std::int32_t> pars)
{
    std::string out = "[";
    for (std::size_t i = 0; i < pars.size(); ++i)
        out += (i ? ", " : "") + std::to_string(pars[i]);
    return out + "]";
}

// A byte shown as the character of the same value, in UTF-8.
std::string asCharacter(std::uint8_t byte)
{
    if (byte < 0x80)
        return std::string(1, static_cast<char>(byte));
    // Two bytes cover every value from 0x80 up. 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 |
    // 0x29).
    return {static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
}

} // namespace

// self_, the resolvers and the callbacks installed below all hold `this`, so the object has to
// stay at one address for its whole life.
Terminal::Terminal(TerminalDelegate* delegate, TerminalOptions creationOptions, Scheduler* scheduler)
    : options(std::move(creationOptions))
    , scheduler_(scheduler)
    , self_(std::make_shared<Terminal*>(this))
    , foregroundColor_(Color::defaultForeground())
    , backgroundColor_(Color::defaultBackground())
    , payloadResolver_([this] { return resolveActiveHyperlink(); })
    , runPayloadResolver_([this] {
        // The first call resolves the hyperlink and keeps the result, and later calls return it
        // without looking again. runPayload_ therefore has to be empty whenever the active link
        // may have changed.
        if (!runPayload_)
            runPayload_ = resolveActiveHyperlink();
        return *runPayload_;
    })
{
    installedColors = Color::terminalAppColors();
    // Only the inputs are stored here; buildPalette computes the colours from them.
    paletteRecipe_ = PaletteRecipe{installedColors, options.ansi256PaletteStrategy, Color::defaultBackground(), Color::defaultForeground()};
    setDelegate(delegate);
    // Set before the buffers are made, because both constructors below take currentBidiState.
    currentBidiState = options.initialBidiState;
    bidiArrowKeySwap = options.initialBidiArrowKeySwap;

    // Made at the size setup gives them, so that the ring of a large history is laid out once.
    cols = std::max(options.cols, MINIMUM_COLS);
    rows = std::max(options.rows, MINIMUM_ROWS);
    normalBuffer = std::make_unique<Buffer>(cols, rows, tabStopWidth, options.scrollback, currentBidiState);
    normalBuffer->fillViewportRows(std::nullopt);
    // Gets no scrollback size and no rows yet; activateAltBuffer fills the rows on each switch to
    // it.
    altBuffer = std::make_unique<Buffer>(cols, rows, tabStopWidth, std::nullopt, currentBidiState);
    buffer = normalBuffer.get();
    cc = CC(false);
    parser.terminal = this;
    configureParser();
    installScrollCallback(*normalBuffer);
    installScrollCallback(*altBuffer);
    setupTabStops(-1);
    // Computes the same size as above, so its resize calls ask the buffers for no change. It needs
    // `buffer` to be set already, since it writes the margins through it.
    setup(false);
}

Terminal::~Terminal()
{
    *self_ = nullptr;
    // The cleared pointer in self_ covers a timeout callback that runs in spite of this cancel: it
    // finds null and returns.
    if (scheduler_ && synchronizedOutputTimeoutItem_)
        scheduler_->cancel(*synchronizedOutputTimeoutItem_);
    std::vector<std::uint16_t> codes(payloadCodes.begin(), payloadCodes.end());
    TinyAtom::release(codes);
}

void Terminal::setDelegate(TerminalDelegate* delegate)
{
    // A null delegate is allowed. The notifications test delegate() first, so the terminal also
    // works with nobody listening.
    tdel_ = delegate ? delegate->handle() : nullptr;
}

void Terminal::installScrollCallback(Buffer& target)
{
    // The terminal owns its buffers, so the callback never outlives it.
    target.scroll = [this](bool isWrapped) { scroll(isWrapped); };
    // `buffer` is read when the callback runs, not when it is installed, so the work is done on
    // the screen active at that moment. `target` is only where the callback is stored.
    target.scrollInFilledRows = [this](std::int64_t count, const CharData& cell) { return scrollInFilledRows(*buffer, count, cell); };
    target.scrollBetweenMarginsAtOnce = [this](std::int64_t count, const Buffer::MarginScrollRows& moveRows) {
        return scrollBetweenMarginsAtOnce(*buffer, count, moveRows);
    };
}

void Terminal::configureParser()
{
    // The texts are built only when they will be printed: unknown sequences can be a flood.
    parser.csiHandlerFallback = [this](Params pars, Bytes collect, std::uint8_t final) {
        if (!silentLog)
            log("Tervex: Unknown CSI Code (collect=" + byteList(collect) + " code=" + asCharacter(final) + " pars=" + paramList(pars) + ")");
    };
    parser.escHandlerFallback = [this](Bytes collect, std::uint8_t final) {
        if (!silentLog)
            log("Tervex: Unknown ESC Code: ESC + " + asCharacter(final) + " txt=" + byteList(collect));
    };
    // These three build their text even when logging is off; log itself then drops it.
    parser.executeHandlerFallback = [this] { log("Tervex: Unknown EXECUTE code"); };
    parser.oscHandlerFallback = [this](std::int64_t code, Bytes) { log("Tervex: Unknown OSC code: " + std::to_string(code)); };
    parser.apcHandlerFallback = [this](std::uint8_t command, Bytes) { log("Tervex: Unknown APC code: " + asCharacter(command)); };
    parser.printHandler = [this](Bytes run) { handlePrint(run); };
    parser.printStateReset = [this] { printStateReset(); };
    // Only reports: the parsing state goes back unchanged.
    parser.errorHandler = [this](ParsingState state) {
        log("Tervex: Parsing error, state: Tervex.ParsingState");
        return state;
    };
}

// Gives the modes their starting values, at construction and on a reset. The size comes from
// options, so a caller that wants to keep the current size has to store it there first, as
// resetToInitialState does.
void Terminal::setup(bool isReset)
{
    cols = std::max(options.cols, MINIMUM_COLS);
    rows = std::max(options.rows, MINIMUM_ROWS);
    if (!isReset) {
        normalBuffer->resize(cols, rows);
        altBuffer->resize(cols, rows);
    } else {
        // This can leave `buffer` null, so the activation has to follow at once: setReverseColors
        // below may call updateFullScreen, which reads through `buffer`.
        resetNormalBuffer();
        activateNormalBuffer(false);
    }
    cursorHidden = false;
    applicationKeypad = false;
    applicationCursor = false;
    // Goes through the setter, so that if the colours were reversed the screen is marked for
    // redraw and the delegate is told.
    setReverseColors(false);
    originMode = false;
    // This and the next two setters also write to both buffers, which brings a normal buffer just
    // made by the reset in line with the terminal's own flags.
    setMarginMode(false);
    setInsertMode(false);
    setWraparound(true);
    bracketedPasteMode = false;
    alternateScrollMode = true;
    keyboardModeNormal_ = {};
    keyboardModeAlt_ = {};
    gCharsets_ = {CharSets::defaultCharset, nullptr, nullptr, nullptr};
    setActiveCharset(gCharsets_[0]);
    gLevel = 0;
    curAttr = CharData::defaultAttr;
    setMouseMode(MouseMode::off);
    mouseShiftCapture = false;
    // These margins are inclusive: 24 rows and 80 columns give 0 to 23 and 0 to 79.
    // TerminalStateImport counts its bottom and right margins one higher.
    buffer->setScrollTop(0);
    buffer->setScrollBottom(rows - 1);
    buffer->setMarginLeft(0);
    buffer->setMarginRight(cols - 1);
    cc.send8bit = false;
    conformance = TerminalConformance::vt500;
    allow80To132 = false;
    xtermTitleSetUtf = false;
    xtermTitleQueryUtf = false;
    xtermTitleSetHex = false;
    xtermTitleQueryHex = false;
    activeHyperlink.reset();
    cursorBlink = false;
    hostCurrentDirectory.reset();
    lineFeedMode = options.convertEol;
    savedBidiPrivateModes.clear();
    // The normal screen's rows are new or just renewed, which leaves them without marks; the
    // alternate screen's stay through a reset.
    resetSemanticPromptState(false);
    clearSemanticMarksOnScreen(*altBuffer);
}

// Replaces the normal buffer with a blank one at the current cols and rows, so those have to hold
// the wanted size before the call.
void Terminal::resetNormalBuffer()
{
    // The active screen may be the one dropped here; the caller activates a screen next.
    if (buffer == normalBuffer.get())
        buffer = nullptr;
    // The old screen's ring and rows serve the new one: a program can reset in a loop.
    auto ring = normalBuffer->releaseRing();
    // A ring that doesn't suit the new size trades places with the spare one. For resets that
    // alternate between 80 and 132 columns, the 80-column ring waits while 132 is in use and comes
    // back at the next change.
    if (!Buffer::takesRing(ring, cols, rows, options.scrollback)) {
        std::swap(ring, spareNormalRing);
        // Its rows name no buffer while it waits.
        if (spareNormalRing.liveness)
            *spareNormalRing.liveness = nullptr;
    }
    normalBuffer = std::make_unique<Buffer>(cols, rows, tabStopWidth, options.scrollback, currentBidiState, std::move(ring));
    // The callbacks are stored in the Buffer object, so the new one needs its own.
    installScrollCallback(*normalBuffer);
    normalBuffer->fillViewportRows(std::nullopt);
}

// Switches to the normal screen and takes the cursor position along. If that screen is already
// active nothing happens, and clearAlt has no effect either.
void Terminal::activateNormalBuffer(bool clearAlt)
{
    if (buffer == normalBuffer.get())
        return;
    semanticNoteAlternateScreenSwitch();
    normalBuffer->setX(altBuffer->x());
    normalBuffer->setY(altBuffer->y());
    if (clearAlt) {
        clearKittyImages(*altBuffer, true);
        altBuffer->clear();
    }
    buffer = normalBuffer.get();
}

// The counterpart of activateNormalBuffer, again carrying the cursor position over. The rows are
// filled before `buffer` changes, so the active screen has its viewport rows from the start.
void Terminal::activateAltBuffer(std::optional<Attribute> fillAttr)
{
    if (buffer == altBuffer.get())
        return;
    semanticNoteAlternateScreenSwitch();
    altBuffer->setX(normalBuffer->x());
    altBuffer->setY(normalBuffer->y());
    altBuffer->fillViewportRows(fillAttr);
    buffer = altBuffer.get();
    // Removes images still held from an earlier visit, since a switch back with clearAlt false
    // leaves them in place.
    clearKittyImages(*altBuffer, true);
}

void Terminal::setupTabStops(std::int64_t index)
{
    normalBuffer->setupTabStops(index, tabStopWidth);
    altBuffer->setupTabStops(index, tabStopWidth);
}

void Terminal::resizeBuffers(std::int64_t newColumns, std::int64_t newRows)
{
    // The saved row is kept at the same distance from the cursor row, so the distance has to be
    // taken before the resize. With y 20 and savedY 18 it is -2; if the resize moves y to 10,
    // savedY becomes 8.
    std::int64_t distance = normalBuffer->savedY - normalBuffer->y();
    normalBuffer->resize(newColumns, newRows);
    normalBuffer->savedY = distance + normalBuffer->y();
    altBuffer->resize(newColumns, newRows);
}

// Takes exactly 16 colours; a list of another length is ignored and the old palette stays. The
// delegate isn't told.
void Terminal::installPalette(const std::vector<Color>& colors)
{
    if (colors.size() != 16)
        return;
    installedColors = colors;
    rebuildAnsiPalette(false);
}

// Records what the palette depends on and leaves the computing to buildPalette. A newer recipe
// replaces one not yet built, so several changes in a row can cost a single build.
void Terminal::rebuildAnsiPalette(bool notifyDelegate)
{
    paletteRecipe_ = PaletteRecipe{installedColors, options.ansi256PaletteStrategy, backgroundColor_, foregroundColor_};
    if (notifyDelegate)
        if (auto* d = delegate())
            d->colorChanged(*this, std::nullopt);
}

// Needs a recipe to be present, as it is dereferenced without a test. It is const although it
// fills the colour tables, so that they can be built from code that only reads.
void Terminal::buildPalette() const
{
    const PaletteRecipe recipe = std::move(*paletteRecipe_);
    paletteRecipe_.reset();
    defaultAnsiColors_ = Color::setupDefaultAnsiColors(recipe.installed, recipe.strategy, recipe.background, recipe.foreground);
    // Colours changed one by one since the last build are overwritten here by the defaults.
    ansiColors_ = defaultAnsiColors_;
}

void Terminal::setForegroundColor(const Color& color)
{
    foregroundColor_ = color;
    // Set while the delegate is being told. If the delegate calls back in with another colour,
    // that inner call stores it and returns, which prevents endless recursion, and the outer call
    // then rebuilds the palette from the stored colour.
    if (settingFgColor)
        return;
    settingFgColor = true;
    if (auto* d = delegate())
        d->setForegroundColor(*this, foregroundColor_);
    settingFgColor = false;
    // Under the xterm strategy the palette is left as it is, together with entries that were
    // changed separately.
    if (options.ansi256PaletteStrategy != Ansi256PaletteStrategy::xterm)
        rebuildAnsiPalette(true);
}

// Works as setForegroundColor does, with a guard of its own, so a delegate may set the foreground
// while it is being told about the background.
void Terminal::setBackgroundColor(const Color& color)
{
    backgroundColor_ = color;
    if (settingBgColor)
        return;
    settingBgColor = true;
    if (auto* d = delegate())
        d->setBackgroundColor(*this, backgroundColor_);
    settingBgColor = false;
    if (options.ansi256PaletteStrategy != Ansi256PaletteStrategy::xterm)
        rebuildAnsiPalette(true);
}

// No rebuild follows, because a PaletteRecipe doesn't include the cursor colour.
void Terminal::setCursorColor(const std::optional<Color>& color)
{
    cursorColor_ = color;
    if (settingCursorColor)
        return;
    settingCursorColor = true;
    if (auto* d = delegate())
        d->setCursorColor(*this, cursorColor_);
    settingCursorColor = false;
}

void Terminal::setAnsi256PaletteStrategy(Ansi256PaletteStrategy strategy)
{
    // A rebuild would overwrite colours changed one by one, so setting the same strategy again
    // must not cause one.
    if (strategy == options.ansi256PaletteStrategy)
        return;
    options.ansi256PaletteStrategy = strategy;
    rebuildAnsiPalette(true);
}

// Tells the delegate even when the mode stays the same, unlike setCursorStyle.
void Terminal::setMouseMode(MouseMode mode)
{
    mouseMode_ = mode;
    if (auto* d = delegate())
        d->mouseModeChanged(*this);
}

// The flag is kept here and in both buffers, so a switch of screens has nothing to copy.
// setInsertMode and setWraparound do the same.
void Terminal::setMarginMode(bool on)
{
    marginMode = on;
    normalBuffer->setMarginMode(on);
    altBuffer->setMarginMode(on);
}

void Terminal::setInsertMode(bool on)
{
    insertMode = on;
    normalBuffer->setInsertMode(on);
    altBuffer->setInsertMode(on);
}

void Terminal::setWraparound(bool on)
{
    wraparound = on;
    normalBuffer->setWraparound(on);
    altBuffer->setWraparound(on);
}

void Terminal::setReverseColors(bool on)
{
    if (reverseColors == on)
        return;
    reverseColors = on;
    // No cell content changes, but the look of the whole screen does, so all of it is marked for
    // redraw.
    updateFullScreen();
    if (auto* d = delegate())
        d->colorChanged(*this, std::nullopt);
}

void Terminal::setCursorStyle(CursorStyle style)
{
    if (options.cursorStyle == style)
        return;
    options.cursorStyle = style;
    if (auto* d = delegate())
        d->cursorStyleChanged(*this, style);
}

namespace {

// `text` up to its first titleScalarLimit scalars.
std::string_view cutTitle(const std::string& text)
{
    // Counts the bytes that start a UTF-8 character and skips continuation bytes (10xxxxxx), so a
    // cut falls between characters. With a limit of 3, "aé!b" is cut at its fourth character, byte
    // 4, leaving "aé!". The view points into `text`, and the callers copy it while that string
    // still exists.
    std::size_t scalars = 0;
    for (std::size_t at = 0; at < text.size(); ++at)
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && scalars++ == Terminal::titleScalarLimit)
            return std::string_view(text).substr(0, at);
    return text;
}

} // namespace

void Terminal::setTitle(const std::string& text)
{
    terminalTitle = cutTitle(text);
    // The delegate gets the shortened title, the same text that is stored.
    if (auto* d = delegate())
        d->setTerminalTitle(*this, terminalTitle);
}

void Terminal::setIconTitle(const std::string& text)
{
    iconTitle = cutTitle(text);
    if (auto* d = delegate())
        d->setTerminalIconTitle(*this, iconTitle);
}

void Terminal::restrictCursor(bool limitToLastColumn)
{
    // Without limitToLastColumn, x may stay at cols, one past the last cell: 80 on a screen of 80
    // columns. In origin mode y is held within the scroll region, otherwise within the screen.
    buffer->setX(std::min(cols - (limitToLastColumn ? 1 : 0), std::max<std::int64_t>(0, buffer->x())));
    if (originMode)
        buffer->setY(std::min(buffer->scrollBottom(), std::max(buffer->scrollTop(), buffer->y())));
    else
        buffer->setY(std::min(rows - 1, std::max<std::int64_t>(0, buffer->y())));
    updateRange(*buffer, buffer->y());
}

// A count below 1 moves by one. The right margin stops only a cursor that starts at or before it:
// with the margin at 40 in 80 columns, x 38 plus 5 stops at 40, while x 50 plus 40 goes on to 79.
void Terminal::cursorForward(std::int64_t count)
{
    std::int64_t limit = marginMode ? buffer->marginRight() : cols - 1;
    if (buffer->x() > limit)
        limit = buffer->cols() - 1;
    buffer->setX(std::min(buffer->x() + std::max<std::int64_t>(count, 1), limit));
}

// The mirror of cursorForward. With the left margin at 10, x 12 minus 5 stops at 10, while x 4
// minus 9, already outside, stops at 0.
void Terminal::cursorBackward(std::int64_t count)
{
    std::int64_t limit = marginMode ? buffer->marginLeft() : 0;
    if (buffer->x() < limit)
        limit = 0;
    buffer->setX(std::max(buffer->x() - std::max<std::int64_t>(count, 1), limit));
}

// Replies and diagnostics.

void Terminal::sendResponse(std::string_view text)
{
    // The bytes are a view of the caller's text, so a delegate that needs them after send returns
    // has to copy them.
    if (auto* d = delegate())
        d->send(*this, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void Terminal::sendBytes(const std::vector<std::uint8_t>& bytes)
{
    if (auto* d = delegate())
        d->send(*this, bytes);
}

void Terminal::log(std::string_view text) const
{
    writeLog("Info: ", text);
}

void Terminal::error(std::string_view text) const
{
    writeLog("Error: ", text);
}

void Terminal::writeLog(std::string_view kind, std::string_view text) const
{
    // silentLog wins over logSink, and a logSink that is set replaces writeDiagnostic.
    if (silentLog)
        return;
    if (logSink)
        logSink(std::string(kind).append(text));
    else
        writeDiagnostic(std::string(kind).append(text));
}

// Redraw ranges.

void Terminal::refresh(std::int64_t startRow, std::int64_t endRow)
{
    updateRange(startRow, endRow, false);
}

void Terminal::updateFullScreen()
{
    refreshStart = 0;
    refreshEnd = rows;
    // The second pair counts from the start of the buffer instead of the top of the display: with
    // yDisp at 100, row 0 is recorded as 100.
    scrollInvariantRefreshStart = buffer->yDisp();
    scrollInvariantRefreshEnd = buffer->yDisp() + rows;
}

std::optional<std::pair<std::int64_t, std::int64_t>> Terminal::getUpdateRange() const
{
    if (refreshStart == std::numeric_limits<std::int64_t>::max() && refreshEnd == -1)
        return std::nullopt;
    return std::pair{refreshStart, refreshEnd};
}

std::optional<std::pair<std::int64_t, std::int64_t>> Terminal::getScrollInvariantUpdateRange() const
{
    if (scrollInvariantRefreshStart == std::numeric_limits<std::int64_t>::max() && scrollInvariantRefreshEnd == -1)
        return std::nullopt;
    return std::pair{scrollInvariantRefreshStart, scrollInvariantRefreshEnd};
}

void Terminal::clearUpdateRange()
{
    // This pair of values stands for an empty range. The getters report nothing only when both
    // ends match it, so the two have to be written together.
    refreshStart = scrollInvariantRefreshStart = std::numeric_limits<std::int64_t>::max();
    refreshEnd = scrollInvariantRefreshEnd = -1;
}

// Reset, resize, scrollback and synchronized output.

void Terminal::resetToInitialState()
{
    // Through the setter: the alternate screen, which the reset keeps, takes the default too.
    setCurrentBidiState(options.initialBidiState);
    bidiArrowKeySwap = options.initialBidiArrowKeySwap;
    endSynchronizedOutput();
    // setup reads the size from options, so the current size is stored there first and the reset
    // keeps it.
    options.rows = rows;
    options.cols = cols;
    // setup clears cursorHidden directly, without telling the delegate. Restoring the flag keeps
    // it in step with what showCursor and hideCursor last reported.
    bool hidden = cursorHidden;
    setup(true);
    clearAllKittyImages();
    cursorHidden = hidden;
    refresh(0, rows - 1);
    syncScrollArea();
    if (auto* d = delegate())
        d->bufferActivated(*this);
}

void Terminal::cmdReset()
{
    // The parser is reset as well here; a direct call of resetToInitialState leaves the parser
    // alone.
    parser.reset();
    resetToInitialState();
}

void Terminal::switchColumns(std::int64_t newCols)
{
    newCols = std::max(newCols, MINIMUM_COLS);
    // The short way below drops the contents of the normal screen, so it is taken only if that
    // screen is blank. For an unchanged width, resize returns at once.
    if (newCols == cols || !normalBuffer->isAsRenewed()) {
        resize(newCols, rows);
        return;
    }
    // A normal screen as the last reset left it, blank and without history, is the one a reset
    // at the new width leaves, but for the cursor: the reset that follows the switch renews no
    // row of it, and the alternate screen, which stays through the reset, is resized alone.
    endSynchronizedOutput();
    const std::int64_t oldCols = cols;
    // The cursor is read before the buffer is replaced and kept inside the new width: x 100
    // becomes 79 when going from 132 to 80 columns.
    const std::int64_t x = std::min(normalBuffer->x(), newCols - 1), y = normalBuffer->y();
    const bool normalActive = buffer == normalBuffer.get();
    altBuffer->resize(newCols, rows);
    cols = newCols;
    options.cols = cols;
    resetNormalBuffer();
    // Set directly, because activateNormalBuffer would take over the alternate screen's cursor and
    // note a screen switch.
    if (normalActive)
        buffer = normalBuffer.get();
    normalBuffer->setX(x);
    normalBuffer->setY(y);
    altBuffer->setupTabStops(oldCols, tabStopWidth);
    refresh(0, rows - 1);
}

void Terminal::resize(std::int64_t newCols, std::int64_t newRows)
{
    newCols = std::max(newCols, MINIMUM_COLS);
    newRows = std::max(newRows, MINIMUM_ROWS);
    // Compared after the minimums are applied, so a request that is too small and ends at the
    // current size changes nothing.
    if (newCols == cols && newRows == rows)
        return;
    endSynchronizedOutput();
    // Both setupTabStops calls below need the old width, which is overwritten before them.
    std::int64_t oldCols = cols;
    resizeBuffers(newCols, newRows);
    cols = newCols;
    rows = newRows;
    options.cols = cols;
    options.rows = rows;
    normalBuffer->setupTabStops(oldCols, tabStopWidth);
    altBuffer->setupTabStops(oldCols, tabStopWidth);
    refresh(0, rows - 1);
}

void Terminal::clearScrollback()
{
    // Taken before the trim, since selectionsFollowTrimmedScrollback needs the old line count to
    // tell how much went away.
    std::int64_t before = normalBuffer->lines().count();
    normalBuffer->clearScrollback();
    selectionsFollowTrimmedScrollback(before);
    refresh(0, rows - 1);
}

void Terminal::changeScrollback(std::optional<std::int64_t> size)
{
    std::int64_t before = normalBuffer->lines().count();
    normalBuffer->changeHistorySize(size);
    selectionsFollowTrimmedScrollback(before);
    // An empty size is stored as 0, and a later reset builds the normal buffer from that stored
    // value.
    options.scrollback = size.value_or(0);
    refresh(0, rows - 1);
}

// A repeated begin starts the timeout afresh, but the delegate hears only about the first.
void Terminal::beginSynchronizedOutput()
{
    bool wasActive = synchronizedOutputActive;
    synchronizedOutputActive = true;
    scheduleSynchronizedOutputTimeout();
    if (!wasActive)
        if (auto* d = delegate())
            d->synchronizedOutputChanged(*this, true);
}

void Terminal::scheduleSynchronizedOutputTimeout()
{
    // Without a scheduler there is no timeout, and the mode lasts until endSynchronizedOutput is
    // called.
    if (!scheduler_)
        return;
    if (synchronizedOutputTimeoutItem_)
        scheduler_->cancel(*synchronizedOutputTimeoutItem_);
    // The callback holds a weak pointer to self_, not `this`, so it can tell that the terminal is
    // gone and doesn't prolong anything's life while it waits.
    std::weak_ptr<Terminal*> weak = self_;
    synchronizedOutputTimeoutItem_ = scheduler_->scheduleAfter(std::chrono::duration<double>(synchronizedOutputTimeoutSeconds), [weak] {
        auto alive = weak.lock();
        if (!alive || !*alive)
            return;
        Terminal& terminal = **alive;
        // Dropped first, so that endSynchronizedOutput doesn't try to cancel the item that is
        // running now.
        terminal.synchronizedOutputTimeoutItem_.reset();
        if (terminal.synchronizedOutputActive)
            terminal.endSynchronizedOutput();
    });
}

void Terminal::endSynchronizedOutput()
{
    // Lets reset and resize call this without checking whether the mode is on.
    if (!synchronizedOutputActive)
        return;
    synchronizedOutputActive = false;
    if (scheduler_ && synchronizedOutputTimeoutItem_)
        scheduler_->cancel(*synchronizedOutputTimeoutItem_);
    synchronizedOutputTimeoutItem_.reset();
    refresh(0, rows - 1);
    if (auto* d = delegate())
        d->synchronizedOutputChanged(*this, false);
}

// Character sets, keypad and cursor.

void Terminal::setgLevel(std::uint8_t level)
{
    gLevel = level;
    // There are four slots, so a level of 4 or more leaves no active character set.
    setActiveCharset(level < 4 ? gCharsets_[level] : nullptr);
}

void Terminal::setgCharset(std::uint8_t slot, const CharsetTranslation* charset)
{
    if (slot >= 4)
        return;
    gCharsets_[slot] = charset;
    // A set stored in another slot takes effect only when setgLevel selects that slot.
    if (slot == gLevel)
        setActiveCharset(charset);
}

void Terminal::cmdSelectDefaultCharset()
{
    setgLevel(0);
    setgCharset(0, CharSets::defaultCharset);
}

void Terminal::cmdKeypadApplicationMode()
{
    applicationKeypad = true;
    syncScrollArea();
}

void Terminal::cmdKeypadNumericMode()
{
    applicationKeypad = false;
    syncScrollArea();
}

void Terminal::showCursor()
{
    if (!cursorHidden)
        return;
    cursorHidden = false;
    if (auto* d = delegate())
        d->showCursor(*this);
}

void Terminal::hideCursor()
{
    if (cursorHidden)
        return;
    cursorHidden = true;
    if (auto* d = delegate())
        d->hideCursor(*this);
}

// Kitty keyboard, focus and wheel.

KittyKeyboardFlags Terminal::keyboardEnhancementFlags() const
{
    // Each screen has its own keyboard state, so a program on the alternate screen doesn't disturb
    // the flags of the normal one.
    return isCurrentBufferAlternate() ? keyboardModeAlt_.flags : keyboardModeNormal_.flags;
}

void Terminal::updateKeyboardModeState(const std::function<void(KeyboardModeState&)>& change)
{
    change(isCurrentBufferAlternate() ? keyboardModeAlt_ : keyboardModeNormal_);
}

// Returns true if the sequence was one of the four forms that start with '?', '=', '>' or '<'.
// Only '?' sends a reply; the others change the state of the active screen.
bool Terminal::handleKittyKeyboardProtocol(Params pars, Bytes collect)
{
    if (collect.size() != 1)
        return false;
    // -1 marks a missing parameter, which each form replaces with its own default: "=" sets flags
    // 0, ">" pushes 0 and "<" pops 1. So "=5u" calls set(5, 1), and "<u" calls pop(1).
    std::int64_t first = pars.empty() ? -1 : pars[0];
    switch (collect[0]) {
    case '?':
        sendResponse(cc.CSI(), "?" + std::to_string(keyboardEnhancementFlags().rawValue) + "u");
        return true;
    case '=': {
        std::int64_t mode = pars.size() >= 2 ? pars[1] : 1;
        updateKeyboardModeState([&](KeyboardModeState& state) { state.set(first < 0 ? 0 : first, mode); });
        return true;
    }
    case '>':
        updateKeyboardModeState([&](KeyboardModeState& state) { state.push(first < 0 ? 0 : first); });
        return true;
    case '<':
        updateKeyboardModeState([&](KeyboardModeState& state) { state.pop(first < 0 ? 1 : first); });
        return true;
    default:
        return false;
    }
}

bool Terminal::cmdCsiU(Params pars, Bytes collect)
{
    if (handleKittyKeyboardProtocol(pars, collect))
        return true;
    // False only when nothing was collected, which leaves a plain CSI u to the caller. Sequences
    // with an unknown prefix count as handled.
    return !collect.empty();
}

void Terminal::selectCharset(std::uint8_t designator, std::uint8_t final)
{
    // A designator not named here selects slot 3.
    std::uint8_t slot = designator == '(' ? 0 : designator == ')' || designator == '-' ? 1
        : designator == '*' || designator == '.'                                       ? 2
                                                                                       : 3;
    // An unknown final byte stores a null charset in the slot instead of keeping the old one.
    auto found = CharSets::all().find(final);
    setgCharset(slot, found == CharSets::all().end() ? nullptr : found->second);
}

void Terminal::setTerminalFocus(bool focused)
{
    // Kept even while reports are off, so a report sent later gives the current focus.
    reportedFocusState = focused;
    if (sendFocus)
        sendFocusReport();
}

void Terminal::sendFocusReport()
{
    std::vector<std::uint8_t> bytes = cc.CSI();
    bytes.push_back(reportedFocusState ? 'I' : 'O');
    if (auto* d = delegate())
        d->send(*this, bytes);
}

WheelInputRoute Terminal::wheelInputRoute(bool mouseReportingAllowed) const
{
    // The qualifier is needed: inside the class the plain name finds this member, not the free
    // function.
    return tervex::wheelInputRoute(mouseReportingAllowed, mouseMode_, isCurrentBufferAlternate(), alternateScrollMode);
}

// Adds a title under two limits, the number of entries and their total bytes, and drops the oldest
// entries first. `title` must not be null, as its size is read.
void Terminal::pushTitle(std::vector<SavedTitle>& stack, SavedTitle title)
{
    if (stack.size() >= titleStackLimit)
        stack.erase(stack.begin());
    std::size_t bytes = title->size();
    for (const auto& entry : stack)
        bytes += entry->size();
    // The total already includes the new title. If the limit were 100 bytes, entries of 40 and 50
    // plus a new one of 30 make 120, so the 40 goes and 80 remain. The new title is kept even if
    // it alone is over the limit.
    auto kept = stack.begin();
    for (; kept != stack.end() && bytes > titleStackByteLimit; ++kept)
        bytes -= (*kept)->size();
    stack.erase(stack.begin(), kept);
    stack.push_back(std::move(title));
}

// The titles can be written directly, so the last saved copy is reused only while it still
// holds the same text.
Terminal::SavedTitle Terminal::savedTitle(const std::string& title, SavedTitle& last)
{
    // Saving an unchanged title again shares one string between the stack entries.
    if (!last || *last != title)
        last = std::make_shared<const std::string>(title);
    return last;
}

// Child environment.

std::vector<std::string> Terminal::getEnvironmentVariables(const std::optional<std::string>& termName, bool trueColor)
{
    std::vector<std::string> env;
    env.push_back("TERM=" + termName.value_or("xterm-256color"));
    if (trueColor)
        env.push_back("COLORTERM=truecolor");
    // en_US.UTF-8 exists on Debian only when generated; C.UTF-8 always does.
    locale_t probe = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", nullptr);
    // newlocale returns null when the locale isn't installed, which selects the fallback.
    env.push_back(probe ? "LANG=en_US.UTF-8" : "LANG=C.UTF-8");
    if (probe)
        freelocale(probe);
    // Variables not set in this process are left out rather than passed on empty. Each value is
    // copied at once, because a later change to the environment can invalidate the pointer from
    // getenv.
    for (const char* name : {"LOGNAME", "USER", "DISPLAY", "LC_TYPE", "HOME"})
        if (const char* value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
    return env;
}

} // namespace tervex
