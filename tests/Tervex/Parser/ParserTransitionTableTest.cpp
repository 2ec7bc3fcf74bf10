/*
 * Looks up entries of the shared transition table directly, without running a parser. A state and
 * a byte select an entry, and actionOf and nextOf take the action and the following state out of
 * it. One test compares chosen entries, one checks the bytes that act alike whatever the state,
 * and one checks the table's size, its empty columns and the range of raw values.
 */
#include <Tervex/Parser/TransitionTable.h>

#include <gtest/gtest.h>

namespace tervex {
namespace {

using S = ParserState;
using A = ParserAction;

struct Row {
    S state;
    std::uint8_t byte;
    A action;
    S next;
};

TEST(TransitionTable, ListedEntries)
{
    // Several rows differ only in the state. The colon 0x3A is a parameter byte once a CSI
    // sequence has parameters, but right after the introducer it is an error that returns to
    // ground. ESC ends an OSC string and goes to ground, while from the SOS/PM string it clears
    // and goes to escape.
    const Row rows[] = {
        {S::csiParam, 0x3A, A::param, S::csiParam},
        {S::csiEntry, 0x3A, A::error, S::ground},
        {S::csiParam, 0x18, A::execute, S::ground},
        {S::csiParam, 0x19, A::execute, S::csiParam},
        {S::oscString, 0x1B, A::oscEnd, S::ground},
        {S::dcsPassthrough, 0x1B, A::dcsUnhook, S::ground},
        {S::sosPmApcString, 0x1B, A::clear, S::escape},
        {S::ground, 0x7F, A::error, S::ground},
        {S::ground, 0x7E, A::print, S::ground},
        {S::escape, 0x5C, A::escDispatch, S::ground},
        {S::escape, 0x50, A::clear, S::dcsEntry},
        {S::escape, 0x5F, A::oscStart, S::apcString},
        {S::escape, 0x58, A::ignore, S::sosPmApcString},
        {S::dcsEntry, 0x3A, A::ignore, S::dcsIgnore},
        {S::dcsParam, 0x3A, A::ignore, S::dcsIgnore},
        {S::dcsPassthrough, 0x7F, A::ignore, S::dcsPassthrough},
        {S::dcsPassthrough, 0x9C, A::dcsUnhook, S::ground},
        {S::oscString, 0x07, A::oscEnd, S::ground},
        {S::oscString, 0x01, A::ignore, S::oscString},
        {S::apcString, 0x7F, A::oscPut, S::apcString},
        {S::csiIgnore, 0x41, A::ignore, S::ground},
        {S::ground, 0x9C, A::ignore, S::ground},
    };
    const auto& table = TransitionTable::shared();
    for (const auto& row : rows) {
        auto entry = table.entry(row.state, row.byte);
        EXPECT_EQ(TransitionTable::actionOf(entry), row.action) << int(row.state) << " " << int(row.byte);
        EXPECT_EQ(TransitionTable::nextOf(entry), row.next) << int(row.state) << " " << int(row.byte);
    }
}

TEST(TransitionTable, IntroducersAndNonAsciiColumnInEveryState)
{
    const auto& table = TransitionTable::shared();
    for (std::uint8_t raw = 0; raw <= 14; ++raw) {
        // The optional can be dereferenced because 0 to 14 are valid raw states; 15 is the first
        // that gives none.
        S state = *parserStateFromRaw(raw);
        auto check = [&](std::uint8_t byte, A action, S next) {
            auto entry = table.entry(state, byte);
            EXPECT_EQ(TransitionTable::actionOf(entry), action) << int(raw) << " " << int(byte);
            EXPECT_EQ(TransitionTable::nextOf(entry), next) << int(raw) << " " << int(byte);
        };
        // These 8-bit introducers start their sequence from any state, even in the middle of
        // another string.
        check(0x9D, A::oscStart, S::oscString);
        check(0x9F, A::oscStart, S::apcString);
        check(0x9B, A::clear, S::csiEntry);
        check(0x90, A::clear, S::dcsEntry);
        // The two string states keep the byte as content and stay where they are. Elsewhere it is
        // an error that drops back to ground.
        if (state == S::oscString || state == S::apcString)
            check(0xA0, A::oscPut, state);
        else
            check(0xA0, A::error, S::ground);
    }
}

TEST(TransitionTable, SizeUnusedColumnsAndRawValues)
{
    const auto& table = TransitionTable::shared();
    EXPECT_EQ(table.table.size(), 4095u);
    // An index is the state times 256 plus the column, so the highest one read is 14 * 256 + 255 =
    // 3839, within the 4095 entries.
    for (unsigned state = 0; state <= 14; ++state)
        for (unsigned column = 0xA1; column <= 0xFF && ((state << 8) | column) < 4095; ++column)
            EXPECT_EQ(table.table[(state << 8) | column], 0);
    EXPECT_FALSE(parserStateFromRaw(15));
    EXPECT_FALSE(parserActionFromRaw(15));
    // Actions, like states, end at 14, so a new one of either kind changes the limits checked
    // here.
    EXPECT_EQ(parserActionFromRaw(14), A::dcsUnhook);
}

} // namespace
} // namespace tervex
