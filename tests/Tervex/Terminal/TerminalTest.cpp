/*
 * Feeds byte strings to whole terminals and compares screen text, cursor, replies, delegate calls
 * and log lines. Replies collect in the delegate's sent string and notifications in its calls
 * list, which tests clear where earlier calls would get in the way. Timeouts run on a manual
 * scheduler that moves only when told to. The reset and column mode tests compare a used
 * terminal's dump with that of a fresh one, and two tests measure allocations. Changes to the
 * process, such as the environment and the diagnostic sink, are put back at the end of the test
 * that makes them.
 */
#include "TerminalTestSupport.h"
#include "Tervex/AllocationCounter.h"
#include <Tervex/Support/DiagnosticLog.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tervex {
namespace {

using testing::cellAt;
using testing::ManualScheduler;
using testing::RecordingDelegate;
using testing::rowText;
using testing::sized;
using Calls = std::vector<std::string>;
using Pair = std::pair<std::int64_t, std::int64_t>;

TEST(Terminal, Defaults)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate);
    EXPECT_EQ(terminal.getDims(), (Pair{80, 25}));
    EXPECT_EQ(terminal.options.scrollback, 500);
    // The ring holds the screen and its history: 25 rows + 500 of scrollback.
    EXPECT_EQ(terminal.normalBuffer->lines().maxLength(), 525);
    EXPECT_EQ(terminal.options.ansi256PaletteStrategy, Ansi256PaletteStrategy::base16Lab);
    EXPECT_TRUE(terminal.wraparound);
    EXPECT_TRUE(terminal.alternateScrollMode);
    EXPECT_TRUE(terminal.reportedFocusState);
    EXPECT_EQ(terminal.conformance, TerminalConformance::vt500);
    EXPECT_FALSE(terminal.isCurrentBufferAlternate());
    EXPECT_EQ(terminal.ansiColors(), terminal.defaultAnsiColors());
    // Construction reports this one call, which is why many tests clear the list before they act.
    EXPECT_EQ(delegate.calls, (Calls{"mouseModeChanged"}));
}

TEST(Terminal, TinyOptionsGiveTheMinimumSize)
{
    RecordingDelegate delegate;
    auto options = sized(0, 0);
    options.convertEol = true;
    Terminal terminal(&delegate, options);
    // Sizes below 2 columns by 1 row are raised to that, and the region and margins follow:
    // counted from zero, the last row is 0 and the last column 1.
    EXPECT_EQ(terminal.getDims(), (Pair{2, 1}));
    EXPECT_EQ(terminal.buffer->scrollBottom(), 0);
    EXPECT_EQ(terminal.buffer->marginRight(), 1);
    // The line feed mode starts from the convertEol option.
    EXPECT_TRUE(terminal.lineFeedMode);
}

// The ring of a large history is laid out once, at the size the options give: its slots are
// the terminal's largest allocation, and a second layout would touch them all again.
TEST(Terminal, LaysOutTheRingOfALargeHistoryOnce)
{
    RecordingDelegate delegate;
    const std::size_t slots = (100 + 100000) * sizeof(BufferLinePtr);
    const std::size_t before = testing::allocatedBytes();
    Terminal terminal(&delegate, sized(300, 100, 100000));
    EXPECT_EQ(terminal.normalBuffer->lines().maxLength(), 100 + 100000);
    // One layout costs the slots once, two would cost at least twice as much; the half on top
    // leaves room for the screen's cells and the rest of the terminal.
    EXPECT_LT(testing::allocatedBytes() - before, slots * 3 / 2);
}

TEST(Terminal, ReleasedDelegateIsSkipped)
{
    auto delegate = std::make_unique<RecordingDelegate>();
    Terminal terminal(delegate.get(), sized(10, 3));
    // The terminal was given a plain pointer, yet it must notice that the delegate has gone. The
    // bell and the keyboard query fed next would both call it.
    delegate.reset();
    terminal.feed("ab\x07\x1b[?u\r\n");
    EXPECT_EQ(rowText(terminal, 0), "ab");
    EXPECT_EQ(terminal.delegate(), nullptr);
}

TEST(Terminal, LineFeedCases)
{
    struct Case {
        // Region and cursor row, counted from zero on a five-row screen. The cases are: at the
        // region's bottom, on the last row below the region, between the region and the last row,
        // and at the bottom but left of the side margins. Only the first scrolls, and only the
        // third moves the cursor.
        std::int64_t top, bottom, y;
        bool marginModeOutside;
        std::int64_t expectedY;
        bool scrolls;
    };
    const Case cases[] = {
        {0, 4, 4, false, 4, true},
        {0, 2, 4, false, 4, false},
        {0, 2, 3, false, 4, false},
        {0, 4, 4, true, 4, false},
    };
    for (const auto& c : cases) {
        RecordingDelegate delegate;
        Terminal terminal(&delegate, sized(10, 5));
        terminal.feed("top");
        terminal.buffer->setScrollTop(c.top);
        terminal.buffer->setScrollBottom(c.bottom);
        if (c.marginModeOutside) {
            terminal.setMarginMode(true);
            terminal.buffer->setMarginLeft(5);
            terminal.buffer->setMarginRight(8);
            terminal.buffer->setX(2);
        }
        terminal.buffer->setY(c.y);
        terminal.feed("\n");
        EXPECT_EQ(terminal.buffer->y(), c.expectedY);
        // A scroll takes "top" off the first row, so a changed row 0 tells that one happened.
        EXPECT_EQ(rowText(terminal, 0) != "top", c.scrolls) << c.y;
    }
}

TEST(Terminal, LineFeedAfterLastColumnAndNewLineMode)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(4, 3));
    // Four characters fill the row and leave the cursor past its end with the wrap still due. The
    // line feed goes down without wrapping and settles in the last column, 3.
    terminal.feed("abcd\n");
    EXPECT_EQ(terminal.getCursorLocation(), (Pair{3, 1}));
    terminal.lineFeedMode = true;
    // A vertical tab acts as a line feed, and with the mode on it returns to column 0 as well.
    terminal.feed("\x0b");
    EXPECT_EQ(terminal.getCursorLocation(), (Pair{0, 2}));
}

TEST(Terminal, CarriageReturnAndBackspace)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(10, 4));
    terminal.setMarginMode(true);
    terminal.buffer->setMarginLeft(3);
    // Left of the margin a carriage return goes to column 0; from column 6, right of it, it stops
    // at the margin, 3.
    terminal.buffer->setX(2);
    terminal.feed("\r");
    EXPECT_EQ(terminal.buffer->x(), 0);
    terminal.buffer->setX(6);
    terminal.feed("\r");
    EXPECT_EQ(terminal.buffer->x(), 3);
    terminal.setMarginMode(false);

    terminal.buffer->setX(0);
    // Without reverse wraparound a backspace stops at column 0.
    terminal.feed("\b");
    EXPECT_EQ(terminal.buffer->x(), 0);
    // Ten characters fill row 1 and "ab" continues on row 2, which is therefore marked as wrapped.
    terminal.feed("\r\n0123456789ab");
    EXPECT_TRUE(terminal.buffer->lines()[2].isWrapped());
    terminal.reverseWraparound = true;
    // From column 2, two backspaces reach column 0 and the third goes back to the end of row 1.
    // That cuts the link between the rows, so row 2 loses its wrapped mark.
    terminal.feed("\b\b\b");
    EXPECT_EQ(terminal.getCursorLocation(), (Pair{9, 1}));
    EXPECT_FALSE(terminal.buffer->lines()[2].isWrapped());
    terminal.buffer->setY(0);
    terminal.buffer->setX(0);
    // From the top left corner, reverse wraparound goes round to the last column of the bottom
    // row.
    terminal.feed("\b");
    EXPECT_EQ(terminal.getCursorLocation(), (Pair{9, 3}));

    terminal.reverseWraparound = false;
    terminal.feed("\r\x1b[?u");
    // Column 10 is one past the end of the row. The backspace counts it as the last column, 9, and
    // so lands on 8.
    terminal.buffer->setX(10);
    terminal.feed("\b");
    EXPECT_EQ(terminal.buffer->x(), 8);
}

TEST(Terminal, TabAndShifts)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(20, 2));
    // Stops are at 8 and 16; with no stop left, the third and fourth tabs end and stay in the last
    // column, 19.
    terminal.feed("\tx\t\t\t");
    EXPECT_EQ(cellAt(terminal, 8, 0).code, 'x');
    EXPECT_EQ(terminal.buffer->x(), 19);
    // Puts the line drawing set in the second slot. Shift out selects it, so q becomes a
    // horizontal line, and shift in brings the plain letters back.
    terminal.feed("\r\x1b)0\x0eq\x0fq");
    EXPECT_EQ(cellAt(terminal, 0, 0).code, 0x2500);
    EXPECT_EQ(cellAt(terminal, 1, 0).code, 'q');
}

TEST(Terminal, StatusStringReplies)
{
    struct Case {
        // What follows the request introducer. A reply with 1$r repeats the setting asked for, and
        // 0$r refuses; an empty, non-ASCII, overlong or merely similar request is refused.
        std::string request;
        std::string reply;
    };
    const Case cases[] = {
        {"m", "\x1bP1$r0m\x1b\\"},
        {"r", "\x1bP1$r1;25r\x1b\\"},
        {"\"p", "\x1bP1$r65;1\"p\x1b\\"},
        {" q", "\x1bP1$r2 q\x1b\\"},
        {"\"q", "\x1bP1$r\"q\x1b\\"},
        {"0m", "\x1bP0$r\x1b\\"},
        {" m", "\x1bP0$r\x1b\\"},
        {"", "\x1bP0$r\x1b\\"},
        {"\xe9", "\x1bP0$r\x1b\\"},
        {std::string(100, 'm'), "\x1bP0$r\x1b\\"},
    };
    for (const auto& c : cases) {
        RecordingDelegate delegate;
        Terminal terminal(&delegate, sized(80, 25));
        terminal.silentLog = true;
        terminal.feed("\x1bP$q" + c.request + "\x1b\\");
        EXPECT_EQ(delegate.sent, c.reply) << c.request;
    }
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(80, 25));
    // Margins are counted from zero inside and from one in the reply, so 4 and 9 are reported as 5
    // and 10. The second request follows a switch to 8-bit controls, so its reply opens and closes
    // with single bytes.
    terminal.buffer->setMarginLeft(4);
    terminal.buffer->setMarginRight(9);
    terminal.feed("\x1bP$qs\x1b\\\x1b G\x1bP$q\"p\x1b\\");
    EXPECT_EQ(delegate.sent, "\x1bP1$r5;10s\x1b\\\x90"
                             "1$r65;1\"p\x9c");
    ::testing::internal::CaptureStdout();
    // The log isn't silenced on this terminal, so the refused request also writes a line.
    terminal.feed("\x1bP$q0m\x1b\\");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Info: Unknown DCS + 0m\n");
}

TEST(Terminal, UnknownSequencesTakeTheFallbacks)
{
    struct Case {
        std::string input;
        // Collected bytes are logged as decimal codes: 63 is "?", 35 is "#" and 40 is "(". Long
        // payloads are left out, and the sequences of the last case pass without a line.
        std::string line;
    };
    const Case cases[] = {
        {"\x1b[5N", "Info: Tervex: Unknown CSI Code (collect=[] code=N pars=[5])\n"},
        {"\x1b[?1;2N", "Info: Tervex: Unknown CSI Code (collect=[63] code=N pars=[1, 2])\n"},
        {"\x1b#7", "Info: Tervex: Unknown ESC Code: ESC + 7 txt=[35]\n"},
        {"\x1b(1", "Info: Tervex: Unknown ESC Code: ESC + 1 txt=[40]\n"},
        {"\x1b]113;" + std::string(1000, 'x') + "\x07", "Info: Tervex: Unknown OSC code: 113\n"},
        {"\x1b_Xyz\x1b\\", "Info: Tervex: Unknown APC code: X\n"},
        {"\x1b[:", "Info: Tervex: Parsing error, state: Tervex.ParsingState\n"},
        {"\x05\x1bP+qabc\x1b\\\x1b[$u", ""},
    };
    for (const auto& c : cases) {
        RecordingDelegate delegate;
        Terminal terminal(&delegate, sized(10, 3));
        ::testing::internal::CaptureStdout();
        terminal.feed(c.input);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line) << c.input;
        // The body of an unknown sequence, such as the 1000 characters of the OSC case, must not
        // spill onto the screen as text.
        EXPECT_EQ(rowText(terminal, 0), "") << c.input;
        terminal.silentLog = true;
        ::testing::internal::CaptureStdout();
        terminal.feed(c.input);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
}

TEST(Terminal, DispatchReachesCoreOperations)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(10, 3));
    // The last title is not valid UTF-8 and arrives as an empty string.
    terminal.feed("\x07\x1b]112\x07\x1b]2;caf\xc3\xa9\x07\x1b]0;\xff\x07");
    // The default colour setter stores back into the terminal, whose observer reports once more.
    EXPECT_EQ(delegate.calls, (Calls{"mouseModeChanged", "bell", "cursorColor:reset", "cursorColor:reset", "title:caf\xc3\xa9", "title:"}));
    std::string seen;
    // A handler put in the table replaces the built-in one, so the title stays as it was.
    terminal.parser.oscHandlers[2] = [&](EscapeSequenceParser::Bytes data) { seen.assign(data.begin(), data.end()); };
    terminal.feed("\x1b]2;mine\x07");
    EXPECT_EQ(seen, "mine");
    EXPECT_EQ(terminal.terminalTitle, "");
    terminal.feed("\x1b=");
    EXPECT_TRUE(terminal.applicationKeypad);
    terminal.feed("\x1b>\x1b G");
    EXPECT_FALSE(terminal.applicationKeypad);
    EXPECT_TRUE(terminal.cc.send8bit);
    // Switches replies back to 7-bit controls, then locks the third character set (index 2) in.
    terminal.feed("\x1b F\x1bn");
    EXPECT_FALSE(terminal.cc.send8bit);
    EXPECT_EQ(terminal.gLevel, 2);
}

TEST(Terminal, KittyKeyboardThroughCsiU)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(10, 3));
    // Sets the flags to 1 and asks for them; the reply carries the current value.
    terminal.feed("\x1b[=1u\x1b[?u");
    EXPECT_EQ(delegate.sent, "\x1b[?1u");
    terminal.feed("\x1b G\x1b[?u");
    EXPECT_EQ(delegate.sent, "\x1b[?1u\x9b?1u");
    terminal.activateAltBuffer(std::nullopt);
    // Each screen keeps its own keyboard flags: 8 is pushed on the alternate one, and the normal
    // one still has 1 afterwards.
    terminal.feed("\x1b[>8u");
    EXPECT_EQ(terminal.keyboardEnhancementFlags().rawValue, 8);
    terminal.activateNormalBuffer(false);
    EXPECT_EQ(terminal.keyboardEnhancementFlags().rawValue, 1);
    // The number after the semicolon says how to apply the flags. The protocol defines 1 to 3, so
    // 4 leaves them alone.
    terminal.feed("\x1b[=5;4u");
    EXPECT_EQ(terminal.keyboardEnhancementFlags().rawValue, 1);
}

TEST(Terminal, FocusReports)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(10, 3));
    terminal.setTerminalFocus(false);
    EXPECT_EQ(delegate.sent, "");
    terminal.sendFocus = true;
    terminal.setTerminalFocus(true);
    terminal.setTerminalFocus(false);
    // Losing focus twice is reported twice; the terminal doesn't filter repeats.
    terminal.setTerminalFocus(false);
    EXPECT_EQ(delegate.sent, "\x1b[I\x1b[O\x1b[O");
    terminal.cmdSet8BitControls();
    delegate.sent.clear();
    terminal.setTerminalFocus(false);
    EXPECT_EQ(delegate.sent, "\x9bO");
    // This mouse mode doesn't claim the wheel. On the normal screen it moves through the history;
    // the alternate one has none, so the wheel becomes cursor keys.
    terminal.setMouseMode(MouseMode::x10);
    EXPECT_EQ(terminal.wheelInputRoute(false), WheelInputRoute::localHistory);
    terminal.activateAltBuffer(std::nullopt);
    EXPECT_EQ(terminal.wheelInputRoute(false), WheelInputRoute::applicationCursor);
}

TEST(Terminal, ResetAndResize)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(80, 24));
    terminal.feed("text\r\n\r\n");
    terminal.hideCursor();
    terminal.setReverseColors(true);
    delegate.calls.clear();
    terminal.feed("\x1b"
                  "c");
    // The colour call comes from undoing the reversed colours; a reset without them doesn't make
    // it, as the synchronized output reset test shows.
    EXPECT_EQ(delegate.calls, (Calls{"colorChanged", "mouseModeChanged", "bufferActivated"}));
    // A reset leaves a hidden cursor hidden.
    EXPECT_TRUE(terminal.cursorHidden);
    EXPECT_EQ(rowText(terminal, 0), "");
    EXPECT_EQ(terminal.getCursorLocation(), (Pair{0, 0}));

    // The 20 new columns need tab stops of their own, every eighth column in step with the old
    // ones.
    terminal.resize(100, 24);
    std::vector<std::int64_t> stops;
    for (std::int64_t col = 72; col < 100; ++col)
        if (terminal.buffer->tabStops[static_cast<std::size_t>(col)])
            stops.push_back(col);
    EXPECT_EQ(stops, (std::vector<std::int64_t>{72, 80, 88, 96}));
    EXPECT_EQ(terminal.options.cols, 100);

    terminal.resize(1, 0);
    EXPECT_EQ(terminal.getDims(), (Pair{2, 1}));
    terminal.clearUpdateRange();
    // The size asked for is raised to 2 by 1 again, which is the current size, so nothing is
    // marked for redraw.
    terminal.resize(1, 0);
    EXPECT_FALSE(terminal.getUpdateRange());
    terminal.feed("\x1b"
                  "c");
    EXPECT_EQ(terminal.getDims(), (Pair{2, 1}));
}

TEST(Terminal, ResizeKeepsTheSavedCursorDistance)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(20, 10));
    for (int i = 0; i < 9; ++i)
        terminal.feed("line\r\n");
    terminal.normalBuffer->savedY = 3;
    // Nine line feeds put the cursor on row 9, so the distance is 3 - 9 = -6. On five rows the
    // cursor is at most on row 4, so the saved row must be allowed to go below zero.
    std::int64_t distance = terminal.normalBuffer->savedY - terminal.normalBuffer->y();
    terminal.resize(20, 5);
    EXPECT_EQ(terminal.normalBuffer->savedY - terminal.normalBuffer->y(), distance);
}

TEST(Terminal, SynchronizedOutputTimesOut)
{
    RecordingDelegate delegate;
    ManualScheduler scheduler;
    Terminal terminal(&delegate, sized(10, 3), &scheduler);
    delegate.calls.clear();
    terminal.beginSynchronizedOutput();
    scheduler.advance(0.8);
    // Beginning again restarts the timeout without a second "on". The output is still held 1.6 in,
    // only 0.8 after the restart, and is released by 1.05 after it.
    terminal.beginSynchronizedOutput();
    scheduler.advance(0.8);
    EXPECT_TRUE(terminal.synchronizedOutputActive);
    scheduler.advance(0.25);
    EXPECT_FALSE(terminal.synchronizedOutputActive);
    EXPECT_EQ(delegate.calls, (Calls{"synchronizedOutput:on", "synchronizedOutput:off"}));

    terminal.beginSynchronizedOutput();
    // Resizing to the same size changes nothing; a real change ends the held output and cancels
    // its timer.
    terminal.resize(10, 3);
    EXPECT_TRUE(terminal.synchronizedOutputActive);
    terminal.resize(12, 3);
    EXPECT_FALSE(terminal.synchronizedOutputActive);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

// Line feeds at the bottom push rows that nothing has read yet, which hold no row; a smaller
// screen drops those below the cursor like any other.
TEST(Terminal, ShrinkingDropsRowsNeverReadBelowTheCursor)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(20, 10, 100));
    terminal.feed(std::string(30, '\n') + "\x1b[2Hkept");
    terminal.resize(20, 5);
    EXPECT_EQ(terminal.getDims(), (Pair{20, 5}));
    EXPECT_EQ(rowText(terminal, 1), "kept");
    EXPECT_EQ(terminal.getCursorLocation(), (Pair{4, 1}));
}

// A full reset leaves the screen a new terminal has, whatever came before (and whatever came
// after an earlier reset), and takes the rows it needs from the old screen instead of making new
// ones; a row of the old history that someone still holds names no buffer.
TEST(Terminal, FullResetLeavesANewScreenWithoutNewRows)
{
    std::string busy;
    for (int i = 0; i < 60; ++i)
        busy += "\x1b[4" + std::to_string(i % 8) + "mline " + std::to_string(i) + std::string(std::size_t(i % 90), 'x') + "\r\n";
    // Leaves behind what a reset has to clear: held output, a prompt mark, an open link, a scroll
    // region, right-to-left text and a double-width row.
    busy += "\x1b[?2026h\x1b]133;A\x07$ \x1b]8;;http://a/\x1b\\link\x1b[3;9r\x1b[5;5H\xd7\x90\xd7\x91\x1b#6";
    const std::string reset = "\x1b"
                              "c";
    // Covers an untouched screen, a busy one, one back from the alternate screen, one filled after
    // a reset, and one reset twice and then given a double-width row, a mark, coloured blanks and
    // a wrapped line.
    const std::vector<std::string> befores = {"", busy, busy + "\x1b[?1049h" + "alternate\x1b[?1049l", reset + busy,
        busy + reset + reset + "\x1b[7H\x1b#6x\x1b]133;A\x07\x1b[9H\x1b[44m\x1b[K" + std::string(85, 'w')};
    for (const std::string& before : befores) {
        RecordingDelegate delegate;
        Terminal terminal(&delegate, sized(80, 24, 100));
        terminal.silentLog = true;
        terminal.feed(before);
        // Held across the reset to see which buffer the row names afterwards. With history it is a
        // history row and names none; without, it is a screen row that the new screen takes over.
        const BufferLinePtr oldest = terminal.bufferLine(0);
        const bool inHistory = terminal.buffer->yBase() > 0;
        terminal.feed("\x1b"
                      "c");
        EXPECT_EQ(oldest->owningBuffer(), inHistory ? nullptr : terminal.normalBuffer.get()) << before.size();
        RecordingDelegate freshDelegate;
        Terminal fresh(&freshDelegate, sized(80, 24, 100));
        EXPECT_EQ(testing::screenDump(terminal), testing::screenDump(fresh)) << before.size();
        for (std::int64_t row = 0; row < terminal.rows; ++row) {
            const BufferLine& line = terminal.buffer->lines()[row];
            EXPECT_FALSE(line.isWrapped());
            EXPECT_EQ(line.renderMode(), BufferLine::RenderLineMode::single);
            EXPECT_TRUE(line.semanticMarks().empty());
            EXPECT_EQ(line.owningBuffer(), terminal.normalBuffer.get());
        }
    }

    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(80, 24, 100));
    terminal.feed(busy + "\x1b"
                         "c");
    const std::size_t before = testing::allocationCount();
    for (int i = 0; i < 10; ++i)
        terminal.feed("\x1b"
                      "c");
    // Ten resets of 24 rows must stay under 240 allocations, so not even one per row is allowed.
    EXPECT_LT(testing::allocationCount() - before, 10u * std::size_t(terminal.rows));
}

// A column mode switch leaves the new screen a new terminal of that width has, whatever rows of
// text the screen and history held (packed, written out by a read, coloured, wrapped, wide), and
// the rows it keeps take text at each width as a new terminal's do.
TEST(Terminal, ColumnModeSwitchesOverPackedRowsLeaveANewScreen)
{
    std::string lines;
    // Every third line gets 150 more characters, which wraps it at 80 columns.
    for (int i = 0; i < 40; ++i)
        lines += "line " + std::to_string(i) + std::string(std::size_t(i % 3 == 0 ? 150 : 0), 'w') + "\r\n";
    const std::vector<std::string> befores
        = {lines, "\x1b[31m" + lines + "\x1b[m", lines + std::string(79, 'e') + "\xe4\xb8\x80\xe4\xb8\x80tail\r\n"};
    // The wide character follows 131 narrow ones. In 132 columns only one is left, so it has to
    // wrap whole; in 80 columns it fits.
    const std::string after = "after\r\n\x1b[32m" + std::string(200, 'g') + "\x1b[m\r\n" + std::string(131, 'n') + "\xe4\xb8\x80";
    const auto freshDump = [&after](std::int64_t cols) {
        RecordingDelegate delegate;
        Terminal fresh(&delegate, sized(cols, 24, 100));
        fresh.feed(after);
        return testing::screenDump(fresh);
    };
    for (const std::string& before : befores) {
        for (const bool read : {false, true}) {
            RecordingDelegate delegate;
            Terminal terminal(&delegate, sized(80, 24, 100));
            // Mode 40 allows the column switches that mode 3 asks for below.
            terminal.feed("\x1b[?40h" + before);
            // The dump is made only for its effect on the rows, which reading writes out.
            if (read)
                testing::screenDump(terminal);
            terminal.feed("\x1b[?3h" + after);
            EXPECT_EQ(testing::screenDump(terminal), freshDump(132)) << before.size() << " read " << read;
            // Goes to 80 columns with text, then to 132 and straight back, so the last text lands
            // on rows that have just been through both widths.
            terminal.feed("\x1b[?3l" + after + "\x1b[?3h\x1b[?3l" + after);
            EXPECT_EQ(testing::screenDump(terminal), freshDump(80)) << before.size() << " read " << read;
        }
    }
}

// The application takes the log lines into its own log; nothing reaches standard output.
TEST(Terminal, LogLinesGoToTheSinkWhenOneIsSet)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(80, 24));
    std::vector<std::string> lines;
    terminal.logSink = [&](std::string_view line) { lines.emplace_back(line); };
    ::testing::internal::CaptureStdout();
    // The sink gets one line per unhandled sequence, without the line break that standard output
    // shows.
    for (int i = 0; i < 3; ++i)
        terminal.feed("\x1b[?1t");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(lines, std::vector<std::string>(3, "Info: Unhandled csiT [63]"));
}

// Notes the engine writes without a terminal's log (the SGR interpreter) go to the
// process-wide sink; none reaches standard output once both sinks are set.
TEST(Terminal, DiagnosticLinesFollowTheSinks)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(80, 24));
    std::vector<std::string> logged;
    std::vector<std::string> diagnostics;
    terminal.logSink = [&](std::string_view line) { logged.emplace_back(line); };
    // The sink is shared by the whole process and writes to a local vector, so it has to be
    // removed before this test returns.
    setDiagnosticSink([&](std::string_view line) { diagnostics.emplace_back(line); });
    ::testing::internal::CaptureStdout();
    terminal.feed("\x1b['z");
    // A direct colour needs three components and gets two. The 10 and 20 are then taken as
    // attributes of their own, which gives two notes.
    terminal.feed("\x1b[38;2;10;20m");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    setDiagnosticSink(nullptr);
    EXPECT_EQ(logged, std::vector<std::string>{"Info: TODO: Enable Locator Reporting (DECELR)"});
    EXPECT_EQ(diagnostics,
        (std::vector<std::string>{"Unknown SGR attribute: 10 [38, 2, 10, 20]", "Unknown SGR attribute: 20 [38, 2, 10, 20]"}));
}

TEST(Terminal, ResetEndsSynchronizedOutputFirst)
{
    RecordingDelegate delegate;
    ManualScheduler scheduler;
    Terminal terminal(&delegate, sized(10, 3), &scheduler);
    terminal.beginSynchronizedOutput();
    terminal.beginSynchronizedOutput();
    delegate.calls.clear();
    terminal.feed("\x1b"
                  "c");
    // The output is released before anything else is reported, so a delegate isn't still holding
    // back drawing when the reset screen arrives.
    EXPECT_EQ(delegate.calls, (Calls{"synchronizedOutput:off", "mouseModeChanged", "bufferActivated"}));
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(Terminal, SynchronizedOutputTimeoutAfterTheTerminalIsGone)
{
    RecordingDelegate delegate;
    ManualScheduler scheduler;
    {
        Terminal terminal(&delegate, sized(10, 3), &scheduler);
        terminal.beginSynchronizedOutput();
    }
    // The destructor cancels the timer, so advancing past the timeout has nothing left to call.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    scheduler.advance(2);
}

TEST(Terminal, RedrawRanges)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(10, 24));
    terminal.clearUpdateRange();
    EXPECT_FALSE(terminal.getUpdateRange());
    EXPECT_FALSE(terminal.getScrollInvariantUpdateRange());
    terminal.updateRange(7);
    terminal.updateRange(3);
    // The range grows to hold both rows, whatever order they come in.
    EXPECT_EQ(terminal.getUpdateRange(), (Pair{3, 7}));
    terminal.clearUpdateRange();
    // A row above the screen marks nothing.
    terminal.updateRange(-1);
    EXPECT_FALSE(terminal.getUpdateRange());
    EXPECT_FALSE(terminal.getScrollInvariantUpdateRange());
    // With true, only the plain range takes the row; the scroll-invariant one stays empty.
    terminal.updateRange(2, true);
    EXPECT_FALSE(terminal.getScrollInvariantUpdateRange());
    terminal.updateFullScreen();
    // A full update ends at the row count, 24, not at the last row, 23.
    EXPECT_EQ(terminal.getUpdateRange(), (Pair{0, 24}));
}

TEST(Terminal, ScrollingKeepsHistoryAndFollowsTheViewport)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(10, 3, 2));
    // Six lines and the blank row after them make seven, but the ring holds 3 + 2 = 5. The two
    // oldest are lost, so the top is at 2 and the first row left is "2".
    for (int i = 0; i < 6; ++i)
        terminal.feed(std::to_string(i) + "\r\n");
    Buffer& b = *terminal.buffer;
    EXPECT_EQ(b.lines().count(), 5);
    EXPECT_EQ(b.yBase(), 2);
    EXPECT_EQ(b.linesTop, 2);
    EXPECT_EQ(b.translateBufferLineToString(0, true), "2");
    EXPECT_EQ(delegate.scrolls.back(), 2);

    terminal.userScrolling = true;
    // While the user is scrolled back, the view stays on its text: the new line drops the oldest
    // row, so the position goes from 1 to 0.
    b.setYDisp(1);
    terminal.feed("x\r\n");
    EXPECT_EQ(b.yDisp(), 0);

    terminal.userScrolling = false;
    b.setScrollTop(1);
    b.setScrollBottom(2);
    terminal.feed("\x1b"
                  "D");
    EXPECT_EQ(b.yBase(), 2);
    EXPECT_EQ(rowText(terminal, 2), "");
}

TEST(Terminal, TitleStacksAreBounded)
{
    std::vector<Terminal::SavedTitle> stack;
    for (int i = 0; i < 1000; ++i)
        Terminal::pushTitle(stack, std::make_shared<const std::string>(std::to_string(i)));
    EXPECT_EQ(stack.size(), Terminal::titleStackLimit);
    EXPECT_EQ(*stack.back(), "999");
    // The oldest titles give way, so the front is the first of the latest titleStackLimit pushes.
    EXPECT_EQ(*stack.front(), std::to_string(1000 - Terminal::titleStackLimit));
}

TEST(Terminal, TitleStacksOfLongTitlesAreBoundedInBytes)
{
    std::vector<Terminal::SavedTitle> stack;
    // One digit is added to each title, so eight are eight bytes over the limit and seven fit.
    const std::string title(Terminal::titleStackByteLimit / 8, 't');
    for (int i = 0; i < 20; ++i)
        Terminal::pushTitle(stack, std::make_shared<const std::string>(title + std::to_string(i % 10)));
    std::size_t bytes = 0;
    for (const auto& entry : stack)
        bytes += entry->size();
    EXPECT_LE(bytes, Terminal::titleStackByteLimit);
    EXPECT_EQ(stack.size(), 7u);
    EXPECT_EQ(*stack.back(), title + "9");
    // One title over the bound is still kept: the latest push always restores.
    Terminal::pushTitle(stack, std::make_shared<const std::string>(Terminal::titleStackByteLimit + 1, 'x'));
    EXPECT_EQ(stack.size(), 1u);
}

TEST(Terminal, ChildEnvironment)
{
    std::map<std::string, std::optional<std::string>> saved;
    // These are set aside so that the result doesn't depend on who runs the test; only HOME gets a
    // known value.
    for (const char* name : {"LOGNAME", "USER", "DISPLAY", "LC_TYPE", "HOME"}) {
        const char* value = std::getenv(name);
        saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        unsetenv(name);
    }
    setenv("HOME", "/home/someone", 1);
    auto env = Terminal::getEnvironmentVariables(std::nullopt, false);
    // Just TERM, LANG and HOME: variables that aren't set are left out, not passed on empty.
    ASSERT_EQ(env.size(), 3u);
    EXPECT_EQ(env[0], "TERM=xterm-256color");
    EXPECT_TRUE(env[1] == "LANG=en_US.UTF-8" || env[1] == "LANG=C.UTF-8");
    EXPECT_EQ(env[2], "HOME=/home/someone");
    // No name means the default terminal, but an empty name is passed on as given. True adds
    // COLORTERM right after it.
    EXPECT_EQ(Terminal::getEnvironmentVariables(std::string(), true)[0], "TERM=");
    EXPECT_EQ(Terminal::getEnvironmentVariables(std::string("vt100"), true)[1], "COLORTERM=truecolor");
    for (const auto& [name, value] : saved)
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
}

TEST(Terminal, OptionsAndCursorStyles)
{
    EXPECT_EQ(cursorStyleFromTagName("steadyBar"), CursorStyle::steadyBar);
    // Tag names must match exactly, case included, and display names aren't accepted in their
    // place.
    EXPECT_FALSE(cursorStyleFromTagName("SteadyBar"));
    EXPECT_FALSE(cursorStyleFromTagName("Blinking Block"));
    EXPECT_EQ(displayName(CursorStyle::blinkUnderline), "Blinking Underline");
    TerminalOptions options;
    // A paragraph has at least one row, so 0 is raised to 1.
    options.setMaximumBidiParagraphRows(0);
    EXPECT_EQ(options.maximumBidiParagraphRows, 1);
    EXPECT_EQ(TerminalOptions::defaultOptions().kittyImageCacheLimitBytes, 335544320);
    EXPECT_EQ(TerminalOptions::defaultOptions().termName, "xterm-256color");
}

} // namespace
} // namespace tervex
