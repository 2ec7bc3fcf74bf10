/*
 * Holds the state of an emulated terminal and declares the operations that change it. Input of
 * every feed overload goes through parse into the parser, and replies built from pieces are joined
 * into one byte vector before sendBytes gets them. Both screens are owned here, and `buffer`
 * points at the one in use, so the cursor and viewport accessors follow a screen switch. Much of
 * the state is public, but several fields have setters that do more than assign, and those are the
 * way to change them.
 */
#pragma once

#include <Tervex/Buffer.h>
#include <Tervex/CharData.h>
#include <Tervex/CharSets.h>
#include <Tervex/Colors.h>
#include <Tervex/ControlCodes.h>
#include <Tervex/EscapeSequenceParser.h>
#include <Tervex/GraphemeClusterTable.h>
#include <Tervex/KittyKeyboardProtocol.h>
#include <Tervex/Scheduler.h>
#include <Tervex/StateImport.h>
#include <Tervex/TerminalDelegate.h>
#include <Tervex/TerminalModes.h>
#include <Tervex/TerminalOptions.h>

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace tervex {

// One emulated terminal: its two screens, modes, parser, palettes and the bookkeeping of
// links and clusters. Used from one thread; talks to its host through the delegate.
class Terminal {
public:
    using Bytes = std::span<const std::uint8_t>;
    using Params = std::span<const std::int32_t>;

    static constexpr std::int64_t MINIMUM_COLS = 2;
    static constexpr std::int64_t MINIMUM_ROWS = 1;
    static constexpr std::size_t titleStackLimit = 256;

    // The three kinds and the empty state of the optional activeHyperlink make four cases to
    // handle. A default value is unavailable, so its default atom is not presented as a usable one
    // until kind is set.
    struct ActiveHyperlink {
        enum class Kind { pending, resolved, unavailable };
        Kind kind = Kind::unavailable;
        std::string text;
        TinyAtom atom;
    };

    // Both pointers are held without ownership, so the host must keep the delegate and the
    // scheduler alive for as long as the terminal may use them. The scheduler may be left out, so
    // code that sets a timer has to allow for null.
    Terminal(TerminalDelegate* delegate, TerminalOptions options = TerminalOptions::defaultOptions(), Scheduler* scheduler = nullptr);
    ~Terminal();
    // A copy could not work member by member: `buffer` would still point at a screen of the first
    // terminal, and self_ would still name that terminal. Deleting the copy operations also keeps
    // the class from being moved.
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Delegate (held without ownership).
    TerminalDelegate* delegate() const { return tdel_ ? *tdel_ : nullptr; }
    void setDelegate(TerminalDelegate* delegate);

    // Byte feed and replies.
    void feed(Bytes buffer) { parse(buffer); }
    void feed(const std::vector<std::uint8_t>& byteArray) { parse(byteArray); }
    void feed(std::string_view text) { parse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}); }
    void parse(Bytes buffer) { parser.parse(buffer); }
    void sendResponse(std::string_view text);
    // The pieces are joined in argument order, so a reply reaches sendBytes whole and not as
    // several short writes. For example, std::uint8_t(0x1B) followed by "[0n" gives the four bytes
    // 1B 5B 30 6E.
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
    void updateRange(std::int64_t y, bool scrolling = false);
    void updateRange(const Buffer& borrowing, std::int64_t y, bool scrolling = false);
    void updateRange(std::int64_t startLine, std::int64_t endLine, bool scrolling);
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
    void refreshScrolledRegion(std::int64_t top, std::int64_t bottom, bool canBlit);

    // Reset, resize, scrollback, synchronized output.
    void resetToInitialState();
    void cmdReset();
    void resize(std::int64_t cols, std::int64_t rows);
    void clearScrollback();
    void changeScrollback(std::optional<std::int64_t> size);
    void changeHistorySize(std::optional<std::int64_t> size) { changeScrollback(size); }
    void beginSynchronizedOutput();
    void endSynchronizedOutput();
    void syncScrollArea() {}

    // Character sets, keypad, cursor visibility, erase attribute.
    void setgLevel(std::uint8_t level);
    void setgCharset(std::uint8_t slot, const CharsetTranslation* charset);
    void cmdSelectDefaultCharset();
    void cmdKeypadApplicationMode();
    void cmdKeypadNumericMode();
    void showCursor();
    void hideCursor();
    Attribute eraseAttr() const;
    void cmdSet8BitControls() { cc.send8bit = true; }
    void cmdSet7BitControls() { cc.send8bit = false; }

    // Construction, screens, palettes.
    void setup(bool isReset = false);
    void resetNormalBuffer();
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
    // Drops the bytes held back from a cut UTF-8 sequence, so they cannot be joined to text that
    // comes after something other than printing.
    void printStateReset() { readingBuffer_.reset(); }
    std::u32string getCharacter(const CharData& cell) const { return character(cell.code); }
    CharData makeCharData(const Attribute& attribute, std::int32_t code, std::int8_t size = 1) const;
    // Not const, unlike its neighbours, because a cluster has to be turned into a code through
    // code(), which is not const either. The same holds for the two forms of updateCharData.
    CharData makeCharData(const Attribute& attribute, const std::u32string& cluster, std::int8_t size = 1);
    CharData makeCharDataScalar(const Attribute& attribute, char32_t scalar, std::int8_t size = 1) const;
    void updateCharData(CharData& cell, const std::u32string& cluster, std::int32_t size);
    void updateCharData(CharData& cell, std::int32_t code, std::int32_t size) const;
    void insertCharacter(const CharData& cell);

    // Kitty keyboard and focus.
    // False when the sequence is the cursor restore, which goes to the unknown-sequence path.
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
    // False when marginMode is on but originMode is off, so this does not answer whether margins
    // are enabled; read marginMode for that.
    bool usingMargins() const { return originMode && marginMode; }
    std::pair<std::int64_t, std::int64_t> getDims() const { return {cols, rows}; }
    void setReverseColors(bool on);
    void setCursorStyle(CursorStyle style);
    void setTitle(const std::string& text);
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
    // The value lives in the public options. Assigning it there changes this answer but leaves
    // ansiColors as it was, so use the setter.
    Ansi256PaletteStrategy ansi256PaletteStrategy() const { return options.ansi256PaletteStrategy; }
    void setAnsi256PaletteStrategy(Ansi256PaletteStrategy strategy);

    // Hyperlink payloads.
    std::optional<TinyAtom> makePayload(const std::string& value);
    std::optional<TinyAtom> resolveActiveHyperlink();
    void garbageCollectPayload();

    // State import.
    void importState(const TerminalStateImport& state);

    // The environment of a child process started under a terminal.
    static std::vector<std::string> getEnvironmentVariables(const std::optional<std::string>& termName, bool trueColor = true);

    // Compares addresses, not contents. If altBuffer is given a new object while it is on screen,
    // `buffer` must be pointed at that object in the same step, or it dangles.
    bool isCurrentBufferAlternate() const { return buffer == altBuffer.get(); }
    bool isDisplayBufferAlternate() const { return isCurrentBufferAlternate(); }
    Buffer& displayBuffer() const { return *buffer; }
    const Attribute& currentAttribute() const { return curAttr; }

    // Size and options.
    std::int64_t cols = 80;
    // Plain numbers beside the buffers' own sizes: assigning cols or rows does not resize a
    // screen, so a change of size goes through resize.
    std::int64_t rows = 25;
    std::int64_t tabStopWidth = 8;
    TerminalOptions options;

    // Screens.
    std::unique_ptr<Buffer> normalBuffer;
    std::unique_ptr<Buffer> altBuffer;
    // Does not own the screen; normalBuffer and altBuffer do. It starts as null, and
    // getCursorLocation, getTopVisibleRow, setViewYDisp and displayBuffer use it without a check,
    // so a screen must be chosen before they are called.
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
    // Assigning wraparound, marginMode or insertMode directly skips the work their setters do on
    // the two screens and leaves those screens out of step with the terminal.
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

    std::vector<Color> installedColors;
    std::vector<Color> defaultAnsiColors;
    std::vector<Color> ansiColors;
    bool settingFgColor = false;
    bool settingBgColor = false;
    bool settingCursorColor = false;

    std::string terminalTitle;
    std::string iconTitle;
    std::vector<std::string> terminalTitleStack;
    std::vector<std::string> terminalIconStack;
    bool xtermTitleSetHex = false;
    bool xtermTitleQueryHex = false;
    bool xtermTitleSetUtf = false;
    bool xtermTitleQueryUtf = false;
    // None is distinct from an empty string: it means that no value has been set.
    std::optional<std::string> hostCurrentDirectory;
    std::optional<std::string> hostCurrentDocument;

    std::optional<ActiveHyperlink> activeHyperlink;
    // A code has 16 bits, so at most 65536 can be told apart at one time. Codes are thus a limited
    // supply, and makePayload may answer none, which its callers must handle.
    std::unordered_set<std::uint16_t> payloadCodes;
    std::map<std::string, TinyAtom> importedStatePayloads;

    // Status-string request (DCS $ q) consumer.
    class DECRQSS;

private:
    // Bytes of one print run plus those held back from the run before (a cut UTF-8 sequence).
    struct ReadingBuffer {
        std::vector<std::uint8_t> putbackBuffer;
        // Only a view of the caller's run, valid while that run is being printed. Bytes needed
        // after that have to be copied into putbackBuffer.
        Bytes rest;
        std::size_t idx = 0;
        std::size_t count = 0;

        // Starts each run. If a run ends with E2 82, the first two bytes of a three-byte
        // character, they wait in putbackBuffer, and an AC at the start of the next run completes
        // U+20AC.
        void prepare(Bytes run);
        bool hasNext() const { return idx < count; }
        // Both values are unsigned, so idx must never pass count: the difference would wrap to a
        // huge number. With count 5 and idx 3, two bytes are left.
        std::size_t bytesLeft() const { return count - idx; }
        std::uint8_t getNext();
        void putback(std::uint8_t byte);
        void done();
        void reset()
        {
            putbackBuffer.clear();
            // count and rest keep their old values here, so prepare has to come before the next
            // hasNext or getNext.
            idx = 0;
        }
    };

    void configureParser();
    void installScrollCallback(Buffer& target);
    void rebuildAnsiPalette(bool notifyDelegate);
    void updateKeyboardModeState(const std::function<void(KeyboardModeState&)>& change);
    bool handleKittyKeyboardProtocol(Params pars, Bytes collect);
    void finishSemanticLineAdvance(bool movedToNextLine);
    void scheduleSynchronizedOutputTimeout();

    void printRunGeneral(Bytes run);
    void printCodePoint(char32_t c);
    bool mergeIntoPrevious(std::int64_t col, char32_t c);
    std::optional<std::int64_t> combiningTarget() const;
    // code() and character() are opposites: one gives the number a cell stores for a cluster, the
    // other turns that number back into text. An entry of clusters_ must therefore last as long as
    // a cell on either screen holds its code.
    std::int32_t code(const std::u32string& cluster);
    std::u32string character(std::int32_t code) const;
    void collectClusters();

    // The new screen comes back owned by the caller, and link atoms are gathered in nextPayloads,
    // so the live screens and importedStatePayloads need not change while an import is still being
    // built.
    std::unique_ptr<Buffer> importedBuffer(const TerminalStateImport::Screen& screen, const TerminalStateImport& state,
        bool scrollback, std::map<std::string, TinyAtom>& nextPayloads);
    void applyImportedInputModes(const TerminalStateImport::Modes& modes, KittyKeyboardFlags keyboardFlags);

    void sendBytes(const std::vector<std::uint8_t>& bytes);
    static void appendPiece(std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& piece)
    {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    static void appendPiece(std::vector<std::uint8_t>& bytes, std::string_view piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); }
    static void appendPiece(std::vector<std::uint8_t>& bytes, const std::string& piece) { appendPiece(bytes, std::string_view(piece)); }
    // Without this overload a string literal would convert equally well to std::string and
    // std::string_view, and the call would be ambiguous. The piece must not be null and ends at
    // its first zero byte.
    static void appendPiece(std::vector<std::uint8_t>& bytes, const char* piece) { appendPiece(bytes, std::string_view(piece)); }
    // A single byte has to be passed as std::uint8_t. A plain char such as 'c' promotes to int and
    // so picks the deleted overload below.
    static void appendPiece(std::vector<std::uint8_t>& bytes, std::uint8_t piece) { bytes.push_back(piece); }
    // Numbers must be formatted as text: a stray int would otherwise become one byte.
    static void appendPiece(std::vector<std::uint8_t>&, int) = delete;
    static void appendPiece(std::vector<std::uint8_t>&, std::int64_t) = delete;

    // Owns only a small holder, never the delegate itself. The pointer inside is const, so setting
    // another delegate means putting a new holder here, and whoever copied the old holder still
    // sees the old pointer.
    std::shared_ptr<TerminalDelegate* const> tdel_;
    Scheduler* scheduler_ = nullptr;
    // Scheduler reserves no token value to mean "no timer", so the optional carries that meaning.
    std::optional<Scheduler::Token> synchronizedOutputTimeoutItem_;
    static constexpr double synchronizedOutputTimeoutSeconds = 1.0;
    // Lets a queued timeout see whether its terminal still exists.
    std::shared_ptr<Terminal*> self_;

    // Slots run from 0 to 3 and start as null. The tables are not owned and must outlive their use
    // here.
    std::array<const CharsetTranslation*, 4> gCharsets_{};
    const CharsetTranslation* charset_ = nullptr;
    GraphemeClusterTable clusters_;
    ReadingBuffer readingBuffer_;

    Color foregroundColor_;
    Color backgroundColor_;
    std::optional<Color> cursorColor_;

    // The kitty protocol gives the main and alternate screens separate keyboard state, so flags
    // set by a full-screen program do not carry over to the shell it returns to.
    KeyboardModeState keyboardModeNormal_;
    KeyboardModeState keyboardModeAlt_;
    MouseMode mouseMode_ = MouseMode::off;
    MouseProtocolEncoding mouseProtocol_ = MouseProtocolEncoding::x10;

    std::size_t payloadCodesAtLastCollection_ = 0;
    PayloadResolver payloadResolver_;
};

// Collects the text of one status-string request and answers it when the string ends.
class Terminal::DECRQSS : public DcsHandler {
public:
    // No request is longer than two bytes; anything beyond this is answered as unknown.
    static constexpr std::size_t maximumLength = 64;

    explicit DECRQSS(Terminal& terminal) : terminal_(terminal) {}
    // A request comes as hook, then its data through put, then unhook. If the handler serves more
    // than one request, data_ and overflow_ must start afresh here, or the end of one would join
    // the next.
    void hook(Bytes collect, Params parameters, std::uint8_t flag) override;
    // Data may come in several pieces, so the limit has to hold for their sum: 40 bytes and then
    // 30 make 70, which is over 64.
    void put(Bytes data) override;
    void unhook() override;

private:
    // A reference, so the handler must not outlive its terminal.
    Terminal& terminal_;
    std::vector<std::uint8_t> data_;
    // Kept apart from data_ because a request cut at the limit could otherwise pass for a complete
    // one.
    bool overflow_ = false;
};

} // namespace tervex
