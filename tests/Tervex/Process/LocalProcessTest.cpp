#include "peers/TestLimits.h"

#include <Tervex/Process/LocalProcess.h>
#include <Tervex/Process/LocalProcessChannel.h>
#include <Tervex/Process/PseudoTerminalHelpers.h>
#include <Tervex/Support/RunLoop.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace tervex;
using namespace std::chrono_literals;

namespace {

struct RecordingDelegate : LocalProcessDelegate {
    std::string output;
    int calls = 0;
    std::vector<std::optional<std::int32_t>> exits;
    winsize windowSize{24, 80, 0, 0};
    std::chrono::milliseconds busyPerCall{0};

    void processTerminated(LocalProcess&, std::optional<std::int32_t> exitCode) override { exits.push_back(exitCode); }
    void dataReceived(std::span<const std::uint8_t> slice) override
    {
        ++calls;
        output.append(slice.begin(), slice.end());
        // Stands for a delegate whose work takes this long.
        auto until = std::chrono::steady_clock::now() + busyPerCall;
        while (std::chrono::steady_clock::now() < until) { }
    }
    winsize getWindowSize() override { return windowSize; }
};

// Runs `onQuery` once, as the program's output first holds its query, a 'Q'.
struct QueryAnsweringDelegate : RecordingDelegate {
    std::function<void()> onQuery;
    void dataReceived(std::span<const std::uint8_t> slice) override
    {
        RecordingDelegate::dataReceived(slice);
        if (onQuery && output.find('Q') != std::string::npos)
            std::exchange(onQuery, nullptr)();
    }
};

bool processGone(pid_t pid)
{
    // A zombie still has its /proc entry; a reaped child has none.
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

// The state letter of /proc/PID/stat ('T' when stopped), or 0 when there is none.
char stateOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : 0;
}

std::string textWithoutCarriageReturns(std::string text)
{
    std::erase(text, '\r');
    return text;
}

// A fifo a test's program waits on, gone with the test.
class WaitingFifo {
public:
    explicit WaitingFifo(const std::string& name)
        : path_(testing::TempDir() + "/" + name + "-" + std::to_string(::getpid()))
    {
        std::filesystem::remove(path_);
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    }
    ~WaitingFifo() { std::filesystem::remove(path_); }
    bool made() const { return made_; }
    const std::string& path() const { return path_; }
    // Lets the program waiting to read it go on, once it has come to read it.
    bool release() const
    {
        const int fd = ::open(path_.c_str(), O_WRONLY);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, "\n", 1) == 1;
        ::close(fd);
        return written;
    }

private:
    std::string path_;
    bool made_ = false;
};

class LocalProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        loop = std::make_shared<RunLoop>();
        DispatchQueue::setMain(loop);
    }
    void TearDown() override { DispatchQueue::setMain(nullptr); }

    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kelvo::test::liveWaitLimit)
    {
        return loop->runUntil(condition, timeout);
    }

    // Answers the first query of the program that `answering` watches with `reply`, and waits
    // until the answer was made and the program's output is `output`.
    bool answerFirstQuery(LocalProcess& process, QueryAnsweringDelegate& answering, std::string reply, const std::string& output)
    {
        answering.onQuery = [&process, reply] { process.sendReply({reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()}); };
        return waitFor([&] { return answering.output == output && !answering.onQuery; });
    }

    // Waits without running the main loop.
    static bool waitOutsideLoop(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kelvo::test::liveWaitLimit)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::shared_ptr<RunLoop> loop;
    RecordingDelegate delegate;
};

struct ExitCase {
    const char* name;
    std::string executable;
    std::vector<std::string> args;
    std::int32_t rawStatus;
};

class LocalProcessExitTable : public LocalProcessTest, public testing::WithParamInterface<ExitCase> { };

TEST_P(LocalProcessExitTable, ReportsTheRawWaitStatus)
{
    LocalProcess process(&delegate);
    // No check of running() here: these children may be gone before the call returns.
    ASSERT_TRUE(process.startProcess(GetParam().executable, GetParam().args));
    ASSERT_TRUE(waitFor([&] { return !delegate.exits.empty(); }));
    EXPECT_EQ(delegate.exits, std::vector<std::optional<std::int32_t>>{GetParam().rawStatus});
    EXPECT_FALSE(process.running());
    EXPECT_TRUE(processGone(process.shellPid()));
}

INSTANTIATE_TEST_SUITE_P(LocalProcess, LocalProcessExitTable,
    testing::Values(
        ExitCase{"ExitZero", "/bin/sh", {"-c", "exit 0"}, 0},
        ExitCase{"ExitOne", "/bin/sh", {"-c", "exit 1"}, 256},
        ExitCase{"KilledByTerm", "/bin/sh", {"-c", "kill -TERM $$"}, 15},
        ExitCase{"CannotExecute", "/nonexistent/kelvo", {}, 32512}),
    [](const testing::TestParamInfo<ExitCase>& param) { return std::string(param.param.name); });

TEST_F(LocalProcessTest, DeliversOutputBeforeTheExit)
{
    LocalProcess process(&delegate);
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "printf hello"}));
    ASSERT_TRUE(waitFor([&] { return !delegate.exits.empty(); }));
    EXPECT_EQ(delegate.output, "hello");
    EXPECT_EQ(delegate.calls, 1);
}

TEST_F(LocalProcessTest, ExecNameIsArgumentZero)
{
    LocalProcess process(&delegate);
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "tr '\\0' ' ' < /proc/$$/cmdline", "one"}, std::nullopt, "kelvo-sh"));
    ASSERT_TRUE(waitFor([&] { return !delegate.exits.empty(); }));
    EXPECT_EQ(delegate.output, "kelvo-sh -c tr '\\0' ' ' < /proc/$$/cmdline one ");
}

TEST_F(LocalProcessTest, ChildGetsTheDelegatesWindowSize)
{
    delegate.windowSize = winsize{40, 120, 960, 640};
    LocalProcess process(&delegate);
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "stty size"}));
    ASSERT_TRUE(waitFor([&] { return !delegate.exits.empty(); }));
    EXPECT_EQ(textWithoutCarriageReturns(delegate.output), "40 120\n");
}

TEST_F(LocalProcessTest, WithoutDelegateTheWindowSizeIsZero)
{
    auto file = testing::TempDir() + "/kelvo-size-" + std::to_string(::getpid());
    std::filesystem::remove(file);
    LocalProcess process(nullptr);
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "stty size > " + file + ".tmp; mv " + file + ".tmp " + file}));
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(file); }));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "0 0\n");
    std::filesystem::remove(file);
}

TEST_F(LocalProcessTest, DefaultEnvironmentHoldsOnlyTheEngineList)
{
    ::setenv("KELVO_TEST_SECRET", "1", 1);
    ::setenv("USER", "kelvo-user", 1);
    LocalProcess process(&delegate);
    ASSERT_TRUE(process.startProcess("/usr/bin/env", {}));
    ASSERT_TRUE(waitFor([&] { return !delegate.exits.empty(); }));
    ::unsetenv("KELVO_TEST_SECRET");

    std::istringstream lines(textWithoutCarriageReturns(delegate.output));
    std::vector<std::string> env;
    for (std::string line; std::getline(lines, line);)
        env.push_back(line);
    ASSERT_GE(env.size(), 4u);
    EXPECT_EQ(env[0], "TERM=xterm-256color");
    EXPECT_EQ(env[1], "COLORTERM=truecolor");
    EXPECT_TRUE(env[2] == "LANG=en_US.UTF-8" || env[2] == "LANG=C.UTF-8") << env[2];
    for (std::size_t i = 3; i < env.size(); ++i) {
        auto name = env[i].substr(0, env[i].find('='));
        EXPECT_TRUE(name == "LOGNAME" || name == "USER" || name == "DISPLAY" || name == "LC_TYPE" || name == "HOME") << env[i];
    }
    EXPECT_NE(std::find(env.begin(), env.end(), "USER=kelvo-user"), env.end());
}

TEST_F(LocalProcessTest, SecondStartWhileRunningIsIgnored)
{
    LocalProcess process(&delegate);
    ASSERT_TRUE(process.startProcess("/bin/cat"));
    auto pid = process.shellPid();
    EXPECT_TRUE(process.startProcess("/bin/sh", {"-c", "exit 3"}));
    EXPECT_EQ(process.shellPid(), pid);
    process.terminate();
}

TEST_F(LocalProcessTest, InputReachesTheChildInOrder)
{
    LocalProcess process(&delegate);
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "stty raw -echo; printf go; exec cat"}));
    ASSERT_TRUE(waitFor([&] { return delegate.output == "go"; }));
    delegate.output.clear();

    std::string expected;
    for (int i = 0; i < 300; ++i) {
        std::string line = std::to_string(i) + std::string(90, 'x') + "\n";
        process.send(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
        expected += line;
    }
    ASSERT_TRUE(waitFor([&] { return textWithoutCarriageReturns(delegate.output).size() >= expected.size(); }));
    EXPECT_EQ(textWithoutCarriageReturns(delegate.output), expected);
    ASSERT_TRUE(waitFor([&] { return process.total() == std::int64_t(expected.size()); }));
    EXPECT_EQ(process.sendCount(), 300);
    process.terminate();
}

TEST_F(LocalProcessTest, LargeInputIsWrittenWholeWithoutBlocking)
{
    // Far more than the terminal holds at once: the writer must wait for room, not drop or block.
    LocalProcess process(&delegate);
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "stty raw -echo; printf go; kill -STOP $$; head -c 8388608 | wc -c"}));
    ASSERT_TRUE(waitFor([&] { return delegate.output == "go" && stateOf(process.shellPid()) == 'T'; }));
    // The stopped shell reads nothing: a send that waited for room would not return.
    std::vector<std::uint8_t> paste(8 << 20, 'p');
    process.send(paste);
    EXPECT_LT(process.total(), std::int64_t(paste.size()));
    ::kill(process.shellPid(), SIGCONT);
    ASSERT_TRUE(waitFor([&] { return process.total() == std::int64_t(paste.size()); }));
    ASSERT_TRUE(waitFor([&] { return !delegate.exits.empty(); }));
    EXPECT_EQ(textWithoutCarriageReturns(delegate.output), "go" + std::to_string(paste.size()) + "\n");
}

// A child that reads nothing while its queries are answered: the replies held stay bounded,
// and neither they nor the ones the terminal took keep a typed Ctrl+C from it.
TEST_F(LocalProcessTest, RepliesToAChildThatReadsNothingStayBoundedAndCtrlCReachesIt)
{
    LocalProcess process(&delegate);
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "stty -icanon -echo; trap 'printf INT; exit 0' INT; printf go; while :; do sleep 1; done"}));
    ASSERT_TRUE(waitFor([&] { return delegate.output == "go"; }));
    const std::string reply = "\x1b[24;1R";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
    for (int i = 0; i < 60'000; ++i)
        process.sendReply(bytes);
    EXPECT_LE(process.queuedReplyBytes(), tervex::LocalProcessChannel::replyQueueLimit);
    const std::uint8_t interrupt = 3;
    process.send({&interrupt, 1});
    ASSERT_TRUE(waitFor([&] { return delegate.output == "goINT"; })) << delegate.output;
    ASSERT_TRUE(waitFor([&] { return !delegate.exits.empty(); }));
}

// A typed key goes before the replies still held for a child that does not read, and drops
// them; it comes after at most the few the terminal had already taken.
TEST_F(LocalProcessTest, ATypedKeyPassesAndDropsTheRepliesHeldForAChildThatDoesNotRead)
{
    LocalProcess process(&delegate);
    ASSERT_TRUE(process.startProcess("/bin/bash",
        {"-c", "stty raw -echo; printf go; kill -STOP $$; IFS= read -r -d k before; echo \"${#before}\""}));
    ASSERT_TRUE(waitFor([&] { return delegate.output == "go" && stateOf(process.shellPid()) == 'T'; }));
    const std::string reply = "\x1b[24;1R";
    for (int i = 0; i < 20'000; ++i)
        process.sendReply({reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()});
    // The terminal has taken some while the child does not read.
    ASSERT_TRUE(waitFor([&] { return process.total() > 0; }));
    const std::uint8_t key = 'k';
    process.send({&key, 1});
    // Only a reply already begun is still to go, whole.
    EXPECT_LE(process.queuedReplyBytes(), reply.size());
    ::kill(process.shellPid(), SIGCONT);
    ASSERT_TRUE(waitFor([&] { return !delegate.exits.empty(); }));
    const std::string output = textWithoutCarriageReturns(delegate.output);
    ASSERT_TRUE(output.starts_with("go") && output.ends_with("\n")) << output;
    const int repliesBefore = std::stoi(output.substr(2));
    EXPECT_LE(repliesBefore, tervex::LocalProcessChannel::replyWindow);
    EXPECT_EQ(repliesBefore % int(reply.size()), 0) << "the key landed inside a reply";
}

// A child in line mode that reads nothing: the count of its unread input leaves out a line not
// yet ended, so replies must not flow on while that count stays empty.
TEST_F(LocalProcessTest, RepliesToAChildInLineModeThatReadsNothingStayBounded)
{
    LocalProcess process(&delegate);
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "stty icanon -echo; printf go; sleep 1"}));
    ASSERT_TRUE(waitFor([&] { return delegate.output == "go"; }));
    const std::string reply = "\x1b[24;1R";
    for (int i = 0; i < 60'000; ++i)
        process.sendReply({reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()});
    ASSERT_TRUE(waitFor([&] { return !delegate.exits.empty(); }));
    EXPECT_LE(process.total(), tervex::LocalProcessChannel::replyWindow);
}

// A child that reads on while the user types gets its answer, after the key typed meanwhile.
TEST_F(LocalProcessTest, AReadingChildGetsTheReplyToAQueryAnsweredAfterAKey)
{
    LocalProcess process(&delegate);
    ASSERT_TRUE(process.startProcess("/bin/bash",
        {"-c", "stty raw -echo; printf Q; IFS= read -r -d R answer; printf '<%s>' \"$answer\""}));
    ASSERT_TRUE(waitFor([&] { return delegate.output == "Q"; }));
    const auto bytes = [](std::string_view text) { return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); };
    process.send(bytes("k"));
    process.sendReply(bytes("\x1b[24;1R"));
    ASSERT_TRUE(waitFor([&] { return !delegate.exits.empty(); })) << delegate.output;
    EXPECT_EQ(delegate.output, "Q<k\x1b[24;1>");
}

// Replies are for the program that asked: once another has the terminal's foreground, as the
// shell has after the program ended, a reply made late to the program's output goes nowhere.
TEST_F(LocalProcessTest, RepliesToAProgramThatLeftTheForegroundNeverReachTheNext)
{
    QueryAnsweringDelegate answering;
    const std::string reading = testing::TempDir() + "/kelvo-reading-" + std::to_string(::getpid());
    std::filesystem::remove(reading);
    LocalProcess process(&answering);
    // The shell sets its terminal again after the program's end, which may flush its input:
    // the mark says it is past that and about to read.
    ASSERT_TRUE(process.startProcess("/bin/bash", {"-c", "set -m; stty raw -echo; sh -c 'printf Q; exec sleep 100'; : >\"$0\"; printf P; IFS= read -r -d R answer; printf '<%s>' \"$answer\"", reading}));
    const std::string reply = "\x1b[24;1R";
    bool answered = false;
    answering.onQuery = [&] {
        // The program ends and the shell takes the foreground back before the reply is made.
        ::kill(-::tcgetpgrp(process.childfd()), SIGKILL);
        const auto limit = std::chrono::steady_clock::now() + kelvo::test::liveWaitLimit;
        while (!std::filesystem::exists(reading) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);
        process.sendReply({reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()});
        answered = true;
    };
    ASSERT_TRUE(waitFor([&] { return answered && answering.output.ends_with("P") && process.queuedReplyBytes() == 0; }))
        << answering.output;
    const std::string typed = "kR";
    process.send({reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()});
    ASSERT_TRUE(waitFor([&] { return !answering.exits.empty(); })) << answering.output;
    EXPECT_TRUE(answering.output.ends_with("P<k>")) << answering.output;
    std::filesystem::remove(reading);
}

// A program in line mode that reads nothing asks, and ends; the shell then reads what is typed
// next, in line mode or raw as a line editor does. What it reads is what was typed, nothing of
// a reply: a program in line mode cannot read one before the user ends a line, and the terminal
// would keep it for whoever reads next.
struct NextReaderCase {
    const char* name;
    const char* mode; // how the shell sets its terminal before it prints P and reads
    const char* read;
    const char* typed;
};

class NextReaderTable : public LocalProcessTest, public testing::WithParamInterface<NextReaderCase> { };

TEST_P(NextReaderTable, RepliesMadeForAProgramInLineModeAreNotPartOfWhatTheShellReadsNext)
{
    QueryAnsweringDelegate answering;
    const WaitingFifo go("kelvo-line-go");
    ASSERT_TRUE(go.made());
    LocalProcess process(&answering);
    // The program asks and waits on the fifo, never reading the terminal.
    ASSERT_TRUE(process.startProcess("/bin/bash",
        {"-c", std::string("set -m; stty icanon -echo; sh -c 'printf Q; read x <\"$0\"' \"$0\"; ") + GetParam().mode + "; printf P; " + GetParam().read
                + "; printf '<%s>' \"$line\"",
            go.path()}));
    ASSERT_TRUE(answerFirstQuery(process, answering, "\x1bP1!~dc04\x1b\\", "Q")) << answering.output;
    // Turns of the channel, in which a reply it would write goes out.
    waitFor([] { return false; }, 100ms);
    ASSERT_TRUE(go.release());
    ASSERT_TRUE(waitFor([&] { return answering.output == "QP"; })) << answering.output;
    const std::string typed = GetParam().typed;
    process.send({reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()});
    ASSERT_TRUE(waitFor([&] { return !answering.exits.empty(); })) << answering.output;
    EXPECT_EQ(textWithoutCarriageReturns(answering.output), "QP<k>");
}

INSTANTIATE_TEST_SUITE_P(LocalProcessTest, NextReaderTable,
    testing::Values(NextReaderCase{"InLineMode", ":", "IFS= read -r line", "k\n"},
        NextReaderCase{"Raw", "stty raw -echo", "IFS= read -r -d R line", "kR"}),
    [](const testing::TestParamInfo<NextReaderCase>& test) { return std::string(test.param.name); });

// A program that asks in line mode and reads its answer once it has left it, as one may that
// sets its terminal only after it asked, gets the answer.
TEST_F(LocalProcessTest, AProgramThatAskedInLineModeGetsItsReplyOnceItLeavesIt)
{
    QueryAnsweringDelegate answering;
    const WaitingFifo go("kelvo-leave-line");
    ASSERT_TRUE(go.made());
    LocalProcess process(&answering);
    ASSERT_TRUE(process.startProcess("/bin/bash",
        {"-c", "stty icanon -echo; printf Q; read x <\"$0\"; stty raw -echo; IFS= read -r -d R answer; printf '<%s>' \"$answer\"", go.path()}));
    ASSERT_TRUE(answerFirstQuery(process, answering, "\x1b[24;1R", "Q")) << answering.output;
    ASSERT_TRUE(go.release());
    ASSERT_TRUE(waitFor([&] { return !answering.exits.empty(); })) << answering.output;
    EXPECT_EQ(answering.output, "Q<\x1b[24;1>");
}

// Keys written right after a Ctrl+C wait for the program's answer to it, but a program that
// ignores the signal and prints nothing still gets them.
TEST_F(LocalProcessTest, KeysTypedAfterAnIgnoredCtrlCStillArrive)
{
    LocalProcess process(&delegate);
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "trap '' INT; stty -echo; printf go; IFS= read -r line; printf '<%s>' \"$line\""}));
    ASSERT_TRUE(waitFor([&] { return delegate.output == "go"; })) << delegate.output;
    const std::string typed = "\x03k\n";
    for (const char key : typed)
        process.send({reinterpret_cast<const std::uint8_t*>(&key), 1});
    ASSERT_TRUE(waitFor([&] { return !delegate.exits.empty(); })) << delegate.output;
    EXPECT_EQ(textWithoutCarriageReturns(delegate.output), "go<k>");
}

TEST_F(LocalProcessTest, DebugOutputNumbersSendsAndCountsReads)
{
    LocalProcess process(&delegate);
    process.setDebugIO(true);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "read x; printf 12345"}));
    // The empty write goes first: after the line the child may end before a later write.
    process.send({});
    process.send(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("\n"), 1));
    ASSERT_TRUE(waitFor([&] { return !delegate.exits.empty() && process.total() == 1; }));
    auto printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("[SEND-0] Queuing data to client: [] \n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("[SEND-1] Queuing data to client: [10] \n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("[SEND-1] completed bytes=1\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find(" received from host total=" + std::to_string(process.totalRead()) + "\n"), std::string::npos) << printed;
    EXPECT_EQ(process.sendCount(), 2);
}

TEST_F(LocalProcessTest, SendWithoutChildIsDropped)
{
    LocalProcess process(&delegate);
    process.send(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("x"), 1));
    EXPECT_EQ(process.sendCount(), 0);
}

TEST_F(LocalProcessTest, TerminateBeforeStartChangesNothing)
{
    LocalProcess process(&delegate);
    process.terminate();
    EXPECT_FALSE(process.running());
    EXPECT_EQ(process.childfd(), -1);
    EXPECT_EQ(process.shellPid(), 0);
}

TEST_F(LocalProcessTest, TerminateStopsAnInteractiveShellAndReapsIt)
{
    // An interactive bash ignores SIGTERM; the hang-up of its terminal ends it.
    LocalProcess process(&delegate);
    ASSERT_TRUE(process.startProcess("/bin/bash", {"--norc", "--noprofile", "-i"}, std::vector<std::string>{"TERM=dumb", "PS1=ready> "}));
    ASSERT_TRUE(waitFor([&] { return delegate.output.find("ready> ") != std::string::npos; }));
    auto pid = process.shellPid();
    process.terminate();
    EXPECT_FALSE(process.running());
    EXPECT_EQ(process.childfd(), -1);
    ASSERT_TRUE(waitFor([&] { return processGone(pid); }));
    loop->runPending();
    EXPECT_TRUE(delegate.exits.empty());
}

TEST_F(LocalProcessTest, TerminateKillsAChildThatIgnoresItsSignals)
{
    LocalProcess process(&delegate);
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "trap '' TERM HUP; echo armed; while :; do read x; done"}));
    ASSERT_TRUE(waitFor([&] { return delegate.output.find("armed") != std::string::npos; }));
    auto pid = process.shellPid();
    process.terminate();
    ASSERT_TRUE(waitFor([&] { return processGone(pid); }, std::chrono::milliseconds(LocalProcess::terminateGraceMs) + kelvo::test::liveWaitLimit));
    EXPECT_TRUE(delegate.exits.empty());
}

TEST_F(LocalProcessTest, ReleasingTheOwnerHangsUpAndReapsTheChild)
{
    pid_t pid;
    {
        LocalProcess process(&delegate);
        ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "echo up; while :; do read x; done"}));
        ASSERT_TRUE(waitFor([&] { return delegate.output.find("up") != std::string::npos; }));
        pid = process.shellPid();
    }
    ASSERT_TRUE(waitFor([&] { return processGone(pid); }));
    loop->runPending();
    EXPECT_TRUE(delegate.exits.empty());
}

TEST_F(LocalProcessTest, ChildInheritsNoDescriptorOfTheApplication)
{
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0);
    RecordingDelegate other;
    LocalProcess neighbour(&other);
    ASSERT_TRUE(neighbour.startProcess("/bin/cat"));

    LocalProcess process(&delegate);
    // No pipeline: the shell would hold the pipe's ends for a moment while ls looks; the
    // trailing ":" keeps the shell from exec'ing ls, whose own directory handle would show.
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "ls -m /proc/$$/fd; :"}));
    ASSERT_TRUE(waitFor([&] { return !delegate.exits.empty(); }));
    EXPECT_EQ(delegate.output, "0, 1, 2\r\n");
    neighbour.terminate();
    ::close(leaked[0]);
    ::close(leaked[1]);
}

TEST_F(LocalProcessTest, EndOfOutputStopsRunningButTheExitStillComes)
{
    const WaitingFifo fifo("kelvo-fifo");
    ASSERT_TRUE(fifo.made());
    LocalProcess process(&delegate);
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "exec 0<&- 1>&- 2>&-; read x < " + fifo.path() + "; exit 4"}));
    ASSERT_TRUE(waitFor([&] { return !process.running(); }));
    EXPECT_EQ(process.childfd(), -1);
    EXPECT_TRUE(delegate.exits.empty());

    ASSERT_TRUE(fifo.release());
    ASSERT_TRUE(waitFor([&] { return !delegate.exits.empty(); }));
    EXPECT_EQ(delegate.exits[0], 4 << 8);
}

TEST_F(LocalProcessTest, RestartAfterExitRunsANewChild)
{
    LocalProcess process(&delegate);
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "printf one"}));
    ASSERT_TRUE(waitFor([&] { return delegate.exits.size() == 1; }));
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "printf two; exit 2"}));
    ASSERT_TRUE(waitFor([&] { return delegate.exits.size() == 2; }));
    EXPECT_EQ(delegate.output, "onetwo");
    EXPECT_EQ(delegate.exits[1], 2 << 8);
}

TEST_F(LocalProcessTest, ReadingPausesWhileDeliveryLags)
{
    // 16 MiB from the child; nothing is delivered until the loop runs, so reading must pause
    // near 4 MiB and leave the child blocked on a full terminal.
    LocalProcess process(&delegate);
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "stty raw -echo; head -c 16777216 /dev/zero; printf end"}));
    auto fd = process.childfd();
    ASSERT_TRUE(waitOutsideLoop([&] { return PseudoTerminalHelpers::availableBytes(fd).size >= 1024; }));
    EXPECT_TRUE(process.running());
    EXPECT_TRUE(delegate.exits.empty());
    EXPECT_EQ(delegate.calls, 0);

    ASSERT_TRUE(waitFor([&] { return !delegate.exits.empty() && delegate.output.size() >= 16777216 + 3; }));
    EXPECT_EQ(delegate.output.size(), 16777216u + 3);
    EXPECT_EQ(delegate.output.substr(delegate.output.size() - 3), "end");
}

TEST_F(LocalProcessTest, AFloodReachesASlowDelegateWholeAndInOrder)
{
    // The child writes faster than the delegate takes it: the reader gathers reads into
    // chunks, pauses at the high-water mark and resumes, again and again.
    constexpr int lines = 2000000;
    delegate.busyPerCall = 2ms;
    LocalProcess process(&delegate);
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "stty raw -echo; seq 1 " + std::to_string(lines)}));
    ASSERT_TRUE(waitFor([&] { return !delegate.exits.empty(); }));
    std::string expected;
    for (int line = 1; line <= lines; ++line)
        expected += std::to_string(line) + "\n";
    ASSERT_EQ(delegate.output.size(), expected.size());
    EXPECT_TRUE(delegate.output == expected) << "first difference at byte "
                                             << std::ranges::mismatch(delegate.output, expected).in1 - delegate.output.begin();
}

TEST_F(LocalProcessTest, SlowDelegateEndsThePassAfterOneChunk)
{
    delegate.busyPerCall = 10ms;
    LocalProcess process(&delegate);
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "stty raw -echo; head -c 200000 /dev/zero"}));
    // Every chunk and the exit queue up without running the loop.
    pid_t pid = process.shellPid();
    ASSERT_TRUE(waitOutsideLoop([&] { return processGone(pid); }));
    // Each block the loop runs delivers at most one chunk, the exit's block included.
    int most = 0;
    for (int before = 0; delegate.exits.empty(); before = delegate.calls) {
        ASSERT_TRUE(waitFor([&] { return delegate.calls > before || !delegate.exits.empty(); }));
        most = std::max(most, delegate.calls - before);
    }
    EXPECT_EQ(most, 1);
    EXPECT_EQ(delegate.output.size(), 200000u);
    EXPECT_GT(delegate.calls, 3);
}

TEST_F(LocalProcessTest, LoggingWritesOneFilePerChunk)
{
    auto dir = testing::TempDir() + "/kelvo-log-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    LocalProcess process(&delegate);
    process.setHostLogging(dir);
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "printf abc; read x; printf def"}));
    ASSERT_TRUE(waitFor([&] { return delegate.output == "abc"; }));
    process.send(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("\n"), 1));
    ASSERT_TRUE(waitFor([&] { return !delegate.exits.empty(); }));

    std::string logged;
    for (std::int64_t i = 0; i < process.logFileCounter(); ++i) {
        auto path = dir + "/log-" + std::to_string(i);
        EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::ifstream in(path);
        logged.append(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(logged, delegate.output);
    EXPECT_GE(process.logFileCounter(), 2);
    std::filesystem::remove_all(dir);
}

TEST_F(LocalProcessTest, LoggingIntoAMissingFolderStillDelivers)
{
    LocalProcess process(&delegate);
    process.setHostLogging("/nonexistent/kelvo-logs");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "printf abc"}));
    ASSERT_TRUE(waitFor([&] { return !delegate.exits.empty(); }));
    auto printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(delegate.output, "abc");
    EXPECT_EQ(process.logFileCounter(), 0);
    EXPECT_NE(printed.find("Got error while logging data dump to /nonexistent/kelvo-logs/log-0: No such file or directory\n"), std::string::npos) << printed;
}

TEST_F(LocalProcessTest, OtherQueueGetsEachChunkSynchronously)
{
    auto queue = std::make_shared<RunLoop>();
    LocalProcess process(&delegate, queue);
    ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "printf one; read x; printf two"}));
    ASSERT_TRUE(queue->runUntil([&] { return delegate.output == "one"; }, kelvo::test::liveWaitLimit));
    process.send(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("\n"), 1));
    ASSERT_TRUE(queue->runUntil([&] { return !delegate.exits.empty(); }, kelvo::test::liveWaitLimit));
    EXPECT_EQ(textWithoutCarriageReturns(delegate.output), "one\ntwo");
}

TEST_F(LocalProcessTest, ReleasingTheOwnerReleasesABlockedDelivery)
{
    // The delivery queue never runs: the reader waits in a synchronous delivery until the
    // owner goes away, and the child is still reaped.
    auto queue = std::make_shared<RunLoop>();
    pid_t pid;
    {
        LocalProcess process(&delegate, queue);
        ASSERT_TRUE(process.startProcess("/bin/sh", {"-c", "printf x; while :; do read y; done"}));
        pid = process.shellPid();
        ASSERT_TRUE(waitOutsideLoop([&] { return PseudoTerminalHelpers::availableBytes(process.childfd()).size == 0; }));
    }
    ASSERT_TRUE(waitOutsideLoop([&] { return processGone(pid); }));
    queue->runPending();
    EXPECT_EQ(delegate.calls, 0);
}

} // namespace
