/*
 * Builds the table that maps a parser state and an input byte to an action and a next state. Later
 * entries overwrite earlier ones, so the order of the rules matters: an error default first, then
 * the transitions common to the states, then each state's own exceptions. Moving a general rule
 * below a specific one would wipe out the specific one. The finished table is built once and
 * shared.
 */
#include <Tervex/Parser/TransitionTable.h>

#include <cassert>
#include <cstdlib>
#include <initializer_list>

namespace tervex {

// Checks the upper bound only, so `dcsPassthrough` has to stay the last state and the values must
// run without gaps. A state added after it would be refused here and left out of the loop in
// `buildVt500`.
std::optional<ParserState> parserStateFromRaw(std::uint8_t raw)
{
    if (raw > static_cast<std::uint8_t>(ParserState::dcsPassthrough))
        return std::nullopt;
    return static_cast<ParserState>(raw);
}

// The same check for actions, which relies on `dcsUnhook` being the last one.
std::optional<ParserAction> parserActionFromRaw(std::uint8_t raw)
{
    if (raw > static_cast<std::uint8_t>(ParserAction::dcsUnhook))
        return std::nullopt;
    return static_cast<ParserAction>(raw);
}

namespace {

using S = ParserState;
using A = ParserAction;

// Bytes low ..< high.
std::vector<std::uint8_t> r(unsigned low, unsigned high)
{
    // Equal bounds give an empty list; reversed ones are a mistake in the rules and stop the
    // program.
    if (high < low)
        std::abort();
    std::vector<std::uint8_t> bytes;
    for (unsigned b = low; b < high; ++b)
        bytes.push_back(static_cast<std::uint8_t>(b));
    return bytes;
}

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct TransitionTableBuilder {
    TransitionTable result;

    void add(std::uint8_t code, S state, A action, S next)
    {
        // The state selects a block of 256 entries and the byte an entry within it: state value 2
        // with byte 0x5B gives index 0x25B.
        std::size_t index = (static_cast<std::size_t>(state) << 8) | code;
        if (index >= TransitionTable::size)
            std::abort();
        // Action in the high four bits, next state in the low four: action 3 and state 5 pack to
        // 0x35. Both must stay below 16, or they would spill into each other or be cut off.
        result.table[index] = static_cast<std::uint8_t>((static_cast<unsigned>(action) << 4) | static_cast<unsigned>(next));
    }
    void add(const std::vector<std::uint8_t>& codes, S state, A action, S next)
    {
        for (std::uint8_t code : codes)
            add(code, state, action, next);
    }
};

} // namespace

TransitionTable TransitionTable::buildVt500()
{
    TransitionTableBuilder b;
    // The C0 controls without 0x18, 0x1A and 0x1B, which leave the current state and get their own
    // rules below.
    const auto c0 = join({r(0x00, 0x18), {0x19}, r(0x1C, 0x20)});
    const auto printables = r(0x20, 0x7F);
    // The C1 controls without those that open or end a string or sequence: 0x90, 0x98 and 0x9B to
    // 0x9F.
    const auto executables = join({r(0x80, 0x90), r(0x91, 0x98), {0x99, 0x9A}});
    std::vector<S> states;
    for (unsigned s = 0; s <= static_cast<unsigned>(S::dcsPassthrough); ++s)
        states.push_back(static_cast<S>(s));

    // The default for bytes up to 0xA0: whatever no later rule claims is an error that returns to
    // ground.
    for (S state : states)
        b.add(r(0x00, 0xA1), state, A::error, S::ground);
    b.add(printables, S::ground, A::print, S::ground);

    // These bytes cut in on whatever is being parsed, so an unfinished sequence cannot swallow the
    // next one. A state that needs otherwise replaces the entry below, as the string states do for
    // 0x1B.
    for (S state : states) {
        b.add({0x18, 0x1A}, state, A::execute, S::ground);
        b.add(0x1B, state, A::clear, S::escape);
        b.add(executables, state, A::execute, S::ground);
        b.add(0x90, state, A::clear, S::dcsEntry);
        b.add({0x98, 0x9E}, state, A::ignore, S::sosPmApcString);
        b.add(0x9B, state, A::clear, S::csiEntry);
        b.add(0x9C, state, A::ignore, S::ground);
        b.add(0x9D, state, A::oscStart, S::oscString);
        b.add(0x9F, state, A::oscStart, S::apcString);
        b.add(0xA0, state, A::error, S::ground);
    }

    b.add(c0, S::ground, A::execute, S::ground);
    b.add(printables, S::ground, A::print, S::ground);
    b.add(0x7F, S::ground, A::error, S::ground);

    b.add(c0, S::escape, A::execute, S::escape);
    b.add(r(0x20, 0x30), S::escape, A::collect, S::escapeIntermediate);
    // The final bytes of a plain escape sequence; the gaps are P, X, [, ], ^ and _, which open
    // longer sequences or strings and are handled by the next rules.
    b.add(join({r(0x30, 0x50), r(0x51, 0x58), {0x59, 0x5A, 0x5C}, r(0x60, 0x7F)}), S::escape, A::escDispatch, S::ground);
    b.add(0x50, S::escape, A::clear, S::dcsEntry);
    b.add({0x58, 0x5E}, S::escape, A::ignore, S::sosPmApcString);
    b.add(0x5B, S::escape, A::clear, S::csiEntry);
    b.add(0x5D, S::escape, A::oscStart, S::oscString);
    b.add(0x5F, S::escape, A::oscStart, S::apcString);
    b.add(0x7F, S::escape, A::ignore, S::escape);

    b.add(c0, S::escapeIntermediate, A::execute, S::escapeIntermediate);
    b.add(r(0x20, 0x30), S::escapeIntermediate, A::collect, S::escapeIntermediate);
    b.add(r(0x30, 0x7F), S::escapeIntermediate, A::escDispatch, S::ground);
    b.add(0x7F, S::escapeIntermediate, A::ignore, S::escapeIntermediate);

    b.add(c0, S::csiEntry, A::execute, S::csiEntry);
    b.add(r(0x20, 0x30), S::csiEntry, A::collect, S::csiIntermediate);
    b.add(join({r(0x30, 0x3A), {0x3B}}), S::csiEntry, A::param, S::csiParam);
    // A ':' is refused as the first byte but accepted as a parameter byte in `csiParam`, since a
    // sub-parameter separator needs a parameter before it.
    b.add(0x3A, S::csiEntry, A::error, S::ground);
    // A private prefix counts only here, directly after the introducer. For ESC [ ? 25 h, '?' is
    // collected, '2' and '5' are parameters and 'h' dispatches.
    b.add(r(0x3C, 0x40), S::csiEntry, A::collect, S::csiParam);
    b.add(r(0x40, 0x7F), S::csiEntry, A::csiDispatch, S::ground);
    b.add(0x7F, S::csiEntry, A::ignore, S::csiEntry);

    b.add(c0, S::csiParam, A::execute, S::csiParam);
    b.add(r(0x20, 0x30), S::csiParam, A::collect, S::csiIntermediate);
    b.add(r(0x30, 0x3C), S::csiParam, A::param, S::csiParam);
    // A prefix byte after a parameter makes the sequence malformed; `csiIgnore` then consumes it
    // through its final byte without dispatching.
    b.add(r(0x3C, 0x40), S::csiParam, A::ignore, S::csiIgnore);
    b.add(r(0x40, 0x7F), S::csiParam, A::csiDispatch, S::ground);
    b.add(0x7F, S::csiParam, A::ignore, S::csiParam);

    b.add(c0, S::csiIntermediate, A::execute, S::csiIntermediate);
    b.add(r(0x20, 0x30), S::csiIntermediate, A::collect, S::csiIntermediate);
    b.add(r(0x30, 0x40), S::csiIntermediate, A::ignore, S::csiIgnore);
    b.add(r(0x40, 0x7F), S::csiIntermediate, A::csiDispatch, S::ground);
    b.add(0x7F, S::csiIntermediate, A::ignore, S::csiIntermediate);

    b.add(c0, S::csiIgnore, A::execute, S::csiIgnore);
    b.add(join({r(0x20, 0x40), {0x7F}}), S::csiIgnore, A::ignore, S::csiIgnore);
    b.add(r(0x40, 0x7F), S::csiIgnore, A::ignore, S::ground);

    // SOS and PM content is dropped; only the common transitions above, such as 0x9C or ESC, lead
    // out.
    b.add(join({c0, r(0x20, 0x80)}), S::sosPmApcString, A::ignore, S::sosPmApcString);

    // OSC and APC share the start, put and end actions, so the state is what tells the two kinds
    // apart.
    for (S state : {S::oscString, S::apcString}) {
        std::vector<std::uint8_t> controls = c0;
        std::erase(controls, 0x07);
        b.add(controls, state, A::ignore, state);
        // Overrides the common rules for 0x18, 0x1A, 0x1B and 0x9C, so that the collected string
        // is ended rather than abandoned. 0x07 is a terminator too, hence its removal from the
        // ignored controls.
        b.add({0x07, 0x18, 0x1A, 0x1B, 0x9C}, state, A::oscEnd, S::ground);
        b.add(join({r(0x20, 0x80), {0xA0}}), state, A::oscPut, state);
    }

    b.add(join({c0, {0x7F}}), S::dcsEntry, A::ignore, S::dcsEntry);
    b.add(r(0x20, 0x30), S::dcsEntry, A::collect, S::dcsIntermediate);
    b.add(join({r(0x30, 0x3A), {0x3B}}), S::dcsEntry, A::param, S::dcsParam);
    b.add(0x3A, S::dcsEntry, A::ignore, S::dcsIgnore);
    b.add(r(0x3C, 0x40), S::dcsEntry, A::collect, S::dcsParam);
    b.add(r(0x40, 0x7F), S::dcsEntry, A::dcsHook, S::dcsPassthrough);

    b.add(join({c0, {0x7F}}), S::dcsParam, A::ignore, S::dcsParam);
    b.add(r(0x20, 0x30), S::dcsParam, A::collect, S::dcsIntermediate);
    b.add(join({r(0x30, 0x3A), {0x3B}}), S::dcsParam, A::param, S::dcsParam);
    // Unlike in CSI, a ':' among DCS parameters discards the whole string.
    b.add(join({{0x3A}, r(0x3C, 0x40)}), S::dcsParam, A::ignore, S::dcsIgnore);
    b.add(r(0x40, 0x7F), S::dcsParam, A::dcsHook, S::dcsPassthrough);

    b.add(join({c0, {0x7F}}), S::dcsIntermediate, A::ignore, S::dcsIntermediate);
    b.add(r(0x20, 0x30), S::dcsIntermediate, A::collect, S::dcsIntermediate);
    b.add(r(0x30, 0x40), S::dcsIntermediate, A::ignore, S::dcsIgnore);
    b.add(r(0x40, 0x7F), S::dcsIntermediate, A::dcsHook, S::dcsPassthrough);

    b.add(join({c0, r(0x20, 0x80)}), S::dcsIgnore, A::ignore, S::dcsIgnore);

    // Controls are payload here and go to the handler instead of being executed.
    b.add(join({c0, r(0x20, 0x7F)}), S::dcsPassthrough, A::dcsPut, S::dcsPassthrough);
    b.add(0x7F, S::dcsPassthrough, A::ignore, S::dcsPassthrough);
    // Replaces the common transitions for ESC and 0x9C, so that the hooked handler is unhooked at
    // the end of its string.
    b.add({0x1B, 0x9C}, S::dcsPassthrough, A::dcsUnhook, S::ground);

    return b.result;
}

const TransitionTable& TransitionTable::shared()
{
    // Built on the first call, which the language makes safe across threads, and kept until the
    // program exits, so references to it stay valid.
    static const TransitionTable table = buildVt500();
    return table;
}

} // namespace tervex
