/*
 * Packs one parser step into one byte: the current state and the input byte pick a table entry,
 * and that entry yields the action to run and the state to enter. Both enums share the byte, four
 * bits each, so no enumerator may exceed 15.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tervex {

// Rows of the VT500 transition table; the raw values are the row numbers.
enum class ParserState : std::uint8_t {
    ground = 0,
    escape = 1,
    escapeIntermediate = 2,
    csiEntry = 3,
    csiParam = 4,
    csiIntermediate = 5,
    csiIgnore = 6,
    sosPmApcString = 7,
    oscString = 8,
    apcString = 9,
    dcsEntry = 10,
    dcsParam = 11,
    dcsIgnore = 12,
    dcsIntermediate = 13,
    dcsPassthrough = 14,
};

enum class ParserAction : std::uint8_t {
    ignore = 0,
    error = 1,
    print = 2,
    execute = 3,
    oscStart = 4,
    oscPut = 5,
    oscEnd = 6,
    csiDispatch = 7,
    param = 8,
    collect = 9,
    escDispatch = 10,
    clear = 11,
    dcsHook = 12,
    dcsPut = 13,
    dcsUnhook = 14,
};

std::optional<ParserState> parserStateFromRaw(std::uint8_t raw);
std::optional<ParserAction> parserActionFromRaw(std::uint8_t raw);

// What the parser hands its error handler; the handler may set `abort`.
struct ParsingState {
    std::int64_t position = 0;
    std::uint8_t code = 0;
    ParserState currentState = ParserState::ground;
    std::int64_t print = 0;
    std::int64_t dcs = 0;
    std::vector<std::uint8_t> osc;
    std::vector<std::uint8_t> apc;
    std::vector<std::uint8_t> collect;
    std::vector<std::int32_t> parameters;
    bool abort = false;
};

// Entry = (action << 4) | next state, at index (state << 8) | column.
struct TransitionTable {
    static constexpr std::size_t size = 4095;
    static constexpr std::uint8_t nonAsciiPrintable = 0xA0;

    // Zero-filled, so an entry left unset means ignore and go to ground.
    std::array<std::uint8_t, size> table{};

    static const TransitionTable& shared();
    static TransitionTable buildVt500();

    // Bytes from 0xA0 up share one column. In csiEntry, byte 0x41 reads index (3 << 8) | 0x41 =
    // 833, and 0xC3 reads (3 << 8) | 0xA0 = 928; the highest index, from dcsPassthrough, is 3744
    // and stays below size.
    std::uint8_t entry(ParserState state, std::uint8_t byte) const
    {
        std::uint8_t column = byte < nonAsciiPrintable ? byte : nonAsciiPrintable;
        return table[(static_cast<unsigned>(state) << 8) | column];
    }
    // The entry 0x70 would split into action 7, csiDispatch, and state 0, ground.
    static ParserAction actionOf(std::uint8_t entry) { return static_cast<ParserAction>(entry >> 4); }
    static ParserState nextOf(std::uint8_t entry) { return static_cast<ParserState>(entry & 0x0F); }
};

} // namespace tervex
