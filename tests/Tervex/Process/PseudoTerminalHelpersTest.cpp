/*
 * Starts real programs on pseudo-terminals and checks what they print, how they exit and what they
 * inherit. Tests that start a program hand the child to readToEnd, which drains and closes the
 * master and reaps the process, so the child's descriptor and pid are spent after that call. The
 * expectations rest on /proc and on small system programs such as sh, env and grep.
 */
#include "peers/TestLimits.h"

#include <Tervex/Process/PseudoTerminalHelpers.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using tervex::PseudoTerminalHelpers;

namespace {

struct Finished {
    std::string output;
    // The raw status from waitpid, not an exit code; it stays -1 if waitpid fails.
    int status = -1;
};

// Reads the master until the child's side is closed, then reaps the child.
Finished readToEnd(const PseudoTerminalHelpers::Child& child, const std::string& input = {})
{
    Finished result;
    if (!input.empty()) {
        EXPECT_EQ(::write(child.masterFd, input.data(), input.size()), ssize_t(input.size()));
    }
    auto deadline = std::chrono::steady_clock::now() + kelvo::test::liveWaitLimit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd fd{child.masterFd, POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0)
            continue;
        ssize_t n = ::read(child.masterFd, buffer, sizeof buffer);
        // On Linux a master whose other side is fully closed fails with EIO instead of giving 0,
        // so an error counts as the end of output too.
        if (n <= 0)
            break;
        result.output.append(buffer, std::size_t(n));
    }
    ::close(child.masterFd);
    ::waitpid(child.pid, &result.status, 0);
    return result;
}

winsize size(unsigned short rows, unsigned short cols) { return winsize{rows, cols, 0, 0}; }

std::string strip(std::string text)
{
    std::erase(text, '\r');
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

struct ForkCase {
    const char* name;
    std::string path;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::optional<std::string> directory;
    winsize windowSize;
    std::string expectedOutput;
    // A raw wait status, which holds an exit code in its second byte: exit 1 reads as 1 * 256 =
    // 256, and 127 for a missing program as 127 * 256 = 32512.
    int expectedStatus;
};

class ForkTable : public testing::TestWithParam<ForkCase> { };

TEST_P(ForkTable, RunsTheChildAsGiven)
{
    const auto& c = GetParam();
    auto windowSize = c.windowSize;
    auto child = PseudoTerminalHelpers::fork(c.path, c.args, c.env, c.directory, windowSize);
    ASSERT_TRUE(child);
    EXPECT_GT(child->pid, 0);
    EXPECT_GE(child->masterFd, 0);
    auto finished = readToEnd(*child);
    EXPECT_EQ(strip(finished.output), c.expectedOutput);
    EXPECT_EQ(finished.status, c.expectedStatus);
}

std::string currentDirectory()
{
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

// NulCutsAText gives explicit lengths so that the zero byte and the text after it reach the call:
// 17 is 9 for the echo command, 1 for the zero byte and 7 for ignored. Both texts must end at the
// zero byte.
INSTANTIATE_TEST_SUITE_P(PseudoTerminalHelpers, ForkTable,
    testing::Values(
        ForkCase{"WindowSize", "/bin/sh", {"sh", "-c", "stty size"}, {}, {}, size(33, 101), "33 101", 0},
        ForkCase{"ZeroWindowSize", "/bin/sh", {"sh", "-c", "stty size"}, {}, {}, size(0, 0), "0 0", 0},
        ForkCase{"EmptyEnvironment", "/usr/bin/env", {"env"}, {}, {}, size(24, 80), "", 0},
        ForkCase{"EnvironmentAsGiven", "/bin/sh", {"sh", "-c", "echo \"$A|$B\""}, {"A=1", "B=two"}, {}, size(24, 80), "1|two", 0},
        ForkCase{"NulCutsAText", "/bin/sh", {"sh", "-c", std::string("echo \"$A\"\0ignored", 17)}, {std::string("A=x\0y", 5)}, {}, size(24, 80), "x", 0},
        ForkCase{"ArgumentZeroAsGiven", "/bin/sh", {"kelvo-zero", "-c", "echo $0"}, {}, {}, size(24, 80), "kelvo-zero", 0},
        ForkCase{"WorkingDirectory", "/bin/sh", {"sh", "-c", "pwd"}, {}, "/tmp", size(24, 80), "/tmp", 0},
        ForkCase{"MissingDirectoryKeepsInherited", "/bin/sh", {"sh", "-c", "pwd"}, {}, "/nonexistent/kelvo", size(24, 80), currentDirectory(), 0},
        ForkCase{"MissingExecutable", "/nonexistent/kelvo-program", {"x"}, {}, {}, size(24, 80), "", 32512},
        ForkCase{"ExitStatusIsRaw", "/bin/sh", {"sh", "-c", "exit 1"}, {}, {}, size(24, 80), "", 256}),
    [](const testing::TestParamInfo<ForkCase>& param) { return std::string(param.param.name); });

TEST(PseudoTerminalHelpers, EmptyArgumentVectorStillStarts)
{
    // With no argument 0 the program still runs; /bin/true ignores its arguments.
    winsize windowSize = size(24, 80);
    auto child = PseudoTerminalHelpers::fork("/bin/true", {}, {}, std::nullopt, windowSize);
    ASSERT_TRUE(child);
    EXPECT_EQ(readToEnd(*child).status, 0);
}

TEST(PseudoTerminalHelpers, ChildInheritsOnlyItsTerminal)
{
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0); // deliberately without close-on-exec
    winsize windowSize = size(24, 80);
    auto other = PseudoTerminalHelpers::fork("/bin/cat", {"cat"}, {}, std::nullopt, windowSize);
    ASSERT_TRUE(other);

    // A lone command that is not the script's last runs in a child while the shell holds
    // nothing more than what it was started with (a pipeline's ends would race the listing).
    auto child = PseudoTerminalHelpers::fork("/bin/sh", {"sh", "-c", "ls -1 /proc/$$/fd; true"}, {}, std::nullopt, windowSize);
    ASSERT_TRUE(child);
    // The shell expands $$ to its own process id, so the listing shows the shell's descriptors and
    // not those ls opens for itself.
    EXPECT_EQ(strip(readToEnd(*child).output), "0\n1\n2");

    ::close(leaked[0]);
    ::close(leaked[1]);
    ::kill(other->pid, SIGKILL);
    // cat would go on waiting for input, so it is killed first; readToEnd then meets the end of
    // output instead of running to its deadline.
    readToEnd(*other);
}

TEST(PseudoTerminalHelpers, ChildStartsWithDefaultSignalHandling)
{
    // An ignored signal and a blocked mask both survive exec, so without a reset by the start the
    // child would begin with them.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGINT, &ignore, &previous), 0);
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);

    winsize windowSize = size(24, 80);
    // Both settings are put back straight after this start, before the assertion, since a failing
    // ASSERT returns from the test and would leave them to later tests.
    auto child = PseudoTerminalHelpers::fork("/bin/grep", {"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, {}, std::nullopt, windowSize);

    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGINT, &previous, nullptr);
    ASSERT_TRUE(child);
    // Each mask has one bit per signal, signal n at bit n - 1: an inherited ignore of SIGINT,
    // signal 2, would show as a final 2 in SigIgn.
    EXPECT_EQ(strip(readToEnd(*child).output), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000");
}

long minorFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

TEST(PseudoTerminalHelpers, StartingAChildCopiesNoPageOfThisProgram)
{
    // 64 MiB of written memory in small pages: a start that copied them on write would cost a
    // fault for every page written afterwards.
    constexpr std::size_t pageSize = 4096, pages = 16384;
    void* mapped = ::mmap(nullptr, pageSize * pages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    ::madvise(mapped, pageSize * pages, MADV_NOHUGEPAGE);
    auto* memory = static_cast<char*>(mapped);
    // Touches each page before the count starts, so that first-use faults are not mistaken for
    // copies.
    std::memset(memory, 1, pageSize * pages);

    winsize windowSize = size(24, 80);
    const long before = minorFaults();
    auto child = PseudoTerminalHelpers::fork("/bin/true", {"true"}, {}, std::nullopt, windowSize);
    ASSERT_TRUE(child);
    for (std::size_t page = 0; page < pages; ++page)
        memory[page * pageSize] = 2;
    // Copies would cost about 16384 faults; the limit of 16384 / 8 = 2048 leaves room for the
    // faults of the start itself.
    EXPECT_LT(minorFaults() - before, long(pages / 8));
    EXPECT_EQ(readToEnd(*child).status, 0);
    ::munmap(mapped, pageSize * pages);
}

TEST(PseudoTerminalHelpers, SetWinSizeReachesTheChild)
{
    winsize windowSize = size(24, 80);
    // The child blocks in read until readToEnd sends a newline, so stty cannot run before the new
    // size is set.
    auto child = PseudoTerminalHelpers::fork("/bin/sh", {"sh", "-c", "read x; stty size"}, {}, std::nullopt, windowSize);
    ASSERT_TRUE(child);
    EXPECT_EQ(PseudoTerminalHelpers::setWinSize(child->masterFd, size(50, 132)), 0);
    auto output = strip(readToEnd(*child, "\n").output);
    // The terminal echoes the newline sent, so only the last line is compared. With no newline in
    // the text, npos + 1 wraps to 0 and the whole text is taken.
    EXPECT_EQ(output.substr(output.rfind('\n') + 1), "50 132");
}

TEST(PseudoTerminalHelpers, MasterIsNotInheritedByLaterPrograms)
{
    winsize windowSize = size(24, 80);
    auto child = PseudoTerminalHelpers::fork("/bin/cat", {"cat"}, {}, std::nullopt, windowSize);
    ASSERT_TRUE(child);
    EXPECT_EQ(::fcntl(child->masterFd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ::kill(child->pid, SIGKILL);
    readToEnd(*child);
}

// In a child forked from another thread (async-signal-safe calls only): answers whether a
// terminal descriptor other than 0 to 2 would survive an exec.
bool inheritsATerminal()
{
    for (int fd = 3; fd < 256; ++fd) {
        int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0 || (flags & FD_CLOEXEC))
            continue;
        // The path is built by hand because snprintf is not async-signal-safe; the prefix is 14
        // characters long, so the digits begin at index 14.
        char path[32] = "/proc/self/fd/";
        int at = 14;
        // Writes the digits without leading zeros: 12 skips the hundreds and gives 1 then 2, while
        // 105 gives 1, 0 and 5.
        for (int divisor = 100; divisor > 0; divisor /= 10)
            if (fd >= divisor || divisor == 1)
                path[at++] = char('0' + fd / divisor % 10);
        path[at] = 0;
        char target[64];
        ssize_t n = ::readlink(path, target, sizeof target);
        if ((n >= 9 && std::memcmp(target, "/dev/ptmx", 9) == 0) || (n >= 9 && std::memcmp(target, "/dev/pts/", 9) == 0))
            return true;
    }
    return false;
}

TEST(PseudoTerminalHelpers, ForkOnAnotherThreadInheritsNoTerminal)
{
    std::atomic<bool> stop{false};
    std::atomic<int> inherited{0};
    // Forks over and over while the main thread opens terminals, to catch a moment when a terminal
    // descriptor is open without close-on-exec. The children do not exec; they look at the flags
    // and leave through _exit, which skips exit handlers and stdio flushing.
    std::thread forker([&] {
        while (!stop) {
            pid_t pid = ::fork();
            if (pid == 0)
                ::_exit(inheritsATerminal() ? 1 : 0);
            int status = 0;
            ::waitpid(pid, &status, 0);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 1)
                ++inherited;
        }
    });
    winsize windowSize = size(24, 80);
    for (int i = 0; i < 200 && inherited == 0; ++i) {
        auto child = PseudoTerminalHelpers::fork("/bin/true", {"true"}, {}, std::nullopt, windowSize);
        ASSERT_TRUE(child);
        readToEnd(*child);
    }
    stop = true;
    forker.join();
    EXPECT_EQ(inherited, 0);
}

TEST(PseudoTerminalHelpers, CallsOnInvalidDescriptorsFail)
{
    EXPECT_EQ(PseudoTerminalHelpers::setWinSize(-1, size(24, 80)), -1);
    auto available = PseudoTerminalHelpers::availableBytes(-1);
    EXPECT_EQ(available.status, -1);
    EXPECT_EQ(available.size, 0);
}

TEST(PseudoTerminalHelpers, AvailableBytesCountsWaitingInput)
{
    int master, slave;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    auto idle = PseudoTerminalHelpers::availableBytes(master);
    EXPECT_EQ(idle.status, 0);
    EXPECT_EQ(idle.size, 0);

    ASSERT_EQ(::write(slave, "hello", 5), 5);
    int size = 0;
    // Input written to the slave may reach the master a little later, so this polls up to 1000
    // times for 10 ms, about 10 seconds at most.
    for (int i = 0; i < 1000 && size == 0; ++i) {
        pollfd fd{master, POLLIN, 0};
        ::poll(&fd, 1, 10);
        size = PseudoTerminalHelpers::availableBytes(master).size;
    }
    EXPECT_GE(size, 5); // the line discipline may have turned \n into \r\n, not here
    ::close(slave);
    ::close(master);
}

} // namespace
