/*
 * Checks the keyboard flag values and the state that pushes, pops and sets them, then the rules
 * for what each mouse mode reports and where wheel input goes. Every case builds its own state
 * object, so the blocks within a test are independent.
 */
#include <Tervex/Input/KittyKeyboardProtocol.h>
#include <Tervex/Terminal/TerminalModes.h>

#include <gtest/gtest.h>

namespace tervex {
namespace {

TEST(KittyKeyboard, FlagTypes)
{
    // A bit outside the known mask is kept in rawValue rather than cleared on construction.
    KittyKeyboardFlags outside(32);
    EXPECT_FALSE(outside.contains(KittyKeyboardFlag::disambiguate));
    EXPECT_NE(outside.rawValue & ~KittyKeyboardFlag::knownMask, 0);
    EXPECT_FALSE(kittyKeyboardEventType(0));
    EXPECT_FALSE(kittyKeyboardEventType(4));
    EXPECT_EQ(kittyKeyboardEventType(3), KittyKeyboardEventType::release);
    EXPECT_EQ((KittyKeyboardModifier::shift | KittyKeyboardModifier::ctrl).rawValue, 5);
}

TEST(KittyKeyboard, Stack)
{
    KeyboardModeState state;
    // The seventeenth push must not grow the stack beyond 16 entries.
    for (int i = 0; i < 17; ++i)
        state.push(1);
    EXPECT_EQ(state.stack.size(), 16u);
    EXPECT_EQ(state.stack.front(), KittyKeyboardFlag::disambiguate);

    KeyboardModeState two;
    two.push(1);
    two.push(2);
    // Popping more than was pushed empties the stack and clears the flags instead of failing.
    two.pop(5);
    EXPECT_TRUE(two.stack.empty());
    EXPECT_TRUE(two.flags.isEmpty());

    KeyboardModeState once;
    once.push(1);
    once.push(2);
    // A count of 0 pops one entry, just as 1 would.
    once.pop(0);
    EXPECT_EQ(once.flags.rawValue, 1);
    EXPECT_EQ(once.stack.size(), 1u);

    KeyboardModeState set;
    // The second argument picks the operation: 1 replaces, 2 adds, 3 removes. The flags go from 3
    // to 7 and then to 6; the unknown operation 4 leaves 6 alone. Replacing with 32 leaves no
    // flags, as unknown bits are dropped here.
    set.set(3, 1);
    set.set(4, 2);
    set.set(1, 3);
    EXPECT_EQ(set.flags.rawValue, 6);
    set.set(5, 4);
    EXPECT_EQ(set.flags.rawValue, 6);
    set.set(32, 1);
    EXPECT_TRUE(set.flags.isEmpty());
}

TEST(MouseModes, PredicatesAndWheelRoutes)
{
    struct Row {
        MouseMode mode;
        bool press, release, tracking, motion, modifiers;
    };
    const Row rows[] = {
        {MouseMode::off, false, false, false, false, false},
        {MouseMode::x10, true, false, false, false, false},
        {MouseMode::vt200, true, true, false, false, true},
        {MouseMode::buttonEventTracking, true, true, true, false, true},
        {MouseMode::anyEvent, true, true, true, true, true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(sendButtonPress(row.mode), row.press);
        EXPECT_EQ(sendButtonRelease(row.mode), row.release);
        EXPECT_EQ(sendButtonTracking(row.mode), row.tracking);
        EXPECT_EQ(sendMotionEvent(row.mode), row.motion);
        EXPECT_EQ(sendsModifiers(row.mode), row.modifiers);
    }
    // The first argument yields a mouse report only if the mode is not off. Without a report, the
    // third argument leads away from local history, and the fourth then decides between cursor
    // keys and nothing.
    EXPECT_EQ(wheelInputRoute(true, MouseMode::x10, false, true), WheelInputRoute::mouseReport);
    EXPECT_EQ(wheelInputRoute(false, MouseMode::x10, false, true), WheelInputRoute::localHistory);
    EXPECT_EQ(wheelInputRoute(false, MouseMode::x10, true, true), WheelInputRoute::applicationCursor);
    EXPECT_EQ(wheelInputRoute(false, MouseMode::x10, true, false), WheelInputRoute::suppressed);
    EXPECT_EQ(wheelInputRoute(true, MouseMode::off, false, true), WheelInputRoute::localHistory);
    EXPECT_FALSE(progressReportState(5));
    EXPECT_FALSE(progressReportState(-1));
}

} // namespace
} // namespace tervex
