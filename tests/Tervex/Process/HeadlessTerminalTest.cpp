/*
 * Runs small shell programs in a HeadlessTerminal and checks what reaches the screen, the program
 * and the end callback. The fixture installs a run loop as the main queue, and a test then makes a
 * terminal, starts a process and runs the loop until a condition holds or the time limit passes.
 * Nothing is checked before such a wait, apart from the window size, which needs no process.
 */
#include "peers/TestLimits.h"

#include <Tervex/Process/HeadlessTerminal.h>
#include <Tervex/Support/RunLoop.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace tervex;
using namespace std::chrono_literals;

namespace {

class HeadlessTerminalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        loop = std::make_shared<RunLoop>();
        DispatchQueue::setMain(loop);
    }
    void TearDown() override { DispatchQueue::setMain(nullptr); }

    std::unique_ptr<HeadlessTerminal> make(std::int64_t cols = 40, std::int64_t rows = 10)
    {
        TerminalOptions options = TerminalOptions::defaultOptions();
        options.cols = cols;
        options.rows = rows;
        // The callback stores into the fixture's ends, which outlives the terminal because each
        // test holds its terminal in a local variable.
        return std::make_unique<HeadlessTerminal>(nullptr, options, [this](std::optional<std::int32_t> code) { ends.push_back(code); });
    }

    std::string screenRow(HeadlessTerminal& headless, std::int64_t row)
    {
        auto& buffer = headless.terminal->displayBuffer();
        // Adding yBase makes row 0 the top of the screen even when lines have scrolled off above
        // it. The blank rest of the row is left out, so tests compare with the bare text.
        return buffer.translateBufferLineToString(buffer.yBase() + row, true);
    }

    std::shared_ptr<RunLoop> loop;
    // One entry for each reported end, so comparing the whole vector also catches a second report.
    std::vector<std::optional<std::int32_t>> ends;
};

TEST_F(HeadlessTerminalTest, OutputReachesTheScreenAndTheEndIsReported)
{
    auto headless = make();
    ASSERT_TRUE(headless->process->startProcess("/bin/sh", {"-c", "printf 'one\\r\\ntwo'; exit 1"}));
    // Waiting for the second row as well as the end means the first row has been drawn when it is
    // read below.
    ASSERT_TRUE(loop->runUntil([&] { return !ends.empty() && screenRow(*headless, 1) == "two"; }, kelvo::test::liveWaitLimit));
    EXPECT_EQ(screenRow(*headless, 0), "one");
    // The code is the raw wait status, which holds the exit code in its second byte: exit 1 gives
    // 1 * 256 = 256.
    EXPECT_EQ(ends, std::vector<std::optional<std::int32_t>>{256});
}

TEST_F(HeadlessTerminalTest, WindowSizeIsTheGridWithFixedPixels)
{
    auto headless = make(123, 45);
    auto size = headless->getWindowSize();
    EXPECT_EQ(size.ws_row, 45);
    EXPECT_EQ(size.ws_col, 123);
    EXPECT_EQ(size.ws_xpixel, 16);
    EXPECT_EQ(size.ws_ypixel, 16);
    ASSERT_TRUE(headless->process->startProcess("/bin/sh", {"-c", "stty size"}));
    ASSERT_TRUE(loop->runUntil([&] { return !ends.empty(); }, kelvo::test::liveWaitLimit));
    // stty prints rows before columns, the reverse of the order make() takes them in.
    EXPECT_EQ(screenRow(*headless, 0), "45 123");
}

TEST_F(HeadlessTerminalTest, TextInputIsSentAsUtf8)
{
    auto headless = make();
    // Raw mode lets head read bytes without waiting for a newline, and -echo keeps the input off
    // the screen. The "go" is printed only after stty is done, so the test does not send too
    // early.
    ASSERT_TRUE(headless->process->startProcess("/bin/sh", {"-c", "stty raw -echo; printf go; head -c 4 | od -An -tx1"}));
    ASSERT_TRUE(loop->runUntil([&] { return screenRow(*headless, 0) == "go"; }, kelvo::test::liveWaitLimit));
    headless->send(std::string("é€"));
    ASSERT_TRUE(loop->runUntil([&] { return !ends.empty(); }, kelvo::test::liveWaitLimit));
    // The text is five bytes, c3 a9 for the first character and e2 82 ac for the second. head
    // takes four, so the ac is missing. The space after "go" comes from od.
    EXPECT_EQ(screenRow(*headless, 0), "go c3 a9 e2 82");
}

TEST_F(HeadlessTerminalTest, SentInputSubmitsTheArmedCommandLine)
{
    // A shell that marks only the prompt and the start of input.
    auto headless = make();
    // Echo is off and the shell prints nothing after the input mark, so the change to submitted
    // can come only from what the test sends. head ends after the three bytes of "ls" and the
    // carriage return.
    ASSERT_TRUE(headless->process->startProcess("/bin/sh", {"-c", "stty raw -echo; printf '\\033]133;A\\007$ \\033]133;B\\007'; head -c 3 >/dev/null"}));
    auto& buffer = headless->terminal->displayBuffer();
    ASSERT_TRUE(loop->runUntil([&] { return buffer.semanticInput == SemanticInputState::armed; }, kelvo::test::liveWaitLimit));
    headless->send(std::string("ls\r"));
    ASSERT_TRUE(loop->runUntil([&] { return !ends.empty(); }, kelvo::test::liveWaitLimit));
    EXPECT_EQ(buffer.semanticInput, SemanticInputState::submitted);
}

TEST_F(HeadlessTerminalTest, QueriesAreAnsweredThroughTheEngine)
{
    // A status-string request (DECRQSS for SGR); the program reads the reply up to its ST.
    auto file = testing::TempDir() + "/kelvo-headless-reply-" + std::to_string(::getpid());
    std::filesystem::remove(file);
    auto headless = make();
    // read stops at the backslash that ends the ST and drops it, so the file holds the reply up to
    // the ESC before it. Raw mode is needed because the reply has no newline to release it.
    ASSERT_TRUE(headless->process->startProcess("/bin/bash",
        {"--norc", "-c", "stty raw -echo; printf '\\033P$qm\\033\\\\'; IFS= read -r -d '\\' reply; printf '%s' \"$reply\" > " + file}));
    ASSERT_TRUE(loop->runUntil([&] { return !ends.empty(); }, kelvo::test::liveWaitLimit));
    std::ifstream in(file);
    std::string reply((std::istreambuf_iterator<char>(in)), {});
    // Only the start is compared, which shows a valid answer to the request; the attributes that
    // follow are left open.
    EXPECT_EQ(reply.substr(0, 5), "\033P1$r") << reply;
    std::filesystem::remove(file);
}

} // namespace

TEST_F(HeadlessTerminalTest, SynchronizedOutputEndsWhenTheProgramDiesInsideIt)
{
    auto headless = make();
    ASSERT_TRUE(headless->process->startProcess("/bin/sh", {"-c", "printf '\\033[?2026h'; exit 0"}));
    // The first wait proves that the mode is still on after the end was reported. The program
    // never prints the sequence that turns it off, so the second wait passes only if the terminal
    // side ends it.
    ASSERT_TRUE(loop->runUntil([&] { return !ends.empty() && headless->terminal->synchronizedOutputActive; }, kelvo::test::liveWaitLimit));
    EXPECT_TRUE(loop->runUntil([&] { return !headless->terminal->synchronizedOutputActive; }, kelvo::test::liveWaitLimit));
}
