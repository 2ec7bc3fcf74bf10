#pragma once

// The terminal folder: the terminal object with its commands, modes, reports, OSC, print path,
// scrolling and state import.

#include <Tervex/Graphics/KittyGraphicsState.h>
#include <Tervex/Graphics/KittyTransmissionMedia.h>
#include <Tervex/Input/KittyKeyboardProtocol.h>
#include <Tervex/Parser/ByteScans.h>
#include <Tervex/Parser/CharSets.h>
#include <Tervex/Parser/ControlCodes.h>
#include <Tervex/Parser/EscapeSequenceParser.h>
#include <Tervex/Screen/Buffer.h>
#include <Tervex/Screen/CharData.h>
#include <Tervex/Screen/Colors.h>
#include <Tervex/Screen/GraphemeClusterTable.h>
#include <Tervex/Screen/SettledRows.h>
#include <Tervex/Support/Scheduler.h>
#include <Tervex/Terminal/RecentClusters.h>
#include <Tervex/Terminal/RowChecksums.h>
#include <Tervex/Terminal/SgrInterpreter.h>
#include <Tervex/Terminal/StateImport.h>
#include <Tervex/Terminal/TerminalDelegate.h>
#include <Tervex/Terminal/TerminalModes.h>
#include <Tervex/Terminal/TerminalOptions.h>
#include <Tervex/Terminal/UserInputScanner.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tervex {

class SelectionService;
struct ScalarProperties;

// Rows a run of whole sequences marks, held in registers and joined to both redraw ranges at
// once (`Terminal::joinMarks`): within such a run the view's offset moves only by a general
// print, before which they are joined, and every other mark on the way only widens the ranges.
struct RowMarks {
    std::int64_t low = std::numeric_limits<std::int64_t>::max();
    std::int64_t high = -1;
    void mark(std::int64_t a, std::int64_t b)
    {
        low = std::min(low, std::min(a, b));
        high = std::max(high, std::max(a, b));
    }
};

// One emulated terminal: its two screens, modes, parser, palettes and the bookkeeping of
// links and clusters. Used from one thread; talks to its host through the delegate.
class Terminal {
public:
    using Bytes = std::span<const std::uint8_t>;
    using Params = std::span<const std::int32_t>;

    static constexpr std::int64_t MINIMUM_COLS = 2;
    static constexpr std::int64_t MINIMUM_ROWS = 1;
    static constexpr std::size_t titleStackLimit = 256;
    static constexpr std::size_t titleStackByteLimit = 1u << 20;
    // Titles are cut to this many scalars: far more than a window or tab shows.
    static constexpr std::size_t titleScalarLimit = 4096;
    // A title on a stack; pushing the same title again shares it.
    using SavedTitle = std::shared_ptr<const std::string>;

    using MouseMode = tervex::MouseMode;
    using MouseProtocolEncoding = tervex::MouseProtocolEncoding;
    using WheelInputRoute = tervex::WheelInputRoute;
    using TerminalConformance = tervex::TerminalConformance;
    using ProgressReport = tervex::ProgressReport;
    using ProgressReportState = tervex::ProgressReportState;
    using KeyboardModeState = tervex::KeyboardModeState;

    struct ActiveHyperlink {
        enum class Kind { pending,
            resolved,
            unavailable };
        Kind kind = Kind::unavailable;
        std::string text;
        TinyAtom atom;
    };

    Terminal(TerminalDelegate* delegate, TerminalOptions options = TerminalOptions::defaultOptions(), Scheduler* scheduler = nullptr);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Delegate (held without ownership).
    TerminalDelegate* delegate() const { return tdel_ ? *tdel_ : nullptr; }
    void setDelegate(TerminalDelegate* delegate);

    // Selections of the display buffer, held weakly; the scroll paths tell them which rows moved.
    void registerSelection(SelectionService& selection);
    void selectionsAdjustForInPlaceScroll(std::int64_t top, std::int64_t bottom, std::int64_t lines);
    bool hasSelections() const { return !selections_.empty(); }
    void selectionsInvalidateForColumnRestrictedScroll(std::int64_t top, std::int64_t bottom, std::int64_t left, std::int64_t right);
    // Rows trimmed from the start of the normal buffer's ring move every selection up with them.
    void selectionsFollowTrimmedScrollback(std::int64_t linesBefore);

    // Byte feed and replies.
    void feed(Bytes buffer) { parse(buffer); }
    void feed(const std::vector<std::uint8_t>& byteArray) { parse(byteArray); }
    void feed(std::string_view text) { parse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}); }
    void parse(Bytes buffer)
    {
        if (waitingForDecode_) {
            heldInput_.insert(heldInput_.end(), buffer.begin(), buffer.end());
            return;
        }
        std::size_t taken = 0;
        while (taken < buffer.size() && !waitingForDecode_)
            taken += parser.parse(buffer.subspan(taken));
        if (taken < buffer.size())
            heldInput_.assign(buffer.begin() + std::ptrdiff_t(taken), buffer.end());
        settleKittyPlacementRows();
    }

    // Where the large kitty images sent in the stream are decoded: the runner does `work`
    // elsewhere and calls `done` with its result later, on this terminal's thread. Until then
    // the terminal parses nothing: what arrives is held and parsed after the image, so every
    // command and reply keeps its order. Unset, images are decoded during the feed.
    using KittyDecodeWork = std::function<KittyMediaResult()>;
    using KittyDecodeRunner = std::function<void(KittyDecodeWork work, std::function<void(KittyMediaResult)> done)>;
    KittyDecodeRunner kittyDecodeRunner;
    // Images with at least this many decoded bytes go to the runner.
    static constexpr std::int64_t kittyDecodeAsideBytes = 4 << 20;
    bool isWaitingForDecode() const { return waitingForDecode_; }
    std::size_t heldInputSize() const { return heldInput_.size(); }
    void sendResponse(std::string_view text);
    template <typename... Pieces>
    void sendResponse(const Pieces&... pieces)
    {
        std::vector<std::uint8_t> bytes;
        (appendPiece(bytes, pieces), ...);
        sendBytes(bytes);
    }
    void log(std::string_view text) const;
    void error(std::string_view text) const;

    // Redraw ranges and viewport.
    void updateRange(std::int64_t y, bool scrolling = false) { updateRange(*buffer, y, scrolling); }
    // Called for every print and cursor move, so kept inline.
    [[gnu::always_inline]] void updateRange(const Buffer& borrowing, std::int64_t y, bool scrolling = false)
    {
        if (!scrolling) {
            std::int64_t absolute = y + borrowing.yDisp();
            if (absolute >= 0) {
                scrollInvariantRefreshStart = std::min(scrollInvariantRefreshStart, absolute);
                scrollInvariantRefreshEnd = std::max(scrollInvariantRefreshEnd, absolute);
            }
        }
        if (y >= 0) {
            refreshStart = std::min(refreshStart, y);
            refreshEnd = std::max(refreshEnd, y);
        }
    }
    // Two rows, as two calls of the one above without scrolling mark them (a cursor move).
    void updateRange(const Buffer& borrowing, std::int64_t y1, std::int64_t y2)
    {
        const std::int64_t low = std::min(y1, y2);
        const std::int64_t high = std::max(y1, y2);
        const std::int64_t offset = borrowing.yDisp();
        if (low < 0 || low + offset < 0) {
            updateRange(borrowing, y1);
            updateRange(borrowing, y2);
            return;
        }
        widenRefresh(low, high, offset);
    }
    // Rows low..high of a view `offset` rows down join both redraw ranges; none of them negative.
    [[gnu::always_inline]] void widenRefresh(std::int64_t low, std::int64_t high, std::int64_t offset)
    {
        scrollInvariantRefreshStart = std::min(scrollInvariantRefreshStart, low + offset);
        scrollInvariantRefreshEnd = std::max(scrollInvariantRefreshEnd, high + offset);
        refreshStart = std::min(refreshStart, low);
        refreshEnd = std::max(refreshEnd, high);
    }
    [[gnu::always_inline]] void joinMarks(RowMarks& marks)
    {
        if (marks.high >= 0)
            widenRefresh(marks.low, marks.high, buffer->yDisp());
        marks = {};
    }
    void updateRange(std::int64_t startLine, std::int64_t endLine, bool scrolling)
    {
        updateRange(startLine, scrolling);
        updateRange(endLine, scrolling);
    }
    void refresh(std::int64_t startRow, std::int64_t endRow);
    void updateFullScreen();
    std::optional<std::pair<std::int64_t, std::int64_t>> getUpdateRange() const;
    std::optional<std::pair<std::int64_t, std::int64_t>> getScrollInvariantUpdateRange() const;
    void clearUpdateRange();
    std::pair<std::int64_t, std::int64_t> getCursorLocation() const { return {buffer->x(), buffer->y()}; }
    std::int64_t getTopVisibleRow() const { return buffer->yDisp(); }
    void setViewYDisp(std::int64_t yDisp) { buffer->setYDisp(yDisp); }

    // Scrolling and index.
    void scroll(bool isWrapped = false);
    void cmdIndex();
    void columnIndex(bool back);
    void columnScroll(bool back, std::int64_t at);
    void emitLineFeed();
    // Inline: every line feed of a full screen comes here.
    [[gnu::always_inline]] void refreshScrolledRegion(std::int64_t top, std::int64_t bottom, bool canBlit)
    {
        if (!(top == 0 && bottom == rows - 1 && canBlit))
            updateRange(top, bottom, false);
    }

    // Reset, resize, scrollback, synchronized output.
    void resetToInitialState();
    void cmdReset();
    void resize(std::int64_t cols, std::int64_t rows);
    void clearScrollback();
    void changeScrollback(std::optional<std::int64_t> size);
    void changeHistorySize(std::optional<std::int64_t> size) { changeScrollback(size); }
    void beginSynchronizedOutput();
    void endSynchronizedOutput();
    void syncScrollArea() { }

    // Character sets, keypad, cursor visibility, erase attribute.
    void setgLevel(std::uint8_t level);
    void setgCharset(std::uint8_t slot, const CharsetTranslation* charset);
    void cmdSelectDefaultCharset();
    void cmdKeypadApplicationMode();
    void cmdKeypadNumericMode();
    void showCursor();
    void hideCursor();
    Attribute eraseAttr() const
    {
        Attribute attribute = CharData::defaultAttr;
        attribute.bg = curAttr.bg;
        return attribute;
    }
    void cmdSet8BitControls() { cc.send8bit = true; }
    void cmdSet7BitControls() { cc.send8bit = false; }

    // Construction, screens, palettes.
    void setup(bool isReset = false);
    void resetNormalBuffer();
    // The column switch (DECCOLM) to `newCols`, before the reset that goes with it.
    void switchColumns(std::int64_t newCols);
    void setupTabStops(std::int64_t index = -1);
    void resizeBuffers(std::int64_t newColumns, std::int64_t newRows);
    void installPalette(const std::vector<Color>& colors);
    void activateNormalBuffer(bool clearAlt);
    void activateAltBuffer(std::optional<Attribute> fillAttr);

    // C0 controls.
    void cmdLineFeed() { cmdLineFeedBasic(); }
    void cmdLineFeedBasic();
    void cmdBackspace();
    void cmdCarriageReturn();
    void cmdTab();
    void cmdShiftOut() { setgLevel(1); }
    void cmdShiftIn() { setgLevel(0); }

    // Print path and cells.
    void handlePrint(Bytes run);
    // One printable ASCII byte at the cursor where it fits, without marking its row; false, with
    // nothing written, where the general print path must take it. Only with no bytes put back.
    [[gnu::always_inline]] bool printOneAscii(std::uint8_t byte)
    {
        return std::uint8_t(byte - 0x20) < 0x5F && !translating_ && !activeHyperlink && buffer->insertAsciiByte(byte, curAttr);
    }
    // The same for a run of bytes of at least 0x20 (as the parser hands them) that fits on the
    // cursor's row.
    [[gnu::always_inline]] bool printAsciiFitting(Bytes run)
    {
        if (translating_ || activeHyperlink || !isPlainAscii(run))
            return false;
        return buffer->insertAsciiRunInRow(run, curAttr);
    }
    // Both of the above on the cursor's row found in `known` (`Buffer::knownRows` of `rows`), for
    // a run whose check (`isPlainAscii`) came with its scan.
    [[gnu::always_inline]] bool printAsciiFitting(Bytes run, bool plainAscii, BufferLine** known)
    {
        if (!plainAscii || translating_ || activeHyperlink)
            return false;
        return run.size() == 1 ? buffer->insertAsciiByte(known, run[0], curAttr) : buffer->insertAsciiRunInRow(known, run, curAttr);
    }
    // Printable text after a whole sequence, which has emptied the bytes put back: a run that fits
    // on the row is written in place, on the row found in `known` (the screen's rows as
    // `Buffer::knownRows` answers them), and its row added to `marks` unless `rowMarked`; anything
    // else takes the general print path, after `marks` are joined, and `known` becomes null, to be
    // asked again, as that path may move rows. `plainAscii` is the run's `isPlainAscii`.
    [[gnu::always_inline]] void printAfterSequence(Bytes run, bool plainAscii, bool rowMarked, RowMarks& marks, BufferLine**& known)
    {
        if (run.empty())
            return;
        // A marked row is one a move just reached, on the screen.
        const std::int64_t y = buffer->y();
        if ((rowMarked || std::uint64_t(y) < std::uint64_t(rows)) && printAsciiFitting(run, plainAscii, known)) {
            if (!rowMarked)
                marks.mark(y, y);
            return;
        }
        joinMarks(marks);
        handlePrint(run);
        known = nullptr;
    }
    void printStateReset() { readingBuffer_.reset(); }
    std::u32string getCharacter(const CharData& cell) const { return character(cell.code); }
    const GraphemeClusterTable& clusterTable() const { return clusters_; }
    CharData makeCharData(const Attribute& attribute, std::int32_t code, std::int8_t size = 1) const;
    CharData makeCharData(const Attribute& attribute, const std::u32string& cluster, std::int8_t size = 1);
    CharData makeCharDataScalar(const Attribute& attribute, char32_t scalar, std::int8_t size = 1) const;
    void updateCharData(CharData& cell, const std::u32string& cluster, std::int32_t size);
    void updateCharData(CharData& cell, std::int32_t code, std::int32_t size) const;
    void insertCharacter(const CharData& cell);

    // Kitty keyboard and focus.
    // False when the sequence is the cursor restore (SCORC), which the dispatch runs instead.
    bool cmdCsiU(Params pars, Bytes collect);
    void selectCharset(std::uint8_t designator, std::uint8_t final);
    KittyKeyboardFlags keyboardEnhancementFlags() const;
    void setTerminalFocus(bool focused);
    void sendFocusReport();
    WheelInputRoute wheelInputRoute(bool mouseReportingAllowed = true) const;

    // Modes with observers or setters over both screens.
    MouseMode mouseMode() const { return mouseMode_; }
    void setMouseMode(MouseMode mode);
    MouseProtocolEncoding mouseProtocol() const { return mouseProtocol_; }
    void setMouseProtocol(MouseProtocolEncoding encoding) { mouseProtocol_ = encoding; }
    void setMarginMode(bool on);
    void setInsertMode(bool on);
    void setWraparound(bool on);
    bool usingMargins() const { return originMode && marginMode; }
    std::pair<std::int64_t, std::int64_t> getDims() const { return {cols, rows}; }
    void setReverseColors(bool on);
    void setCursorStyle(CursorStyle style);
    void setTitle(const std::string& text);
    // Saves a title on a stack (window operations 22 and 23); programs can push forever, so
    // the oldest entries go beyond titleStackLimit or titleStackByteLimit.
    static void pushTitle(std::vector<SavedTitle>& stack, SavedTitle title);
    void setIconTitle(const std::string& text);
    void restrictCursor(bool limitToLastColumn = true);
    void cursorForward(std::int64_t count);
    void cursorBackward(std::int64_t count);

    // Colours.
    const Color& foregroundColor() const { return foregroundColor_; }
    const Color& backgroundColor() const { return backgroundColor_; }
    const std::optional<Color>& cursorColor() const { return cursorColor_; }
    void setForegroundColor(const Color& color);
    void setBackgroundColor(const Color& color);
    void setCursorColor(const std::optional<Color>& color);
    Ansi256PaletteStrategy ansi256PaletteStrategy() const { return options.ansi256PaletteStrategy; }
    void setAnsi256PaletteStrategy(Ansi256PaletteStrategy strategy);

    // Hyperlink payloads.
    std::optional<TinyAtom> makePayload(const std::string& value);
    // Asked on every print: without a link the answer is built in a register, not on the stack
    // where a narrower store of it stalls the read.
    std::optional<TinyAtom> resolveActiveHyperlink()
    {
        if (!activeHyperlink)
            return std::nullopt;
        return resolveHyperlinkPayload();
    }
    std::optional<TinyAtom> resolveHyperlinkPayload();
    void garbageCollectPayload();
    // Every cell that may still be shown: both screens and whatever an import is building.
    void forEachLiveCell(const std::function<void(const CharData&)>& visit) const;

    // State import.
    void importState(const TerminalStateImport& state);

    // Kitty graphics: the store, the display in progress (set only while the delegate draws it),
    // the parser's entry point and what the view and the screen switches call.
    KittyGraphicsState kittyGraphicsState;
    std::optional<KittyPlacementContext> kittyPlacementContext;
    void handleKittyGraphics(Bytes content);
    void registerKittyPlacement(std::uint32_t imageId, std::uint32_t placementId, std::optional<std::uint32_t> parentImageId,
        std::optional<std::uint32_t> parentPlacementId, std::int64_t parentOffsetH, std::int64_t parentOffsetV,
        std::int64_t pixelOffsetX, std::int64_t pixelOffsetY, std::int64_t col, std::int64_t row, std::int64_t placementCols,
        std::int64_t placementRows, std::int64_t zIndex, bool isVirtual);
    void clearAllKittyImages();
    void clearKittyImages(Buffer& in, bool isAlternateBuffer);
    void updateKittyRelativePlacementsForCurrentBuffer();
    bool hasKittyRelativePlacementForCurrentBuffer() const;
    // A stripe of a placement with ids on that line.
    static bool hasKittyStripeOnLine(const Buffer& in, std::int64_t line);
    // Once per line feed of a full screen, so kept inline.
    void shiftKittyPlacementRecordsForCurrentBuffer(std::int64_t rows) { kittyRowsToSettle_[isCurrentBufferAlternate()] -= rows; }
    // Brings the rows of drawn records up to date with the line feeds since the last call and
    // drops the records whose rows have all left the ring; run after every feed.
    void settleKittyPlacementRows();
    // The most rows and columns one drawn placement covers: what the ring and the screen hold.
    std::int64_t kittyMaxPlacementRows() const;
    std::int64_t kittyMaxPlacementCols() const;

    // The environment of a child process started under a terminal.
    static std::vector<std::string> getEnvironmentVariables(const std::optional<std::string>& termName, bool trueColor = true);

    bool isCurrentBufferAlternate() const { return buffer == altBuffer.get(); }
    bool isDisplayBufferAlternate() const { return isCurrentBufferAlternate(); }
    Buffer& displayBuffer() const { return *buffer; }
    const Attribute& currentAttribute() const { return curAttr; }

    // Size and options.
    std::int64_t cols = 80;
    std::int64_t rows = 25;
    std::int64_t tabStopWidth = 8;
    TerminalOptions options;

    // Screens.
    std::unique_ptr<Buffer> normalBuffer;
    std::unique_ptr<Buffer> altBuffer;
    // The normal screen's ring a reset at another width gave up, for a reset back at its width:
    // a program switching the columns back and forth makes no ring or row again. At most one.
    Buffer::ReleasedRing spareNormalRing;
    Buffer* buffer = nullptr;
    BufferLinePtr blankLine;
    bool userScrolling = false;
    std::int64_t refreshStart = std::numeric_limits<std::int64_t>::max();
    std::int64_t refreshEnd = -1;
    std::int64_t scrollInvariantRefreshStart = std::numeric_limits<std::int64_t>::max();
    std::int64_t scrollInvariantRefreshEnd = -1;
    bool synchronizedOutputActive = false;

    // Modes.
    bool applicationCursor = false;
    bool applicationKeypad = false;
    bool reverseColors = false;
    bool originMode = false;
    bool wraparound = false;
    bool reverseWraparound = false;
    bool marginMode = false;
    bool insertMode = false;
    bool lineFeedMode = false;
    bool cursorHidden = false;
    bool cursorBlink = false;
    bool allow80To132 = false;
    bool smoothScroll = false;
    bool bracketedPasteMode = false;
    bool alternateScrollMode = true;
    bool sendFocus = false;
    bool mouseShiftCapture = false;
    bool reportedFocusState = true;
    TerminalConformance conformance = TerminalConformance::vt500;
    CC cc{false};

    BidiPresentationState currentBidiState;
    bool bidiArrowKeySwap = false;

    std::uint8_t gLevel = 0;
    Attribute curAttr = CharData::defaultAttr;
    EscapeSequenceParser parser;
    bool silentLog = false;
    // Where set, takes the log lines ("Info: ..." and "Error: ...") in place of standard output.
    std::function<void(std::string_view)> logSink;

    std::vector<Color> installedColors;
    // The 256-colour palette, built from the installed colours (and, by the strategy, the
    // default colours) when it is next read after a change asked for it: a program can set the
    // default colours many times between two reads, and each build is dear.
    const std::vector<Color>& defaultAnsiColors() const
    {
        settlePalette();
        return defaultAnsiColors_;
    }
    std::vector<Color>& ansiColors()
    {
        settlePalette();
        return ansiColors_;
    }
    const std::vector<Color>& ansiColors() const
    {
        settlePalette();
        return ansiColors_;
    }
    bool settingFgColor = false;
    bool settingBgColor = false;
    bool settingCursorColor = false;

    std::string terminalTitle;
    std::string iconTitle;
    std::vector<SavedTitle> terminalTitleStack;
    std::vector<SavedTitle> terminalIconStack;
    bool xtermTitleSetHex = false;
    bool xtermTitleQueryHex = false;
    bool xtermTitleSetUtf = false;
    bool xtermTitleQueryUtf = false;
    std::optional<std::string> hostCurrentDirectory;
    std::optional<std::string> hostCurrentDocument;

    std::optional<ActiveHyperlink> activeHyperlink;
    std::unordered_set<std::uint16_t> payloadCodes;
    std::map<std::string, TinyAtom> importedStatePayloads;

    // Status-string request (DCS $ q) consumer.
    class DECRQSS;

    // ---- Control sequences: the command handlers the dispatch reaches, and their state ----

    // Cursor movement and tab stops.
    void cmdCursorUp(Params pars, Bytes collect);
    void cmdCursorDown(Params pars, Bytes collect);
    void cmdCursorForward(Params pars, Bytes collect);
    void cmdCursorBackward(Params pars, Bytes collect);
    void cmdCursorNextLine(Params pars, Bytes collect);
    void cmdCursorPrecedingLine(Params pars, Bytes collect);
    void cmdCursorCharAbsolute(Params pars, Bytes collect);
    void cmdCursorPosition(Params pars, Bytes collect);
    void cmdHVPosition(Params pars, Bytes collect);
    void cmdLinePosAbsolute(Params pars, Bytes collect);
    void cmdVPositionRelative(Params pars, Bytes collect);
    void cmdCharPosAbsolute(Params pars, Bytes collect);
    void cmdHPositionRelative(Params pars, Bytes collect);
    void cmdCursorForwardTab(Params pars, Bytes collect);
    void cmdCursorBackwardTab(Params pars, Bytes collect);
    void cmdTabClear(Params pars, Bytes collect);
    void cmdTabSet();
    void cmdNextLine();
    void setCursor(std::int64_t col, std::int64_t row);
    // CUP (0-based row and column, neither negative) and the printable run after it, the rows
    // left and reached added to `marks`; inline, as full-screen programs send one per character
    // or word.
    [[gnu::always_inline]] void moveThenPrint(std::int64_t row, std::int64_t col, Bytes run, bool plainAscii, RowMarks& marks,
        BufferLine**& known)
    {
        if (originMode) {
            setCursor(col, row);
        } else {
            Buffer& b = *buffer;
            const std::int64_t left = b.y();
            const std::int64_t reached = std::min(rows - 1, row);
            b.setX(std::min(cols - 1, col));
            b.setY(reached);
            // Both rows are never negative, so both ranges just widen. The row left is marked
            // already once anything is: the last mark was of the cursor's row.
            if (marks.high < 0)
                marks.mark(left, reached);
            else
                marks.mark(reached, reached);
        }
        // The row just marked is where a run that fits is written.
        printAfterSequence(run, plainAscii, true, marks, known);
    }

    // Line attributes and the alignment pattern.
    void cmdSetDoubleHeightTop() { setLineRenderMode(BufferLine::RenderLineMode::doubledTop); }
    void cmdSetDoubleHeightBottom() { setLineRenderMode(BufferLine::RenderLineMode::doubledDown); }
    void cmdSingleWidthSingleHeight() { setLineRenderMode(BufferLine::RenderLineMode::single); }
    void cmdDoubleWidthSingleHeight() { setLineRenderMode(BufferLine::RenderLineMode::doubleWidth); }
    void setLineRenderMode(BufferLine::RenderLineMode mode);
    void cmdScreenAlignmentPattern();

    // Cursor save and restore, margins, scroll region, cursor style.
    void cmdSaveCursor(Params pars, Bytes collect);
    void cmdRestoreCursor(Params pars, Bytes collect);
    void cmdSetScrollRegion(Params pars, Bytes collect);
    void cmdSetMargins(Params pars, Bytes collect);
    void cmdSetCursorStyle(Params pars, Bytes collect);

    // Rectangular areas and REP.
    void csiCopyRectangularArea(Params pars, Bytes collect);
    void csiX(Params pars, Bytes collect);
    void csiZ(Params pars, Bytes collect);
    void csiOpenBrace(Params pars, Bytes collect);
    void cmdDECERA(Params pars);
    void cmdSelectiveEraseRectangularArea(Params pars);
    void cmdDECRQCRA(Params pars, Bytes collect);
    struct Rectangle {
        std::int64_t top, left, bottom, right;
    };
    std::optional<Rectangle> getRectangleFromRequest(Params pars) const;
    void cmdRepeatPrecedingCharacter(Params pars, Bytes collect);

    // Erase, insert and delete, scrolling.
    void cmdEraseInDisplay(Params pars, Bytes collect);
    void cmdEraseInLine(Params pars, Bytes collect);
    void cmdEraseChars(Params pars, Bytes collect);
    void eraseInBufferLine(std::int64_t y, std::int64_t start, std::int64_t end, bool clearWrap = false,
        bool clearRenderMode = false, bool clearImages = false);
    void resetBufferLine(std::int64_t y, bool clearImages, std::optional<BidiPresentationState> bidiState);
    void cmdInsertChars(Params pars, Bytes collect);
    void cmdDeleteChars(Params pars, Bytes collect);
    void cmdInsertLines(Params pars, Bytes collect);
    void cmdDeleteLines(Params pars, Bytes collect);
    void csiCloseBrace(Params pars, Bytes collect);
    void cmdDeleteColumns(Params pars, Bytes collect);
    void cmdScrollUp(Params pars, Bytes collect);
    void csiT(Params pars, Bytes collect);
    void cmdScrollDown(Params pars);
    void reverseIndex();

    // Modes, mode reports, conformance level and soft reset.
    void cmdSetMode(Params pars, Bytes collect);
    void cmdResetMode(Params pars, Bytes collect);
    void setMode(std::int64_t mode, Bytes collect);
    void resetMode(std::int64_t mode, Bytes collect);
    void cmdSavePrivateModes(Params pars);
    void cmdRestorePrivateModes(Params pars);
    void csiPHandler(Params pars, Bytes collect);
    void cmdDecRqm(Params pars, bool decMode);
    void cmdSetConformanceLevel(Params pars, Bytes collect);
    void cmdSoftReset();
    void softReset() { cmdSoftReset(); }

    // Bidirectional text.
    enum class BidiStateProperty : std::uint8_t { supportMode,
        autodetectDirection,
        fallbackDirection,
        boxMirroring };
    using BidiStateProperties = std::uint8_t; // bit set over BidiStateProperty
    static constexpr BidiStateProperties allBidiStateProperties = 0x0f;
    void setCurrentBidiState(BidiPresentationState state, BidiStateProperties applying = allBidiStateProperties);
    void updateCurrentBidiState(BidiStateProperty property, const std::function<void(BidiPresentationState&)>& change);
    void applyCurrentBidiStateAtParagraphStart(BidiStateProperties properties);
    void cmdSelectCharacterPath(Params pars, Bytes collect);
    void cmdSelectPresentationDirection(Params pars, Bytes collect);

    // Device and status reports, mouse reports, window operations and titles.
    void cmdDeviceStatus(Params pars, Bytes collect);
    void cmdSendDeviceAttributes(Params pars, Bytes collect);
    void cmdXTVERSION(Params pars, Bytes collect);
    static std::string xtVersionIdentity(const std::optional<std::string>& tag, const std::optional<std::string>& branch,
        const std::optional<std::string>& version);
    int encodeButton(int button, bool release, bool shift, bool meta, bool control) const;
    void sendEvent(int buttonFlags, int x, int y, int pixelX, int pixelY);
    void sendEvent(int buttonFlags, int x, int y) { sendEvent(buttonFlags, x, y, x, y); }
    void sendMotion(int buttonFlags, int x, int y, int pixelX, int pixelY) { sendEvent(buttonFlags + 32, x, y, pixelX, pixelY); }
    void cmdSetShiftEscape(Params pars);
    void cmdCsiM(Params pars, Bytes collect);
    // SGR with its parameter separators (';' or ':', one per gap).
    void applyGraphicRendition(Params pars, Bytes separators);
    // The same from the parameter text of a plain CSI ... m, whose digits may be read up to
    // `readable`; false, with nothing changed, where the text needs the general interpreter.
    bool applyGraphicRenditionText(Bytes parameterText, const std::uint8_t* readable = nullptr)
    {
        return applySgrText(curAttr, parameterText, EscapeSequenceParser::maximumParameterCount, readable);
    }
    void csit(Params pars, Bytes collect);
    void cmdWindowOptions(Params pars);
    void cmdXtermTitleModeSet(Params pars);
    void cmdXtermTitleModeReset(Params pars);
    void popTitle(std::vector<SavedTitle>& stack, bool icon);
    static SavedTitle savedTitle(const std::string& title, SavedTitle& last);

    // Operating-system commands.
    void oscChangeOrQueryColorIndex(Bytes data);
    void oscSetColors(Bytes data, std::int64_t startAt);
    void oscResetColor(Bytes data);
    void resetColor(std::int64_t index);
    void resetAllColors();
    void reportColor(std::int64_t oscCode, const Color& color);
    void oscSetCurrentDirectory(Bytes data);
    void oscSetCurrentDocument(Bytes data);
    void oscHyperlink(Bytes data);
    void oscClipboard(Bytes data);
    void oscNotification(Bytes data);
    bool oscProgressReport(Bytes data);
    void osciTerm2(Bytes data);

    // Shell integration: prompt marks, the user-input scanner, clicks inside a prompt.
    void oscSemanticPrompt(Bytes data);
    void semanticNoteAlternateScreenSwitch();
    void resetSemanticPromptState(bool clearingScreenMarks);
    void clearSemanticMarksOnScreen(Buffer& screen);
    std::optional<SemanticContent> semanticContent(const Position& position);
    std::vector<SemanticPromptAnchor> semanticPromptMarks(std::int64_t row) { return buffer->semanticPromptMarks(row); }
    std::optional<std::int64_t> semanticRow(const BufferLine& lineIdentity, std::uint64_t recycleGeneration);
    BufferLinePtr bufferLine(std::int64_t row);
    std::optional<SemanticPromptKind> semanticRowKind(std::int64_t row) { return buffer->semanticRowKind(row); }
    std::optional<Position> activeSemanticPromptOrigin() { return buffer->activeSemanticPromptOrigin(); }
    void registerUserInput(Bytes bytes);
    void sendUserInput(Bytes bytes);
    bool mightRouteSemanticPromptClick(SemanticPromptClickModifiers modifiers, const SemanticPromptPointerSnapshot& snapshot);
    bool handleSemanticPromptClick(const Position& at, SemanticPromptClickModifiers modifiers,
        const SemanticPromptPointerSnapshot& snapshot);
    bool handleSemanticPromptClick(const Position& at, SemanticPromptClickModifiers modifiers = {});

    std::map<std::int64_t, bool> savedBidiPrivateModes;
    SemanticPromptClickBehavior semanticPromptClickBehavior = SemanticPromptClickBehavior::enabled();
    UserInputScanner userInputScanner;

    // ---- end of control sequences ----

private:
    bool waitingForDecode_ = false;
    // What arrived while an image was decoded aside, parsed once it is in.
    std::vector<std::uint8_t> heldInput_;

    void writeLog(std::string_view kind, std::string_view text) const;
    // Bytes of one print run plus those held back from the run before (a cut UTF-8 sequence).
    struct ReadingBuffer {
        std::vector<std::uint8_t> putbackBuffer;
        Bytes rest;
        std::size_t idx = 0;
        std::size_t count = 0;

        void prepare(Bytes run);
        bool hasNext() const { return idx < count; }
        std::size_t bytesLeft() const { return count - idx; }
        std::uint8_t getNext();
        // The unread bytes of the run itself, none while put-back bytes remain.
        Bytes unreadRun() const { return idx < putbackBuffer.size() ? Bytes{} : rest.subspan(idx - putbackBuffer.size()); }
        // The bytes of the run itself read so far.
        std::size_t readOfRun() const { return idx < putbackBuffer.size() ? 0 : idx - putbackBuffer.size(); }
        void skip(std::size_t n) { idx += n; }
        // Unreads the last `n` bytes read, all of the run itself.
        void stepBack(std::size_t n) { idx -= n; }
        void putback(std::uint8_t byte);
        void done();
        void reset()
        {
            putbackBuffer.clear();
            idx = 0;
        }
    };

    void configureParser();
    void installScrollCallback(Buffer& target);
    void rebuildAnsiPalette(bool notifyDelegate);
    void updateKeyboardModeState(const std::function<void(KeyboardModeState&)>& change);
    bool handleKittyKeyboardProtocol(Params pars, Bytes collect);
    void finishSemanticLineAdvance(bool movedToNextLine);
    // The commonest scroll, done in a few steps; false, with nothing done, for any other.
    bool scrollFullRing(Buffer& b, bool isWrapped);
    bool fullRingScrolls(const Buffer& b) const;
    bool ringScrollsAtBottom(const Buffer& b) const;
    // One such scroll after the checks, told to the delegate: the new bottom row reads as
    // `blank`. The rows to redraw are marked first by the next call.
    void scrollRingOnce(Buffer& b, const CharData& blank, bool isWrapped, BidiPresentationState bidi);
    // What follows a scroll of the full ring: the history's top, the shown rows and the placements.
    void followRingScroll(Buffer& b);
    void markFullRingScrolled(Buffer& b);
    // Up to `count` wrapped scrolls at once, as scrollFullRing takes them (and as the ring grows
    // where it is not full yet), each new row then reading wholly as `cell`; answers how many,
    // none where the short path does not apply.
    std::int64_t scrollInFilledRows(Buffer& b, std::int64_t count, const CharData& cell);
    // `count` scrolls of the region between the side margins at once, the rows moved by
    // `moveRows`, followed as scroll follows each; false where scroll does otherwise.
    bool scrollBetweenMarginsAtOnce(Buffer& b, std::int64_t count, const Buffer::MarginScrollRows& moveRows);
    // The first of those scrolls while the ring still grows, each adding a new row; answers how many.
    std::int64_t growRingWithFilledRows(Buffer& b, const BufferLinePtr& filled, std::int64_t count);
    void scheduleSynchronizedOutputTimeout();

    class ScalarReader;
    struct PendingCells;
    void printPlainAscii(Bytes run);
    void printRunGeneral(Bytes run);
    void printCodePoint(char32_t c);
    // Answers whether it printed the printable ASCII that the unread run starts with.
    bool printAsciiStretch();
    void printWord(Bytes word);
    const RecentClusters::Known* knownClusterBeforeWord(Bytes bytes, std::size_t at) const;
    void printClusterNothingJoins(const RecentClusters::Known& cluster);
    // A cell of the current attributes; false when it does not fit at the edge.
    bool insertRunCharacter(std::int32_t code, std::int8_t width);
    void printClusters(char32_t first, std::int8_t width);
    std::int8_t gatherCluster(ScalarReader& next, char32_t first, ScalarProperties properties, std::int8_t width);
    // The cluster `first` begins with what follows it in `next`, from the recent clusters when its
    // bytes were gathered lately.
    RecentClusters::Gathered gatheredCluster(ScalarReader& next, char32_t first, ScalarProperties properties, std::int8_t width);
    const RecentClusters::Gathered* recentCluster(const ScalarReader& next, char32_t first, bool narrowRegionalIndicators) const;
    RecentClusters::Gathered gatherNewCluster(ScalarReader& next, char32_t first, ScalarProperties properties, std::int8_t width);
    enum class LoneScalars { ended,
        joinedNext,
        didNotFit };
    [[gnu::noinline]] LoneScalars takeLoneScalars(ScalarReader& next, PendingCells& pending, char32_t& first, ScalarProperties& properties,
        std::int8_t& width, std::size_t& firstEnd);
    [[gnu::noinline]] LoneScalars takeKnownClusters(ScalarReader& next, PendingCells& pending, char32_t& first, ScalarProperties& properties,
        std::int8_t& width, std::size_t& firstEnd);
    [[gnu::noinline]] const RecentClusters::Known* takeKnownStretch(Bytes run, PendingCells& pending, std::size_t& start,
        const RecentClusters::Known* known);
    bool flush(PendingCells& pending);
    bool printWidenedCluster(PendingCells& pending, std::int32_t key, std::int8_t width, std::size_t restartAt);
    bool mergeIntoPrevious(std::int64_t col, char32_t c);
    void widenCell(BufferLine& line, std::int64_t col);
    // The column of the cell a joining code point extends on the cursor row, or -1.
    std::int64_t combiningTarget(const BufferLine& line) const;
    std::int32_t code(const std::u32string& cluster);
    std::u32string character(std::int32_t code) const;
    // The sum of the scalars of a cell's character, an empty cell counting as a space.
    std::uint32_t scalarSum(std::int32_t code) const;

    std::unique_ptr<Buffer> importedBuffer(const TerminalStateImport::Screen& screen, const TerminalStateImport& state,
        bool scrollback, std::map<std::string, TinyAtom>& nextPayloads);
    std::optional<TinyAtom> hyperlinkAtom(const std::string& uri, std::map<std::string, TinyAtom>& nextPayloads);
    void applyImportedInputModes(const TerminalStateImport::Modes& modes, KittyKeyboardFlags keyboardFlags);

    // Kitty graphics commands, transmission, display, relative placements and deletion.
    struct KittyPosition {
        std::int64_t row = 0;
        std::int64_t col = 0;
        friend constexpr bool operator==(const KittyPosition&, const KittyPosition&) = default;
    };
    using KittyPositionMap = std::unordered_map<KittyPlacementKey, KittyPosition, KittyPlacementKeyHash>;
    using KittyImageTest = std::function<bool(const KittyPlacementImage&)>;
    using KittyRecordTest = std::function<bool(const KittyPlacementRecord&)>;
    struct KittyResolvedImage {
        const KittyGraphicsImage* image = nullptr;
        std::optional<std::uint32_t> imageId;
        std::optional<std::uint32_t> imageNumber;
        bool shouldReply = false;
    };
    struct KittyPlacementOrigin {
        std::optional<std::int64_t> col;
        std::optional<std::int64_t> row;
        bool isRelative = false;
        std::optional<std::string> errorMessage;
    };

    // The base64 text of a command: borrowed from the parser, or a finished chunked transfer's,
    // which a load elsewhere takes over instead of copying it.
    struct KittyBase64Text {
        Bytes text;
        std::vector<std::uint8_t>* owned = nullptr;

        std::vector<std::uint8_t> take() const { return owned ? std::move(*owned) : std::vector<std::uint8_t>(text.begin(), text.end()); }
    };

    void processKittyGraphics(const KittyGraphicsControl& control, KittyBase64Text base64Payload);
    void handleKittyQuery(const KittyGraphicsControl& control, KittyBase64Text base64Payload);
    void sendKittyError(const KittyGraphicsControl& control, std::string_view message);
    void sendKittyOk(const KittyGraphicsControl& control, std::optional<std::uint32_t> imageId, std::optional<std::uint32_t> imageNumber,
        std::optional<std::uint32_t> placementId);

    void handleKittyTransmit(const KittyGraphicsControl& control, KittyBase64Text base64Payload, bool display);
    std::pair<std::optional<KittyGraphicsPayload>, std::optional<std::string>> loadKittyPayload(const KittyGraphicsControl& control,
        std::span<const std::uint8_t> base64Payload);
    KittyResolvedImage resolveKittyImageId(const KittyGraphicsControl& control);
    void handleKittyTransmitPayload(const KittyGraphicsControl& control, const KittyGraphicsPayload& payload, bool display);
    bool loadKittyAside(const KittyGraphicsControl& control, KittyBase64Text base64Payload, std::function<void(KittyMediaResult)> apply);
    bool kittyImageFitsTheStore(const KittyGraphicsControl& control) const;
    void finishKittyTransmit(const KittyGraphicsControl& control, bool display, KittyMediaResult result);
    void replyToKittyQuery(const KittyGraphicsControl& control, const KittyMediaResult& result);
    void storeKittyImage(const KittyGraphicsPayload& payload, std::uint32_t imageId, std::optional<std::uint32_t> imageNumber);

    void handleKittyPut(const KittyGraphicsControl& control);
    KittyResolvedImage resolveKittyImageForDisplay(const KittyGraphicsControl& control);
    bool displayKittyImage(const KittyGraphicsPayload& payload, const KittyGraphicsControl& control, std::optional<std::uint32_t> imageId,
        std::optional<std::uint32_t> imageNumber);
    bool displayVirtualKittyPlacement(const KittyGraphicsControl& control, std::optional<std::uint32_t> imageId);
    void applyKittyCursorMovement(std::int64_t startCol, std::int64_t startRow, std::int64_t placementCols, std::int64_t placementRows,
        bool useIndex);
    KittyPlacementOrigin resolveKittyPlacementOrigin(const KittyGraphicsControl& control);
    std::uint32_t nextKittyPlacementId();
    void removeKittyPlacement(std::uint32_t imageId, std::uint32_t placementId);

    KittyPositionMap collectKittyPlacementPositions(const Buffer& in) const;
    std::int64_t kittyRecordRow(const KittyPlacementRecord& record) const;
    // Runs `apply` on each row of the scroll region, for an edit of columns from the cursor that
    // shifts them by `shift` (right for DECIC, left for DECDC) up to `rightEdge` and vacates with
    // `fill`; then the rows are unwrapped.
    template <typename Apply>
    void editColumns(std::int64_t shift, std::int64_t rightEdge, const CharData& fill, Apply&& apply);
    std::optional<KittyPosition> kittyPlacementPosition(const KittyPlacementKey& key);
    // The row and column of the topmost stripe of `key` in `in`; none without one.
    std::optional<KittyPosition> topmostKittyStripe(const Buffer& in, const KittyPlacementKey& key) const;
    // The first placement of a key's chain of parents (or the missing parent it ends at); none
    // for a chain deeper than kittyMaxRelativeDepth, cycles included.
    std::optional<KittyPlacementKey> kittyChainRoot(const KittyPlacementKey& key) const;
    bool removeKittyPlacementAtItsRows(const KittyPlacementKey& key);
    void limitKittyPlacementRecords();
    std::optional<KittyPosition> resolveKittyPlacementPosition(const KittyPlacementKey& key, const KittyPositionMap& positions,
        KittyPositionMap& resolved, KittyPlacementKeySet& visiting) const;
    void moveKittyPlacementImages(Buffer& in, const KittyPlacementKey& key, std::int64_t deltaRow, std::int64_t newTopRow,
        std::int64_t newLeftCol);

    void handleKittyDelete(const KittyGraphicsControl& control);
    void deletePlacements(const std::vector<Buffer*>& searched, std::int64_t firstLine, std::int64_t endLine,
        const KittyImageTest& imageTest, const KittyRecordTest& recordTest);
    void deletePlacementsVisibleOnScreen();
    void deletePlacementsByImageId(std::uint32_t imageId, std::optional<std::uint32_t> placementId);
    void deletePlacementsByImageNumber(std::uint32_t imageNumber, std::optional<std::uint32_t> placementId);
    void deletePlacementsAtCell(std::int64_t col, std::int64_t row, std::optional<std::int64_t> zIndex);
    void deletePlacementsInColumn(std::int64_t col);
    void deletePlacementsInRow(std::int64_t row);
    void deletePlacementsWithZIndex(std::int64_t zIndex);
    void deletePlacementsByImageIdRange(std::uint32_t minId, std::uint32_t maxId);
    KittyPlacementKeySet removeKittyPlacements(Buffer& in, std::int64_t firstLine, std::int64_t endLine, const KittyImageTest& test);
    // Every line of a range that holds images, newest first, until the buffer has none left.
    static void forEachKittyImageLine(const Buffer& in, std::int64_t firstLine, std::int64_t endLine,
        const std::function<void(std::int64_t line, std::span<const TerminalImagePtr> images)>& visit);
    KittyPlacementKeySet removePlacementRecords(const KittyRecordTest& test);
    KittyPlacementKeySet removeKittyPlacementsByKey(const KittyPlacementKeySet& keys);
    bool recordIntersectsScreen(const KittyPlacementRecord& record) const;
    std::unordered_set<std::uint32_t> collectUsedKittyImageIds() const;
    static void collectUsedKittyImageIds(const Buffer& from, std::unordered_set<std::uint32_t>& into);
    void cleanupUnusedKittyImages();
    void removeKittyImage(std::uint32_t imageId);
    void removeKittyImageNumbers(std::uint32_t imageId);
    std::uint64_t nextKittyImageAccessTick();
    const KittyGraphicsImage* updateKittyImageAccess(std::uint32_t imageId);
    std::int64_t clampedKittyImageCacheLimitBytes() const;
    void enforceKittyImageCacheLimit();

    void sendBytes(const std::vector<std::uint8_t>& bytes);
    static void appendPiece(std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& piece)
    {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    static void appendPiece(std::vector<std::uint8_t>& bytes, std::string_view piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); }
    static void appendPiece(std::vector<std::uint8_t>& bytes, const std::string& piece) { appendPiece(bytes, std::string_view(piece)); }
    static void appendPiece(std::vector<std::uint8_t>& bytes, const char* piece) { appendPiece(bytes, std::string_view(piece)); }
    static void appendPiece(std::vector<std::uint8_t>& bytes, std::uint8_t piece) { bytes.push_back(piece); }
    // Numbers must be formatted as text: a stray int would otherwise become one byte.
    static void appendPiece(std::vector<std::uint8_t>&, int) = delete;
    static void appendPiece(std::vector<std::uint8_t>&, std::int64_t) = delete;

    std::shared_ptr<TerminalDelegate* const> tdel_;
    std::vector<std::shared_ptr<SelectionService* const>> selections_;

    // Rows the drawn records of each buffer (normal, alternate) have moved up by since they were
    // last settled: line feeds count here instead of walking the records. A record written in
    // the meantime carries the count in its row.
    std::array<std::int64_t, 2> kittyRowsToSettle_{};
    // Whether a record with a parent may exist; cleared again when the records are settled.
    bool kittyMayHaveRelativePlacements_ = false;
    // Whether records of each buffer (normal, alternate) may exist; cleared when a buffer's
    // records are dropped.
    std::array<bool, 2> kittyMayHaveRecordsOf_{};
    // A relative record was made somewhere else than its parent puts it, so the next scroll
    // resolves them all even when every row moved alike.
    bool kittyRelativePlacementsMoved_ = false;
    // Where the relative display in progress was put, before its column was kept on the screen.
    std::optional<KittyPosition> kittyRelativeOriginInProgress_;
    // Records in the order they were made, the oldest given up first past the limit; an entry
    // counts only while it is the newest of its key.
    std::deque<std::pair<KittyPlacementKey, std::uint64_t>> kittyRecordOrder_;
    std::unordered_map<KittyPlacementKey, std::uint64_t, KittyPlacementKeyHash> kittyNewestRecordSerial_;
    std::uint64_t kittyRecordSerial_ = 0;
    Scheduler* scheduler_ = nullptr;
    std::optional<Scheduler::Token> synchronizedOutputTimeoutItem_;
    static constexpr double synchronizedOutputTimeoutSeconds = 1.0;
    // Lets a queued timeout see whether its terminal still exists.
    std::shared_ptr<Terminal*> self_;

    std::array<const CharsetTranslation*, 4> gCharsets_{};
    const CharsetTranslation* charset_ = nullptr;
    // Whether `charset_` changes any byte: an empty table translates nothing, so it keeps the
    // fast paths (ESC ( B comes with every sgr0).
    bool translating_ = false;
    void setActiveCharset(const CharsetTranslation* charset)
    {
        charset_ = charset;
        translating_ = charset && !charset->empty();
    }
    GraphemeClusterTable clusters_;
    RowChecksums rowChecksums_;
    // The rows a whole-screen erase, the alignment pattern and a shift of a whole block of rows
    // last left, each in its own state: the same command again costs the rows changed since.
    SettledRows erasedScreen_;
    SettledRows alignedScreen_;
    SettledRows blankedBlock_;
    SavedTitle lastSavedTitle_;
    SavedTitle lastSavedIconTitle_;
    ReadingBuffer readingBuffer_;
    std::u32string clusterScratch_;
    RecentClusters recentClusters_;
    // The cells a print run has taken and not written yet, while it runs.
    const PendingCells* pendingCells_ = nullptr;

    Color foregroundColor_;
    Color backgroundColor_;
    // What the next build of the palette is made from; none while the palette is up to date.
    struct PaletteRecipe {
        std::vector<Color> installed;
        Ansi256PaletteStrategy strategy;
        Color background;
        Color foreground;
    };
    void settlePalette() const
    {
        if (paletteRecipe_)
            buildPalette();
    }
    void buildPalette() const;
    mutable std::optional<PaletteRecipe> paletteRecipe_;
    mutable std::vector<Color> defaultAnsiColors_;
    mutable std::vector<Color> ansiColors_;
    std::optional<Color> cursorColor_;

    KeyboardModeState keyboardModeNormal_;
    KeyboardModeState keyboardModeAlt_;
    MouseMode mouseMode_ = MouseMode::off;
    MouseProtocolEncoding mouseProtocol_ = MouseProtocolEncoding::x10;

    std::size_t payloadCodesAtLastCollection_ = 0;
    // Built by an import and not installed yet; sweeps see their cells as live.
    std::vector<const Buffer*> buffersBeingImported_;
    const BufferLine* lineBeingImported_ = nullptr;
    PayloadResolver payloadResolver_;
    // A print run has one hyperlink throughout, so its cells ask for it once.
    std::optional<std::optional<TinyAtom>> runPayload_;
    PayloadResolver runPayloadResolver_;
    // Without a link a run's cells have no payload: the buffer is handed no resolver to call.
    const PayloadResolver& runPayloads() const { return activeHyperlink ? runPayloadResolver_ : noPayloads_; }
    const PayloadResolver noPayloads_;
};

// Collects the text of one status-string request and answers it when the string ends.
class Terminal::DECRQSS : public DcsHandler {
public:
    // No request is longer than two bytes; anything beyond this is answered as unknown.
    static constexpr std::size_t maximumLength = 64;

    explicit DECRQSS(Terminal& terminal)
        : terminal_(terminal)
    {
    }
    void hook(Bytes collect, Params parameters, std::uint8_t flag) override;
    void put(Bytes data) override;
    void unhook() override;

private:
    Terminal& terminal_;
    std::vector<std::uint8_t> data_;
    bool overflow_ = false;
};

} // namespace tervex
