/*
 * Feeds OSC 133 prompt sequences to a terminal and checks what they leave behind: cell content
 * codes, prompt marks, the active group and the input state. A prompt start (A) followed by an
 * input start (B) arms the input, and a carriage return from the user then submits it. The click
 * tests build on that armed state: a click inside the typed text is turned into cursor keys or a
 * mouse report, which the recorder captures as the reply. The keys are not echoed back, so the
 * cursor stays put until a test feeds a move.
 */
#include "CommandsTestSupport.h"

#include <gtest/gtest.h>

using namespace tervex;
using tervex::testing::CommandTerminal;

namespace {

std::string osc133(const std::string& body) { return "\x1b]133;" + body + "\x07"; }

// The span borrows the characters, so the text must outlive the call that uses it.
std::span<const std::uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// The third field is the click count. The refusal test changes one of the first three fields at a
// time, and each change alone is enough to refuse the click.
const SemanticPromptPointerSnapshot plainClick{false, false, 1, true};

} // namespace

TEST(CommandsSemanticPrompt, CellsRecordPromptInputAndOutput)
{
    CommandTerminal t(40, 10);
    // The prompt fills columns 0 and 1, so the typed "ls" starts at column 2, and the output
    // starts on row 1.
    t.feed(osc133("A") + "$ " + osc133("B") + "ls" + osc133("C") + "\r\nout\r\n" + osc133("D;0"));
    EXPECT_EQ(t.cell(0, 0).semanticContentCode, 1);
    EXPECT_EQ(t.cell(2, 0).semanticContentCode, 5);
    EXPECT_EQ(t.cell(0, 1).semanticContentCode, 6);
    EXPECT_EQ(t.terminal.buffer->semanticInput, SemanticInputState::submitted);
    EXPECT_EQ(t.terminal.semanticContent(Position(0, 1)), SemanticContent::output());
    // Columns run from 0 to 39 here, so 40 is just outside the row and yields no content.
    EXPECT_FALSE(t.terminal.semanticContent(Position(40, 1)).has_value());
    ASSERT_EQ(t.terminal.semanticPromptMarks(0).size(), 1u);
}

TEST(CommandsSemanticPrompt, PromptStartsOnAFreshLine)
{
    CommandTerminal t(40, 10);
    // The cursor address is one-based, so this puts the cursor at column 5 of row 0. A prompt that
    // would start mid-line moves to column 0 of the next row.
    t.feed("\x1b[1;6H" + osc133("A"));
    EXPECT_EQ(t.cursor(), std::make_pair(std::int64_t(0), std::int64_t(1)));
    EXPECT_EQ(t.terminal.semanticPromptMarks(1).size(), 1u);

    CommandTerminal right(40, 10);
    // A right prompt belongs on the current line, so it is marked where the cursor stands, at
    // column 30, and leaves the input state idle.
    right.feed("\x1b[1;31H" + osc133("A;k=r"));
    EXPECT_EQ(right.cursor(), std::make_pair(std::int64_t(30), std::int64_t(0)));
    auto marks = right.terminal.semanticPromptMarks(0);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].kind, SemanticPromptKind::right);
    EXPECT_EQ(marks[0].position.col, 30);
    EXPECT_EQ(right.terminal.buffer->semanticInput, SemanticInputState::idle);

    CommandTerminal continuation(40, 10);
    // A continuation prompt also takes a fresh line, but it sets only the content kind and adds no
    // mark.
    continuation.feed("ab" + osc133("A;k=c"));
    EXPECT_EQ(continuation.cursor().second, 1);
    EXPECT_TRUE(continuation.terminal.semanticPromptMarks(1).empty());
    EXPECT_EQ(continuation.terminal.buffer->semanticContent, SemanticContent::prompt(SemanticPromptKind::continuation));
}

TEST(CommandsSemanticPrompt, MalformedSequencesChangeNothing)
{
    for (std::string body : {"A;k=x", "AB", ";k=i", "", "Z"}) {
        CommandTerminal t(40, 10);
        // After "ab" the cursor is at column 2. An accepted prompt start would move it to the next
        // row, so an unmoved cursor shows that the sequence was dropped.
        t.feed("ab" + osc133(body));
        EXPECT_EQ(t.cursor(), std::make_pair(std::int64_t(2), std::int64_t(0))) << body;
        EXPECT_EQ(t.terminal.buffer->semanticInput, SemanticInputState::idle) << body;
    }
    CommandTerminal alt(40, 10);
    // On the alternate screen a prompt still changes that buffer's input state but records no
    // mark.
    alt.feed("\x1b[?1049h" + osc133("A"));
    EXPECT_EQ(alt.terminal.altBuffer->semanticInput, SemanticInputState::submitted);
    EXPECT_TRUE(alt.terminal.semanticPromptMarks(0).empty());

    CommandTerminal extra(40, 10);
    // Options that are not recognised are passed over, and the click mode after them still takes
    // effect.
    extra.feed(osc133("A;bare;foo=bar;cl=m"));
    EXPECT_EQ(extra.terminal.buffer->semanticClickMode, SemanticPromptClickMode::cursorKeys(SemanticPromptCursorClickMode::multiple));
}

TEST(CommandsSemanticPrompt, GroupsOpenAndContinue)
{
    CommandTerminal t(40, 10);
    auto& b = *t.terminal.buffer;
    t.feed(osc133("N") + "\r\n" + osc133("N"));
    auto second = b.activeSemanticGroupID;
    // Going back to row 0 leaves the row of the active group, so N does not continue that group.
    t.feed("\x1b[1;1H" + osc133("N"));
    EXPECT_NE(b.activeSemanticGroupID, second);

    CommandTerminal reuse(40, 10);
    auto& rb = *reuse.terminal.buffer;
    reuse.feed(osc133("A"));
    auto group = rb.activeSemanticGroupID;
    reuse.feed(osc133("A"));
    EXPECT_EQ(rb.activeSemanticGroupID, group) << "a second A on the group's own row continues it";
}

TEST(CommandsSemanticPrompt, ResetClearsScreenMarksOnly)
{
    CommandTerminal t(20, 3, 100);
    t.feed(osc133("A;cl=line") + "$ \r\n\r\n\r\n\r\n" + osc133("A") + "$ ");
    ASSERT_GT(t.terminal.buffer->yBase(), 0);
    t.feed("\x1b[!p");
    auto& b = *t.terminal.normalBuffer;
    EXPECT_FALSE(b.lines()[0].semanticMarks().empty()) << "scrollback keeps its marks";
    // Line indexes count from the top of the scrollback, so the visible screen starts at yBase().
    for (std::int64_t r = b.yBase(); r < b.lines().count(); ++r)
        EXPECT_TRUE(b.lines()[r].semanticMarks().empty());
    EXPECT_EQ(b.semanticInput, SemanticInputState::idle);
    EXPECT_EQ(b.semanticClickMode, SemanticPromptClickMode::none());
}

TEST(CommandsSemanticPrompt, UserInputSubmitsAnArmedCommandLine)
{
    CommandTerminal t(40, 10);
    // Without a prompt there is nothing to submit, so a carriage return leaves the state idle.
    t.terminal.registerUserInput(bytes("\r"));
    EXPECT_EQ(t.terminal.buffer->semanticInput, SemanticInputState::idle);
    t.feed(osc133("A") + "$ " + osc133("B"));
    t.terminal.registerUserInput(bytes("\x1b[A"));
    EXPECT_EQ(t.terminal.buffer->semanticInput, SemanticInputState::armed);
    t.terminal.sendUserInput(bytes("\r"));
    EXPECT_EQ(t.terminal.buffer->semanticInput, SemanticInputState::submitted);
    // Only one carriage return was sent, because registerUserInput updates the state without
    // transmitting, while sendUserInput does both.
    EXPECT_EQ(t.reply(), "\r");

    // The state change does not depend on a delegate being present.
    Terminal lone(nullptr, tervex::testing::sized(40, 10));
    lone.feed(osc133("B"));
    lone.sendUserInput(bytes("x\r"));
    EXPECT_EQ(lone.buffer->semanticInput, SemanticInputState::submitted);
}

namespace {

// "$ " prompt, then the typed command "hello world" echoed as input, cursor after it.
CommandTerminal& armed(CommandTerminal& t, const std::string& options)
{
    // Offset 0 of the input is column 2, so "hello world" covers columns 2 to 12 and the cursor
    // ends at column 13.
    t.feed(osc133("A;" + options) + "$ " + osc133("B") + "hello world");
    return t;
}

} // namespace

TEST(CommandsSemanticPromptClick, CursorKeysWithinALine)
{
    CommandTerminal t(40, 10);
    armed(t, "cl=line").feed("\x1b[1;5H"); // cursor on offset 2
    EXPECT_TRUE(t.terminal.mightRouteSemanticPromptClick({}, plainClick));
    // Column 9 is offset 7, five to the right of the cursor, hence five right-arrow keys.
    EXPECT_TRUE(t.terminal.handleSemanticPromptClick(Position(9, 0), {}, plainClick));
    EXPECT_EQ(t.reply(), "\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C");
    EXPECT_FALSE(t.terminal.handleSemanticPromptClick(Position(4, 0), {}, plainClick)) << "a click on the cursor sends nothing";

    // Application cursor mode switches the arrows to the ESC O form. The cursor is still at column
    // 4, so a click on column 2 takes two left arrows.
    t.feed("\x1b[?1h");
    EXPECT_TRUE(t.terminal.handleSemanticPromptClick(Position(2, 0), {}, plainClick));
    EXPECT_EQ(t.reply(), "\x1bOD\x1bOD");

    CommandTerminal special(40, 10);
    armed(special, "cl=line;special_key=1").feed("\x1b[1;5H");
    EXPECT_TRUE(special.terminal.handleSemanticPromptClick(Position(9, 0)));
    // Going from column 4 to column 9 takes five moves, at four bytes each.
    EXPECT_EQ(special.reply().size(), 20u);
    EXPECT_TRUE(special.terminal.handleSemanticPromptClick(Position(3, 0)));
    EXPECT_EQ(special.reply(), "\x1b[1;1u");
}

TEST(CommandsSemanticPromptClick, ClickEventForms)
{
    CommandTerminal t(40, 10);
    armed(t, "click_events=1");
    EXPECT_TRUE(t.terminal.handleSemanticPromptClick(Position(9, 0)));
    // The report is one-based, so column 9 of row 0 becomes 10;1.
    EXPECT_EQ(t.reply(), "\x1b[<0;10;1M");

    CommandTerminal relative(40, 10);
    armed(relative, "click_events=2");
    EXPECT_TRUE(relative.terminal.handleSemanticPromptClick(Position(9, 0)));
    // The same click in this form reports the same column, but row 0 instead of 1.
    EXPECT_EQ(relative.reply(), "\x1b[<0;10;0M");
}

TEST(CommandsSemanticPromptClick, RefusedClicks)
{
    CommandTerminal t(40, 10);
    armed(t, "cl=m").feed("\x1b[1;5H");
    SemanticPromptPointerSnapshot doubleClick{false, false, 2, true};
    SemanticPromptPointerSnapshot drag{false, true, 1, true};
    SemanticPromptPointerSnapshot selecting{true, false, 1, true};
    for (const auto& snapshot : {doubleClick, drag, selecting}) {
        EXPECT_FALSE(t.terminal.mightRouteSemanticPromptClick({}, snapshot));
        EXPECT_FALSE(t.terminal.handleSemanticPromptClick(Position(9, 0), {}, snapshot));
    }
    SemanticPromptClickModifiers command{SemanticPromptClickModifiers::command};
    // With the default behaviour, a held modifier keeps the click from being routed.
    EXPECT_FALSE(t.terminal.mightRouteSemanticPromptClick(command, plainClick));
    t.terminal.semanticPromptClickBehavior = SemanticPromptClickBehavior::requireModifier(command);
    EXPECT_FALSE(t.terminal.mightRouteSemanticPromptClick({}, plainClick));
    EXPECT_TRUE(t.terminal.mightRouteSemanticPromptClick(command, plainClick));
    // The modifiers must match exactly: adding shift to the required command key is refused.
    EXPECT_FALSE(t.terminal.mightRouteSemanticPromptClick(
        SemanticPromptClickModifiers{SemanticPromptClickModifiers::command, SemanticPromptClickModifiers::shift}, plainClick));
    t.terminal.semanticPromptClickBehavior = SemanticPromptClickBehavior::disabled();
    EXPECT_FALSE(t.terminal.handleSemanticPromptClick(Position(9, 0), command));
    EXPECT_EQ(t.reply(), "");

    CommandTerminal submitted(40, 10);
    armed(submitted, "cl=m");
    // Once the line is submitted it can no longer be edited, so clicks on it are refused.
    submitted.terminal.registerUserInput(bytes("\r"));
    EXPECT_FALSE(submitted.terminal.handleSemanticPromptClick(Position(3, 0)));
}

TEST(CommandsSemanticPromptClick, VerticalMovesAcrossAHardLineBreak)
{
    CommandTerminal t(40, 10);
    t.feed(osc133("A;cl=v") + "$ " + osc133("B") + "abc\r\nde");
    // The cursor is after "de" at column 2. Two lefts reach the start of that line, one up reaches
    // the first line, and one right lands on the "b" at column 3.
    EXPECT_TRUE(t.terminal.handleSemanticPromptClick(Position(3, 0)));
    EXPECT_EQ(t.reply(), "\x1b[D\x1b[D\x1b[A\x1b[C");

    CommandTerminal line(40, 10);
    line.feed(osc133("A;cl=line") + "$ " + osc133("B") + "abc\r\nde");
    EXPECT_FALSE(line.terminal.handleSemanticPromptClick(Position(3, 0))) << "the line strategy stays on its line";

    CommandTerminal multiple(40, 10);
    multiple.feed(osc133("A;cl=m") + "$ " + osc133("B") + "abc\r\nde");
    EXPECT_TRUE(multiple.terminal.handleSemanticPromptClick(Position(3, 0)));
    // Counting the break as a character, "b" is offset 1 and the cursor is offset 6, which makes
    // five moves.
    EXPECT_EQ(multiple.reply(), "\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D") << "one extra move for the line break";
}

TEST(CommandsSemanticPromptClick, SecondHalfOfAWideCharacterLandsOnItsStart)
{
    CommandTerminal t(40, 10);
    // The wide character fills columns 3 and 4, so a click on column 4 counts as column 3, one
    // move from the cursor at column 2. The literal is split so that the "b" is not read as part
    // of the hex escape.
    t.feed(osc133("A;cl=line") + "$ " + osc133("B") + "a\xe4\xb8\xad"
                                                      "b\x1b[1;3H");
    EXPECT_TRUE(t.terminal.handleSemanticPromptClick(Position(4, 0)));
    EXPECT_EQ(t.reply(), "\x1b[C");
}
