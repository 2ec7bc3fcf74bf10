#include <Tervex/Terminal/Terminal.h>

#include <Tervex/Graphics/SixelDcsHandler.h>
#include <Tervex/Parser/ByteScans.h>
#include <Tervex/Parser/ParameterDigits.h>
#include <Tervex/Support/UTF8.h>
#include <Tervex/Terminal/ControlSequenceCommands.h>

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

namespace tervex {

// Routes from control codes and complete sequences to the terminal's operations. Each table
// holds the operations that exist; anything else takes the parser's fallback for unknown input.
namespace {

using Bytes = EscapeSequenceParser::Bytes;
using Params = EscapeSequenceParser::Params;
using ExecuteHandler = void (*)(Terminal&);
// A CSI handler answers false when it leaves the sequence to the unknown-sequence fallback.
using CsiHandler = bool (*)(Terminal&, Params, Bytes);
using EscHandler = void (*)(Terminal&);
using OscHandler = void (*)(Terminal&, Bytes);

std::string textIfValid(Bytes data)
{
    return utf8::isValid(data) ? std::string(data.begin(), data.end()) : std::string();
}

const std::array<ExecuteHandler, 256>& executeTable()
{
    static const auto table = [] {
        std::array<ExecuteHandler, 256> t{};
        t[0x07] = [](Terminal& term) {
            if (auto* d = term.delegate())
                d->bell(term);
        };
        t[0x08] = [](Terminal& term) { term.cmdBackspace(); };
        t[0x09] = [](Terminal& term) { term.cmdTab(); };
        t[0x0A] = [](Terminal& term) { term.cmdLineFeed(); };
        t[0x0B] = [](Terminal& term) { term.cmdLineFeedBasic(); };
        t[0x0C] = [](Terminal& term) { term.cmdLineFeedBasic(); };
        t[0x0D] = [](Terminal& term) { term.cmdCarriageReturn(); };
        t[0x0E] = [](Terminal& term) { term.cmdShiftOut(); };
        t[0x0F] = [](Terminal& term) { term.cmdShiftIn(); };
        t[0x84] = [](Terminal& term) { term.cmdIndex(); };
        t[0x85] = [](Terminal& term) { term.cmdNextLine(); };
        t[0x88] = [](Terminal& term) { term.cmdTabSet(); };
        return t;
    }();
    return table;
}

const std::array<CsiHandler, 128>& csiTable()
{
    static const auto table = [] {
        std::array<CsiHandler, 128> t{};
        t['u'] = [](Terminal& term, Params pars, Bytes collect) {
            if (!term.cmdCsiU(pars, collect))
                term.cmdRestoreCursor(pars, collect);
            return true;
        };
        addControlSequenceCommands(t);
        return t;
    }();
    return table;
}

// ESC sequences by (collect byte or 0, final byte).
const std::map<std::pair<std::uint8_t, std::uint8_t>, EscHandler>& escTable()
{
    static const std::map<std::pair<std::uint8_t, std::uint8_t>, EscHandler> table{
        {{0, '6'}, [](Terminal& term) { term.columnIndex(true); }},
        {{0, '9'}, [](Terminal& term) { term.columnIndex(false); }},
        {{0, 'D'}, [](Terminal& term) { term.cmdIndex(); }},
        {{0, '='}, [](Terminal& term) { term.cmdKeypadApplicationMode(); }},
        {{0, '>'}, [](Terminal& term) { term.cmdKeypadNumericMode(); }},
        {{0, 'c'}, [](Terminal& term) { term.cmdReset(); }},
        {{0, 'n'}, [](Terminal& term) { term.setgLevel(2); }},
        {{0, 'o'}, [](Terminal& term) { term.setgLevel(3); }},
        {{0, '|'}, [](Terminal& term) { term.setgLevel(3); }},
        {{0, '}'}, [](Terminal& term) { term.setgLevel(2); }},
        {{0, '~'}, [](Terminal& term) { term.setgLevel(1); }},
        {{0, '\\'}, [](Terminal&) {}},
        {{'%', '@'}, [](Terminal& term) { term.cmdSelectDefaultCharset(); }},
        {{'%', 'G'}, [](Terminal& term) { term.cmdSelectDefaultCharset(); }},
        {{' ', 'G'}, [](Terminal& term) { term.cmdSet8BitControls(); }},
        {{' ', 'F'}, [](Terminal& term) { term.cmdSet7BitControls(); }},
        {{0, '7'}, [](Terminal& term) { term.cmdSaveCursor({}, {}); }},
        {{0, '8'}, [](Terminal& term) { term.cmdRestoreCursor({}, {}); }},
        {{0, 'E'}, [](Terminal& term) { term.cmdNextLine(); }},
        {{0, 'H'}, [](Terminal& term) { term.cmdTabSet(); }},
        {{0, 'M'}, [](Terminal& term) { term.reverseIndex(); }},
        {{'#', '3'}, [](Terminal& term) { term.cmdSetDoubleHeightTop(); }},
        {{'#', '4'}, [](Terminal& term) { term.cmdSetDoubleHeightBottom(); }},
        {{'#', '5'}, [](Terminal& term) { term.cmdSingleWidthSingleHeight(); }},
        {{'#', '6'}, [](Terminal& term) { term.cmdDoubleWidthSingleHeight(); }},
        {{'#', '8'}, [](Terminal& term) { term.cmdScreenAlignmentPattern(); }},
    };
    return table;
}

const std::map<std::int64_t, OscHandler>& oscTable()
{
    static const std::map<std::int64_t, OscHandler> table{
        {0, [](Terminal& term, Bytes data) { term.setTitle(textIfValid(data)); }},
        {1, [](Terminal& term, Bytes data) { term.setIconTitle(textIfValid(data)); }},
        {2, [](Terminal& term, Bytes data) { term.setTitle(textIfValid(data)); }},
        {4, [](Terminal& term, Bytes data) { term.oscChangeOrQueryColorIndex(data); }},
        {6, [](Terminal& term, Bytes data) { term.oscSetCurrentDocument(data); }},
        {7, [](Terminal& term, Bytes data) { term.oscSetCurrentDirectory(data); }},
        {8, [](Terminal& term, Bytes data) { term.oscHyperlink(data); }},
        {9, [](Terminal& term, Bytes data) {
             if (!term.oscProgressReport(data))
                 term.parser.oscHandlerFallback(9, data);
         }},
        {10, [](Terminal& term, Bytes data) { term.oscSetColors(data, 0); }},
        {11, [](Terminal& term, Bytes data) { term.oscSetColors(data, 1); }},
        {12, [](Terminal& term, Bytes data) { term.oscSetColors(data, 2); }},
        {52, [](Terminal& term, Bytes data) { term.oscClipboard(data); }},
        {104, [](Terminal& term, Bytes data) { term.oscResetColor(data); }},
        {133, [](Terminal& term, Bytes data) { term.oscSemanticPrompt(data); }},
        {777, [](Terminal& term, Bytes data) { term.oscNotification(data); }},
        {1337, [](Terminal& term, Bytes data) { term.osciTerm2(data); }},
        {112, [](Terminal& term, Bytes) {
             if (auto* d = term.delegate())
                 d->setCursorColor(term, std::nullopt);
         }},
    };
    return table;
}

constexpr std::string_view charsetDesignators = "()*+-./";

} // namespace

void EscapeSequenceParser::dispatchExecute(std::uint8_t code)
{
    if (!terminal)
        return;
    // Every line of text ends with these two, so they skip the table.
    if (code == 0x0A)
        return terminal->cmdLineFeed();
    if (code == 0x0D)
        return terminal->cmdCarriageReturn();
    if (auto handler = executeTable()[code])
        handler(*terminal);
}

void EscapeSequenceParser::dispatchCsi(std::uint8_t code, Params pars, Bytes collect)
{
    // Cursor addressing (CUP, CHA, VPA), most of what full-screen programs send, skips the
    // table; the table holds the same commands for these finals.
    if (terminal && collect.empty()) {
        switch (code) {
        case 'H': terminal->cmdCursorPosition(pars, collect); return;
        case 'G': terminal->cmdCursorCharAbsolute(pars, collect); return;
        case 'd': terminal->cmdLinePosAbsolute(pars, collect); return;
        default: break;
        }
    }
    if (terminal && code < 128)
        if (auto handler = csiTable()[code]; handler && handler(*terminal, pars, collect))
            return;
    csiHandlerFallback(pars, collect, code);
}

namespace {

// ESC [ and the longest common sequence after it, read whole without a look at the input's end.
constexpr std::size_t commonSequenceReach = std::size_t(plainSequenceReach) + 2;

// One of the common sequences from the parameter text at `text` (the bytes after ESC [): a style
// applied to `attribute`, or a CUP's 0-based place read into `row` and `col`; the final byte's
// place, null with nothing changed for any other sequence. The reset that ends most coloured
// words is looked for first, the colours next, then the moves and other styles.
[[gnu::always_inline]] inline const std::uint8_t* readCommonSequence(const std::uint8_t* text, Attribute& attribute, std::int32_t& row,
    std::int32_t& col)
{
    if (*text == 'm') {
        attribute = CharData::defaultAttr;
        return text;
    }
    if (const std::uint8_t* final = applyExtendedColorText(attribute, text))
        return final;
    std::int32_t first;
    std::int32_t second;
    int count;
    const std::uint8_t* final = readPlainParameters(text, first, second, count);
    if (!final)
        return nullptr;
    if (*final == 'H') {
        row = std::max(first, 1) - 1;
        col = count == 2 ? std::max(second, 1) - 1 : 0;
        return final;
    }
    if (*final != 'm' || count != 1)
        return nullptr;
    // The reset and bold, which such programs send most, inline.
    if (first == 0)
        attribute = CharData::defaultAttr;
    else if (first == 1)
        attribute.style.insert(CharacterStyle::bold);
    else if (!applySgrCode(attribute, first))
        return nullptr;
    return final;
}

} // namespace

[[gnu::always_inline]] inline std::size_t EscapeSequenceParser::dispatchCommonThenPrint(const std::uint8_t* data, std::size_t at,
    std::size_t end, RowMarks& marks, BufferLine**& known)
{
    Attribute& attribute = terminal->curAttr;
    std::int32_t row = 0;
    std::int32_t col = 0;
    const std::uint8_t* final = readCommonSequence(data + at + 2, attribute, row, col);
    if (!final)
        return 0;
    std::size_t runStart = std::size_t(final - data) + 1;
    bool plainAscii;
    if (*final == 'H') {
        // The styles between a move and its text, applied in turn: they neither move nor print,
        // so the move and the text are taken once for all of them. Another move is left to the
        // caller.
        while (runStart + commonSequenceReach <= end && startsControlSequence(data + runStart)) {
            std::int32_t nextRow = 0;
            std::int32_t nextCol = 0;
            const std::uint8_t* styleEnd = readCommonSequence(data + runStart + 2, attribute, nextRow, nextCol);
            if (!styleEnd || *styleEnd == 'H')
                break;
            runStart = std::size_t(styleEnd - data) + 1;
        }
        const std::size_t runEnd = scanPrintableRun(data, runStart, end, plainAscii);
        terminal->moveThenPrint(row, col, Bytes(data + runStart, runEnd - runStart), plainAscii, marks, known);
        return runEnd;
    }
    const std::size_t runEnd = scanPrintableRun(data, runStart, end, plainAscii);
    terminal->printAfterSequence(Bytes(data + runStart, runEnd - runStart), plainAscii, false, marks, known);
    return runEnd;
}

[[gnu::always_inline]] inline bool EscapeSequenceParser::dispatchThenPrint(const std::uint8_t* text, const std::uint8_t* final,
    const std::uint8_t* runEnd, bool plainAscii, const std::uint8_t* readable, RowMarks& marks, BufferLine**& known)
{
    const Bytes run(final + 1, runEnd);
    if (*final == 'H') {
        // Only the row and the column count; further parameters are read past.
        const ParameterDigits row = readParameterDigits(text, readable, maximumParameterValue);
        const ParameterDigits col = readParameterDigits(row.end + (row.end < final), readable, maximumParameterValue);
        // A sequence with more parameters than any may carry is dropped, by the general path.
        if (col.end < final && std::count(col.end, final, ';') + 2 > std::ptrdiff_t(maximumParameterCount))
            return false;
        terminal->moveThenPrint(std::max(row.value, 1) - 1, std::max(col.value, 1) - 1, run, plainAscii, marks, known);
        return true;
    }
    if (!terminal->applyGraphicRenditionText(Bytes(text, final), readable))
        return false;
    terminal->printAfterSequence(run, plainAscii, false, marks, known);
    return true;
}

std::size_t EscapeSequenceParser::dispatchWholeSequences(const std::uint8_t* data, std::size_t at, std::size_t end)
{
    // Positioned or coloured text, as full-screen programs draw it: each move or style read from
    // the text as it came and the text after it, in one call, sequence after sequence. Every way
    // an ESC is taken clears the sequence's state, so it is cleared here once for all of them.
    clearSequence();
    RowMarks marks;
    // The screen's rows, found once each; nothing here moves rows but a general print, after
    // which they are asked for again, and the bytes it may hold back are dropped as the next
    // sequence begins.
    BufferLine** known = nullptr;
    for (;;) {
        // Where the whole of a common move or colour can be read without a look at the end, ESC [
        // is looked for as one pair of bytes.
        const bool whole = at + commonSequenceReach <= end;
        if (whole ? !startsControlSequence(data + at) : !(at + 2 < end && data[at] == 0x1B && data[at + 1] == '['))
            break;
        if (!known) {
            terminal->printStateReset();
            known = terminal->buffer->knownRows(terminal->rows);
        }
        if (whole) {
            if (const std::size_t after = dispatchCommonThenPrint(data, at, end, marks, known)) {
                at = after;
                continue;
            }
        }
        const std::size_t final = skipPlainParameters(data, at + 2, end);
        if (final == end || (data[final] != 'H' && data[final] != 'm'))
            break;
        bool plainAscii;
        const std::size_t runEnd = scanPrintableRun(data, final + 1, end, plainAscii);
        if (!dispatchThenPrint(data + at + 2, data + final, data + runEnd, plainAscii, data + end, marks, known))
            break;
        at = runEnd;
    }
    terminal->joinMarks(marks);
    return at;
}

void EscapeSequenceParser::dispatchEsc(Bytes collect, std::uint8_t code)
{
    if (terminal && collect.size() <= 1) {
        std::uint8_t designator = collect.empty() ? 0 : collect[0];
        if (designator && charsetDesignators.find(static_cast<char>(designator)) != std::string_view::npos
            && CharSets::all().contains(code)) {
            terminal->selectCharset(designator, code);
            return;
        }
        auto& table = escTable();
        if (auto handler = table.find({designator, code}); handler != table.end()) {
            handler->second(*terminal);
            return;
        }
    }
    escHandlerFallback(collect, code);
}

void EscapeSequenceParser::dispatchOsc(std::int64_t code, Bytes data)
{
    if (auto handler = oscHandlers.find(code); handler != oscHandlers.end()) {
        handler->second(data);
        return;
    }
    if (terminal) {
        auto& table = oscTable();
        if (auto handler = table.find(code); handler != table.end()) {
            handler->second(*terminal, data);
            return;
        }
    }
    oscHandlerFallback(code, data);
}

void EscapeSequenceParser::dispatchApc(std::uint8_t command, Bytes content)
{
    if (command == 'G' && terminal) {
        terminal->handleKittyGraphics(content);
        return;
    }
    apcHandlerFallback(command, content);
}

std::unique_ptr<DcsHandler> EscapeSequenceParser::dispatchDcs(Bytes collect, std::uint8_t code, Params)
{
    if (terminal && code == 'q' && collect.size() == 1 && collect[0] == '$')
        return std::make_unique<Terminal::DECRQSS>(*terminal);
    if (terminal && code == 'q' && collect.empty())
        return std::make_unique<SixelDcsHandler>(*terminal);
    return nullptr;
}

// Status-string requests.

void Terminal::DECRQSS::hook(Bytes, Params, std::uint8_t)
{
    data_.clear();
    overflow_ = false;
}

void Terminal::DECRQSS::put(Bytes data)
{
    if (overflow_ || data_.size() + data.size() > maximumLength) {
        overflow_ = true;
        data_.clear();
        return;
    }
    data_.insert(data_.end(), data.begin(), data.end());
}

void Terminal::DECRQSS::unhook()
{
    std::optional<std::string> text;
    if (!overflow_ && std::all_of(data_.begin(), data_.end(), [](std::uint8_t b) { return b < 0x80; }))
        text = std::string(data_.begin(), data_.end());
    Buffer& b = *terminal_.buffer;
    std::string answer;
    bool valid = true;
    if (text == "\"q")
        answer = "\"q";
    else if (text == "\"p")
        answer = "65;1\"p";
    else if (text == "r")
        answer = std::to_string(b.scrollTop() + 1) + ";" + std::to_string(b.scrollBottom() + 1) + "r";
    else if (text == "m")
        answer = terminal_.curAttr.toSgr();
    else if (text == "s")
        answer = std::to_string(b.marginLeft() + 1) + ";" + std::to_string(b.marginRight() + 1) + "s";
    else if (text == " q")
        answer = "2 q";
    else
        valid = false;
    if (!valid)
        terminal_.log("Unknown DCS + " + text.value_or(""));
    terminal_.sendResponse(terminal_.cc.DCS(), std::string(valid ? "1" : "0") + "$r" + answer, terminal_.cc.ST());
}

} // namespace tervex
