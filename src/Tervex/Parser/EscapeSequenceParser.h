#pragma once

// The parser folder: the transition table, the escape-sequence parser, control codes and character
// sets.

#include <Tervex/Parser/TransitionTable.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace tervex {

class Terminal;
struct RowMarks;
class BufferLine;

// Consumer of one DCS string: hook once, put zero or more times, unhook once.
class DcsHandler {
public:
    virtual ~DcsHandler() = default;
    virtual void hook(std::span<const std::uint8_t> collect, std::span<const std::int32_t> parameters, std::uint8_t flag) = 0;
    virtual void put(std::span<const std::uint8_t> data) = 0;
    virtual void unhook() = 0;
};

// VT500 state machine over the transition table, with fast paths for printable runs,
// CSI digits and string payloads. State survives between calls, so a sequence may be
// split across any number of feeds.
class EscapeSequenceParser {
public:
    using Bytes = std::span<const std::uint8_t>;
    using Params = std::span<const std::int32_t>;

    static constexpr std::size_t maximumParameterCount = 24;
    static constexpr std::int32_t maximumParameterValue = 65535;
    // Program output feeds every collector, so each has a bound; a sequence or string
    // that overflows one is dropped when it ends.
    static constexpr std::size_t maximumCollectLength = 16;
    static constexpr std::size_t maximumStringLength = 16u << 20;

    explicit EscapeSequenceParser(Terminal* terminal = nullptr);
    virtual ~EscapeSequenceParser();
    EscapeSequenceParser(const EscapeSequenceParser&) = delete;
    EscapeSequenceParser& operator=(const EscapeSequenceParser&) = delete;

    // The bytes taken: all of them, unless a dispatch asked to stop after itself.
    std::size_t parse(Bytes data);
    void reset();
    // Ends the running parse right after the sequence being dispatched; the caller keeps the rest.
    void stopAfterDispatch() { stopRequested_ = true; }

    static std::optional<std::int64_t> parseDecimal(Bytes digits);

    // The dispatch of complete sequences to the terminal, or to the fallbacks. A parser with a
    // terminal hands a plain CUP or SGR that arrived whole, with the text after it, straight to
    // the terminal, past these.
    virtual void dispatchExecute(std::uint8_t code);
    virtual void dispatchCsi(std::uint8_t code, Params pars, Bytes collect);
    virtual void dispatchEsc(Bytes collect, std::uint8_t code);
    virtual void dispatchOsc(std::int64_t code, Bytes data);
    virtual void dispatchApc(std::uint8_t command, Bytes content);
    virtual std::unique_ptr<DcsHandler> dispatchDcs(Bytes collect, std::uint8_t code, Params pars);

    // Separators (';' or ':') of the CSI sequence being dispatched, one per parameter gap.
    Bytes parsTxt() const { return {parsTxt_.data(), parsTxtCount_}; }
    Params parameters() const { return {pars_.data(), parsCount_}; }
    Bytes collected() const { return {collect_.data(), collectCount_}; }
    Bytes oscCollected() const { return osc_; }
    Bytes apcCollected() const { return apc_; }
    bool parameterLimitExceeded() const { return parameterLimitExceeded_; }

    std::unordered_map<std::int64_t, std::function<void(Bytes)>> oscHandlers;
    std::unique_ptr<DcsHandler> activeDcsHandler;
    std::function<ParsingState(ParsingState)> errorHandler;
    Terminal* terminal = nullptr;
    ParserState initialState = ParserState::ground;
    ParserState currentState = ParserState::ground;

    std::function<void(Bytes)> printHandler;
    std::function<void()> printStateReset;
    std::function<void(Bytes collect, std::uint8_t final)> escHandlerFallback;
    std::function<void(std::uint8_t final, Params pars)> dscHandlerFallback;
    std::function<void()> executeHandlerFallback;
    std::function<void(Params pars, Bytes collect, std::uint8_t final)> csiHandlerFallback;
    std::function<void(std::int64_t code, Bytes data)> oscHandlerFallback;
    std::function<void(std::uint8_t command, Bytes content)> apcHandlerFallback;

    const TransitionTable& table;

private:
    // State at the start of a call, for an error handler that aborts.
    struct Entry {
        ParserState state;
        std::array<std::int32_t, maximumParameterCount> pars;
        std::size_t parsCount;
        std::array<std::uint8_t, maximumParameterCount> separators;
        std::size_t separatorCount;
        std::array<std::uint8_t, maximumCollectLength> collect;
        std::size_t collectCount;
        bool parameterLimitExceeded;
        bool collectOverflow;
        bool oscOverflow;
        bool apcOverflow;
        std::size_t oscSize;
        std::size_t apcSize;
    };

    void beginCall();
    void rollback();
    void settleCall();

    // Inline, as every control sequence ends with one.
    void fullClear()
    {
        clearSequence();
        printStateReset();
    }
    // The full clear but for the print state's reset, which a whole sequence asks of the terminal itself.
    void clearSequence()
    {
        // Most clears find no string; the check spares the calls.
        if (!osc_.empty() || !apc_.empty())
            clearStrings();
        oscOverflow_ = apcOverflow_ = false;
        pars_[0] = 0;
        parsCount_ = 1;
        separatorCount_ = 0;
        collectCount_ = 0;
        collectOverflow_ = false;
        parameterLimitExceeded_ = false;
    }
    void clearStrings();
    // After the clear of the sequence, a CUP of at most two parameters, an SGR reset, a lone
    // extended colour or a lone code without sub-parameters, each number of at most three digits,
    // read from the parameter text at `at` + 2 (the bytes after ESC [, which may be read as far as
    // `plainSequenceReach`) straight to the terminal, then the printable run after it (after a
    // CUP, after the styles of that kind that follow it): the index after that run, 0 with
    // nothing done for any other sequence. The rows it marks join `marks`, and it prints on the
    // rows found in `known`.
    std::size_t dispatchCommonThenPrint(const std::uint8_t* data, std::size_t at, std::size_t end, RowMarks& marks,
        BufferLine**& known);
    // After the clear of the sequence, CUP or SGR from its parameter text (digits and ';', from
    // `text` to the final byte at `final`) straight to the terminal, then the printable run that
    // follows it up to `runEnd`; false, with nothing done, where the general dispatch must take
    // the sequence. `plainAscii` is the run's `isPlainAscii`. The input
    // may be read up to `readable`; the rows it marks join `marks`, and it prints on the rows found
    // in `known` (`Terminal::printAfterSequence`).
    bool dispatchThenPrint(const std::uint8_t* text, const std::uint8_t* final, const std::uint8_t* runEnd, bool plainAscii,
        const std::uint8_t* readable, RowMarks& marks, BufferLine**& known);
    // From an ESC at `at`, with the print run flushed, the CUP and SGR sequences that arrived
    // whole, each with the printable run after it: the index after the last one taken, `at` when
    // none was.
    std::size_t dispatchWholeSequences(const std::uint8_t* data, std::size_t at, std::size_t end);
    // The end of a plain CSI sequence at `at` once dispatched; 0 when the table must take it.
    template <class Flush>
    std::size_t dispatchPlainCsi(const std::uint8_t* data, std::size_t at, std::size_t end, Flush& flushPrint);
    void clearString(std::vector<std::uint8_t>& collector, std::vector<std::uint8_t>& aside, bool& moved);
    void replaceDcsHandler(std::unique_ptr<DcsHandler> next);
    void addDigit(std::uint8_t digit);
    void addSeparator(std::uint8_t separator);
    void addCollect(std::uint8_t byte);
    void appendString(std::vector<std::uint8_t>& collector, bool& overflow, const std::uint8_t* bytes, std::size_t count);
    std::size_t consumeString(ParserState state, const std::uint8_t* data, std::size_t from, std::size_t end);
    void endString(ParserState state, std::uint8_t code);
    bool reportError(std::size_t position, std::uint8_t code, ParserState state, std::ptrdiff_t printStart, std::ptrdiff_t dcsStart);

    std::vector<std::uint8_t> osc_;
    std::vector<std::uint8_t> apc_;
    bool oscOverflow_ = false;
    bool apcOverflow_ = false;
    std::array<std::int32_t, maximumParameterCount> pars_{};
    std::size_t parsCount_ = 1;
    std::array<std::uint8_t, maximumParameterCount> separators_{};
    std::size_t separatorCount_ = 0;
    std::array<std::uint8_t, maximumParameterCount> parsTxt_{};
    std::size_t parsTxtCount_ = 0;
    std::array<std::uint8_t, maximumCollectLength> collect_{};
    std::size_t collectCount_ = 0;
    bool collectOverflow_ = false;
    bool parameterLimitExceeded_ = false;
    bool stopRequested_ = false;

    Entry entry_{};
    std::vector<std::uint8_t> oscAside_;
    std::vector<std::uint8_t> apcAside_;
    bool oscMoved_ = false;
    bool apcMoved_ = false;
    std::unique_ptr<DcsHandler> dcsAside_;
    bool dcsMoved_ = false;
};

} // namespace tervex
