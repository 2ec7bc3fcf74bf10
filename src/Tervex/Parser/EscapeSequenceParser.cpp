/*
 * Splits a terminal's byte stream into text, controls and escape sequences and hands each to its
 * handler while reading. In parse, text, plain CSI sequences and string bodies take fast paths;
 * the rest goes through a state table that gives an action and a next state for a byte.
 * Parameters, intermediates and string content gather in members, so a sequence may be split
 * across calls. beginCall records those members, rollback restores them if the error handler
 * aborts, and settleCall drops what was set aside. Pending text is flushed before a control or
 * sequence is dispatched, which keeps handlers in stream order.
 */
#include <Tervex/Parser/ByteScans.h>
#include <Tervex/Parser/EscapeSequenceParser.h>
#include <Tervex/Support/DiagnosticLog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tervex {

namespace {

constexpr std::uint8_t BEL = 0x07;
constexpr std::uint8_t CAN = 0x18;
constexpr std::uint8_t SUB = 0x1A;
constexpr std::uint8_t ESC = 0x1B;

// TERVEX_PROFILE=1: time spent in Parser.Parse, reported on standard error at exit.
struct ParserProfile {
    bool enabled = false;
    std::uint64_t calls = 0;
    std::uint64_t bytes = 0;
    std::chrono::nanoseconds spent{0};

    static ParserProfile& instance()
    {
        // The environment is read once, on the first call; changing the variable later has no
        // effect.
        static ParserProfile profile = [] {
            ParserProfile p;
            const char* value = std::getenv("TERVEX_PROFILE");
            p.enabled = value && std::strcmp(value, "1") == 0;
            if (p.enabled)
                std::atexit([] {
                    // atexit takes a plain function that cannot capture, and p is only the value
                    // being returned, so the callback fetches the finished object through
                    // instance().
                    auto& self = instance();
                    std::fprintf(stderr, "ParserProfile: Parser.Parse calls=%llu bytes=%llu ms=%.3f\n",
                        static_cast<unsigned long long>(self.calls), static_cast<unsigned long long>(self.bytes),
                        static_cast<double>(self.spent.count()) / 1e6);
                });
            return p;
        }();
        return profile;
    }
};

// Measures from construction to destruction, so each way out of parse is counted, the early return
// after a rollback included. Time spent in handlers counts too, since they run inside parse.
class ProfileInterval {
public:
    explicit ProfileInterval(std::size_t bytes)
        : profile_(ParserProfile::instance())
    {
        // When profiling is off, the cost is this test and no clock is read.
        if (profile_.enabled) {
            start_ = std::chrono::steady_clock::now();
            profile_.calls += 1;
            profile_.bytes += bytes;
        }
    }
    ~ProfileInterval()
    {
        if (profile_.enabled)
            profile_.spent += std::chrono::steady_clock::now() - start_;
    }
    ProfileInterval(const ProfileInterval&) = delete;
    ProfileInterval& operator=(const ProfileInterval&) = delete;

private:
    ParserProfile& profile_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace

// Handlers start as callbacks that do nothing, so the parser can run before they are set. The
// exceptions are the error handler, which hands its report back unchanged, and the CSI fallback,
// which logs the final byte as a number: 'A' appears as 65. A null owner is accepted;
// dispatchPlainCsi then skips its terminal route.
EscapeSequenceParser::EscapeSequenceParser(Terminal* owner)
    : errorHandler([](ParsingState state) { return state; })
    , terminal(owner)
    , printHandler([](Bytes) {})
    , printStateReset([] {})
    , escHandlerFallback([](Bytes, std::uint8_t) {})
    , dscHandlerFallback([](std::uint8_t, Params) {})
    , executeHandlerFallback([] {})
    , csiHandlerFallback([](Params, Bytes, std::uint8_t final) { writeDiagnostic("Cannot handle ESC-" + std::to_string(final)); })
    , oscHandlerFallback([](std::int64_t, Bytes) {})
    , apcHandlerFallback([](std::uint8_t, Bytes) {})
    , table(TransitionTable::shared())
{
}

EscapeSequenceParser::~EscapeSequenceParser() = default;

// Gives no value for empty input, for a byte that is not a digit, or for a number too large for 64
// bits; endString drops an OSC in those cases.
std::optional<std::int64_t> EscapeSequenceParser::parseDecimal(Bytes digits)
{
    if (digits.empty())
        return std::nullopt;
    std::int64_t value = 0;
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    for (std::uint8_t b : digits) {
        if (b < '0' || b > '9')
            return std::nullopt;
        int d = b - '0';
        // Tests before multiplying, since signed overflow is undefined. The maximum ends in 7, so
        // 922337203685477580 may still take a 7 but not an 8.
        if (value > (max - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

void EscapeSequenceParser::reset()
{
    currentState = initialState;
    osc_.clear();
    apc_.clear();
    oscOverflow_ = apcOverflow_ = false;
    parsTxtCount_ = 0;
    separatorCount_ = 0;
    collectCount_ = 0;
    collectOverflow_ = false;
    // One parameter of 0 is the empty list: addDigit writes to the last parameter, so parsCount_
    // must never be 0.
    pars_[0] = 0;
    parsCount_ = 1;
    parameterLimitExceeded_ = false;
    activeDcsHandler.reset();
    printStateReset();
}

void EscapeSequenceParser::addDigit(std::uint8_t digit)
{
    std::int32_t& value = pars_[parsCount_ - 1];
    // value stays at most the maximum, so value * 10 + 9 cannot overflow.
    value = std::min(value * 10 + (digit - '0'), maximumParameterValue);
}

// separators_[n] stands between parameters n and n + 1, so "38:2;1" gives 38, 2, 1 with ':' and
// ';'. Past the limit just the flag is set, and parse then drops the whole sequence at its final
// byte.
void EscapeSequenceParser::addSeparator(std::uint8_t separator)
{
    if (parsCount_ >= maximumParameterCount) {
        parameterLimitExceeded_ = true;
        return;
    }
    if (parameterLimitExceeded_)
        return;
    separators_[separatorCount_++] = separator;
    pars_[parsCount_++] = 0;
}

void EscapeSequenceParser::addCollect(std::uint8_t byte)
{
    // Too many intermediates also drop the sequence at dispatch, since a shortened list could
    // match a different one.
    if (collectCount_ == maximumCollectLength) {
        collectOverflow_ = true;
        return;
    }
    collect_[collectCount_++] = byte;
}

void EscapeSequenceParser::clearString(std::vector<std::uint8_t>& collector, std::vector<std::uint8_t>& aside, bool& moved)
{
    // The first clear of a call keeps the old content aside, in O(1), for a rollback.
    if (!moved && !collector.empty()) {
        // The collector takes over the other buffer, and rollback swaps them back. A later clear
        // in the same call may discard its bytes, because they arrived after the call began.
        collector.swap(aside);
        moved = true;
    }
    collector.clear();
}

// Goes through clearString so that content held when the call began can still be restored.
void EscapeSequenceParser::clearStrings()
{
    if (!osc_.empty())
        clearString(osc_, oscAside_, oscMoved_);
    if (!apc_.empty())
        clearString(apc_, apcAside_, apcMoved_);
}

// The first replacement in a call sets the old handler aside, even when it is null, so rollback
// can restore exactly that. Handlers replaced later in the call are destroyed at once.
void EscapeSequenceParser::replaceDcsHandler(std::unique_ptr<DcsHandler> next)
{
    if (!dcsMoved_) {
        dcsAside_ = std::move(activeDcsHandler);
        dcsMoved_ = true;
    }
    activeDcsHandler = std::move(next);
}

void EscapeSequenceParser::appendString(std::vector<std::uint8_t>& collector, bool& overflow, const std::uint8_t* bytes, std::size_t count)
{
    if (overflow || count == 0)
        return;
    if (collector.size() + count > maximumStringLength) {
        overflow = true;
        // Swapping with a temporary frees the memory, where clear would keep the capacity. The
        // flag makes later bytes skip the collector and endString drop the string.
        std::vector<std::uint8_t>().swap(collector);
        return;
    }
    collector.insert(collector.end(), bytes, bytes + count);
}

// Copies string content in runs and returns the index of the terminator, which is left for the
// table to act on, or end when the string continues in the next feed.
std::size_t EscapeSequenceParser::consumeString(ParserState state, const std::uint8_t* data, std::size_t from, std::size_t end)
{
    bool apc = state == ParserState::apcString;
    auto& collector = apc ? apc_ : osc_;
    bool& overflow = apc ? apcOverflow_ : oscOverflow_;
    std::size_t i = from;
    while (i < end) {
        // Stops only at bytes below 0x20, so UTF-8 bytes are kept.
        std::size_t j = skipPrintable(data, i, end);
        appendString(collector, overflow, data + i, j - i);
        if (j == end)
            return end;
        std::uint8_t c = data[j];
        if (c == BEL || c == CAN || c == ESC)
            return j;
        i = j + 1; // other controls inside a string are dropped
    }
    return end;
}

// code is the byte that ended the string. The handler gets views into the collector, whose storage
// is reused by later strings, so it must copy what it wants to keep.
void EscapeSequenceParser::endString(ParserState state, std::uint8_t code)
{
    bool cancelled = code == CAN || code == SUB;
    if (state == ParserState::apcString) {
        if (!apc_.empty() && !cancelled && !apcOverflow_) {
            // The first byte of an APC string selects the handler and the rest is its data.
            Bytes all(apc_);
            dispatchApc(all[0], all.subspan(1));
        }
        return;
    }
    if (osc_.empty() || cancelled || oscOverflow_)
        return;
    Bytes all(osc_);
    // Only the first semicolon splits: "8;;x" gives number 8 and data ";x". Without one, as in
    // "104", the whole string is the number and the data is empty.
    auto semicolon = std::find(all.begin(), all.end(), static_cast<std::uint8_t>(';'));
    std::size_t split = static_cast<std::size_t>(semicolon - all.begin());
    Bytes data = semicolon == all.end() ? Bytes{} : all.subspan(split + 1);
    if (auto number = parseDecimal(all.first(split)))
        dispatchOsc(*number, data);
}

// Gives the handler its own copy of the parser's state and returns its wish to abort. A start of
// -1 means that no such run is open.
bool EscapeSequenceParser::reportError(std::size_t position, std::uint8_t code, ParserState state, std::ptrdiff_t printStart, std::ptrdiff_t dcsStart)
{
    ParsingState report;
    report.position = static_cast<std::int64_t>(position);
    report.code = code;
    report.currentState = state;
    report.print = printStart;
    report.dcs = dcsStart;
    report.osc.assign(osc_.begin(), osc_.end());
    report.apc.assign(apc_.begin(), apc_.end());
    report.collect.assign(collect_.begin(), collect_.begin() + static_cast<std::ptrdiff_t>(collectCount_));
    return errorHandler(std::move(report)).abort;
}

void EscapeSequenceParser::beginCall()
{
    entry_.state = currentState;
    entry_.pars = pars_;
    entry_.parsCount = parsCount_;
    entry_.separators = separators_;
    entry_.separatorCount = separatorCount_;
    entry_.collect = collect_;
    entry_.collectCount = collectCount_;
    entry_.parameterLimitExceeded = parameterLimitExceeded_;
    entry_.collectOverflow = collectOverflow_;
    entry_.oscOverflow = oscOverflow_;
    entry_.apcOverflow = apcOverflow_;
    // A size is enough for the strings: bytes added later sit behind the old content, and a clear
    // moves that content aside whole.
    entry_.oscSize = osc_.size();
    entry_.apcSize = apc_.size();
}

// Restores the parser to its state at beginCall. Handlers that have already run are not undone.
void EscapeSequenceParser::rollback()
{
    currentState = entry_.state;
    pars_ = entry_.pars;
    parsCount_ = entry_.parsCount;
    separators_ = entry_.separators;
    separatorCount_ = entry_.separatorCount;
    collect_ = entry_.collect;
    collectCount_ = entry_.collectCount;
    parameterLimitExceeded_ = entry_.parameterLimitExceeded;
    collectOverflow_ = entry_.collectOverflow;
    oscOverflow_ = entry_.oscOverflow;
    apcOverflow_ = entry_.apcOverflow;
    if (oscMoved_)
        osc_.swap(oscAside_);
    // Cuts off bytes added during the call: a string of 5 bytes that grew to 8 goes back to 5.
    // This is also needed after the swap, as the content set aside may have grown before it was
    // cleared.
    osc_.resize(std::min(osc_.size(), entry_.oscSize));
    if (apcMoved_)
        apc_.swap(apcAside_);
    apc_.resize(std::min(apc_.size(), entry_.apcSize));
    if (dcsMoved_)
        activeDcsHandler = std::move(dcsAside_);
    // Comes last, because it empties the buffers and resets the flags used above.
    settleCall();
}

// Ends the chance of a rollback. The flags must be false before the next call, or its first clear
// would not set anything aside.
void EscapeSequenceParser::settleCall()
{
    // clear keeps the buffer's capacity for the next string.
    if (oscMoved_) {
        oscAside_.clear();
        oscMoved_ = false;
    }
    if (apcMoved_) {
        apcAside_.clear();
        apcMoved_ = false;
    }
    dcsAside_.reset();
    dcsMoved_ = false;
}

// Returns the index after what it handled, or 0 for nothing; 0 cannot be a real result, as a
// sequence takes at least three bytes. On 0 the gathered parameters are untouched, so the table
// can start again from the same ESC.
template <class Flush>
std::size_t EscapeSequenceParser::dispatchPlainCsi(const std::uint8_t* data, std::size_t at, std::size_t end, Flush& flushPrint)
{
    // ESC [, a few digit parameters, a final byte, all in this feed: the sequence full-screen
    // programs send most (cursor moves, colours) takes one pass instead of a table step per
    // byte. Anything else (private markers, intermediates, controls, a cut) takes the table.
    std::size_t j = at + 2;
    if (j >= end || data[at + 1] != '[')
        return 0;
    if (terminal) {
        // Every path flushes the print run at an ESC.
        flushPrint(at);
        if (std::size_t after = dispatchWholeSequences(data, at, end); after != at)
            return after;
    }
    if (data[j] == ':')
        return 0;
    // A sequence with a 17th parameter goes to the table. The member arrays must hold at least
    // this many elements, because the copies below are of this fixed size.
    constexpr std::size_t fastParameterLimit = 16;
    // Copied whole below: fixed-size copies are a few vector moves, a copy of `count` a call.
    std::array<std::int32_t, fastParameterLimit> values{};
    std::array<std::uint8_t, fastParameterLimit> separators{};
    // There is one more parameter than separators: ESC [ H gives a single 0, and ESC [ 1;31m gives
    // 1 and 31 with one ';'.
    std::size_t count = 1;
    for (; j < end; ++j) {
        std::uint8_t b = data[j];
        if (static_cast<unsigned>(b - '0') < 10u) {
            std::int32_t& value = values[count - 1];
            value = std::min(value * 10 + (b - '0'), maximumParameterValue);
        } else if (b == ';' || b == ':') {
            if (count == fastParameterLimit)
                return 0;
            separators[count - 1] = b;
            values[count++] = 0;
        } else if (b >= 0x40 && b < 0x7F) {
            break;
        } else {
            return 0;
        }
    }
    // The final byte is not in this feed. The table reads the sequence again from ESC and keeps
    // its state for the next call.
    if (j == end)
        return 0;
    // Text before the sequence must reach its handler first, or a cursor move would apply too
    // early.
    flushPrint(at);
    fullClear();
    std::copy_n(values.begin(), fastParameterLimit, pars_.begin());
    parsCount_ = count;
    std::copy_n(separators.begin(), fastParameterLimit, separators_.begin());
    separatorCount_ = count - 1;
    std::copy_n(separators.begin(), fastParameterLimit, parsTxt_.begin());
    parsTxtCount_ = separatorCount_;
    dispatchCsi(data[j], parameters(), collected());
    return j + 1;
}

// Returns how many bytes were consumed. This is less than the feed when a stop request breaks the
// loop, and the caller then has to pass the rest again; after a rollback it is the whole feed.
// Text and DCS spans point into the caller's buffer, so handlers may use them only during the
// callback.
std::size_t EscapeSequenceParser::parse(Bytes span)
{
    ProfileInterval profile(span.size());
    beginCall();

    const std::uint8_t* data = span.data();
    const std::size_t end = span.size();
    // The loop works on this copy, and currentState is written back at the end.
    ParserState state = currentState;
    std::ptrdiff_t printStart = -1;
    std::ptrdiff_t dcsStart = -1;

    // Sends the open run, up to but not including upTo. A start of -1 means none is open, so a
    // repeated call does nothing.
    auto flushPrint = [&](std::size_t upTo) {
        if (printStart >= 0) {
            printHandler(Bytes(data + printStart, upTo - static_cast<std::size_t>(printStart)));
            printStart = -1;
        }
    };
    // The start is forgotten even without a handler, which discards the data of a DCS nobody took.
    auto putDcs = [&](std::size_t upTo) {
        if (dcsStart >= 0 && activeDcsHandler)
            activeDcsHandler->put(Bytes(data + dcsStart, upTo - static_cast<std::size_t>(dcsStart)));
        dcsStart = -1;
    };
    auto clearAll = [&] {
        fullClear();
        dcsStart = -1;
    };

    std::size_t i = 0;
    while (i < end) {
        const std::uint8_t c = data[i];

        // Only marks where the run starts; it is sent when a control or sequence follows or the
        // feed ends, so text reaches the handler in long spans.
        if (state == ParserState::ground && c >= 0x20) {
            if (printStart < 0)
                printStart = static_cast<std::ptrdiff_t>(i);
            i = skipPrintable(data, i + 1, end);
            continue;
        }
        // A control in text, above all the CR and LF that end each line: executed in place, as
        // the table would (every C0 control but ESC executes in the ground state and stays there).
        if (state == ParserState::ground && c != ESC) {
            flushPrint(i);
            dcsStart = -1;
            dispatchExecute(c);
            ++i;
            continue;
        }
        if (c == ESC && state == ParserState::ground) {
            if (std::size_t after = dispatchPlainCsi(data, i, end, flushPrint)) {
                i = after;
                continue;
            }
        }
        // A digit leaves the state as it is, so no table lookup is needed. Reached when
        // dispatchPlainCsi declined the sequence or a feed cut it.
        if (state == ParserState::csiParam && static_cast<unsigned>(c - '0') < 10u) {
            if (!parameterLimitExceeded_)
                addDigit(c);
            ++i;
            continue;
        }
        // Every string byte but its terminators takes the string path, also at the start
        // of a feed, so that a string split inside a UTF-8 sequence survives.
        if ((state == ParserState::oscString || state == ParserState::apcString) && c != BEL && c != CAN && c != ESC) {
            i = consumeString(state, data, i, end);
            continue;
        }

        const std::uint8_t entry = table.entry(state, c);
        ParserState next = TransitionTable::nextOf(entry);
        switch (TransitionTable::actionOf(entry)) {
        case ParserAction::ignore:
            // Closes the open run before the ignored byte, so that the byte is not part of the
            // span delivered.
            if (printStart >= 0)
                flushPrint(i);
            else if (dcsStart >= 0)
                putDcs(i);
            break;
        case ParserAction::error:
            if (c >= 0xA0 && state == ParserState::ground) {
                if (printStart < 0)
                    printStart = static_cast<std::ptrdiff_t>(i);
                next = state;
                break;
            }
            if (c >= 0xA0 && (state == ParserState::csiIgnore || state == ParserState::dcsIgnore)) {
                next = state;
                break;
            }
            // The table calls these bytes errors, but in a DCS string they are content and stay in
            // the run.
            if (c >= 0xA0 && state == ParserState::dcsPassthrough) {
                if (dcsStart < 0)
                    dcsStart = static_cast<std::ptrdiff_t>(i);
                next = state;
                break;
            }
            // On abort the rest of the feed is skipped too: returning end tells the caller that
            // nothing is left to pass again.
            if (reportError(i, c, state, printStart, dcsStart)) {
                rollback();
                return end;
            }
            break;
        case ParserAction::print:
            if (printStart < 0)
                printStart = static_cast<std::ptrdiff_t>(i);
            break;
        case ParserAction::execute:
            flushPrint(i);
            dcsStart = -1; // a DCS string cut by CAN or SUB delivers nothing more
            dispatchExecute(c);
            break;
        case ParserAction::oscStart:
            flushPrint(i);
            // OSC and APC share this action, and the next state tells them apart. Resetting the
            // overflow flag lets a new string collect after an oversized one.
            if (next == ParserState::apcString) {
                clearString(apc_, apcAside_, apcMoved_);
                apcOverflow_ = false;
            } else {
                clearString(osc_, oscAside_, oscMoved_);
                oscOverflow_ = false;
            }
            break;
        case ParserAction::oscPut:
            i = consumeString(state, data, i, end);
            state = next;
            continue;
        case ParserAction::oscEnd:
            endString(state, c);
            // ESC both ends the string and opens a new sequence. With the two-byte ST, the string
            // is delivered at ESC and the backslash is then read in the escape state.
            if (c == ESC)
                next = ParserState::escape;
            clearAll();
            break;
        case ParserAction::csiDispatch:
            // A sequence over either limit is dropped whole; running it with parameters missing
            // could do something else.
            if (!parameterLimitExceeded_ && !collectOverflow_) {
                // dispatchPlainCsi fills the same record, so handlers see equal state by either
                // route; keep the two in step.
                std::copy_n(separators_.begin(), separatorCount_, parsTxt_.begin());
                parsTxtCount_ = separatorCount_;
                dispatchCsi(c, parameters(), collected());
            }
            break;
        case ParserAction::param:
            if (c == ';' || c == ':')
                addSeparator(c);
            else if (!parameterLimitExceeded_)
                addDigit(c);
            break;
        case ParserAction::collect:
            addCollect(c);
            break;
        case ParserAction::escDispatch:
            if (!collectOverflow_)
                dispatchEsc(collected(), c);
            break;
        case ParserAction::clear:
            flushPrint(i);
            clearAll();
            break;
        case ParserAction::dcsHook:
            if (!parameterLimitExceeded_ && !collectOverflow_) {
                // A DCS the dispatch declines also ends any handler left from a cut string.
                replaceDcsHandler(dispatchDcs(collected(), c, parameters()));
                // A null handler means the DCS was declined, and putDcs then discards its content.
                if (activeDcsHandler)
                    activeDcsHandler->hook(collected(), parameters(), c);
            }
            break;
        case ParserAction::dcsPut:
            // Content is not copied: only its start is noted, and putDcs passes it on as one span.
            if (dcsStart < 0)
                dcsStart = static_cast<std::ptrdiff_t>(i);
            break;
        case ParserAction::dcsUnhook:
            if (activeDcsHandler) {
                // The last content must arrive before unhook, which tells the handler that the
                // string is complete.
                putDcs(i);
                activeDcsHandler->unhook();
                replaceDcsHandler(nullptr);
            }
            if (c == ESC)
                next = ParserState::escape;
            clearAll();
            break;
        }
        state = next;
        ++i;
        // Tested after state and i have moved on, so the count returned includes the byte just
        // handled and the next call resumes behind it.
        if (stopRequested_) {
            stopRequested_ = false;
            break;
        }
    }

    // Both starts are indices into this feed and mean nothing in the next, so open runs are
    // delivered now. The limit is i, not end, because a stop may leave bytes unread. A long DCS
    // string therefore reaches its handler in several put calls.
    if (state == ParserState::ground)
        flushPrint(i);
    else if (state == ParserState::dcsPassthrough)
        putDcs(i);
    currentState = state;
    settleCall();
    return i;
}

} // namespace tervex
