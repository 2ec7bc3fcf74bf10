#include "peers/KelvoTestHostShell.h"
#include "peers/TestLimits.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <mutex>

namespace kelvo::test {
namespace {

// The test host blocks SIGINT and SIGTERM and ignores SIGPIPE before it starts shells; these
// tests start theirs the same way.
class TestHostShellSignalsTest : public testing::Test {
protected:
    void SetUp() override
    {
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask_), 0);
        previousPipe_ = ::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override
    {
        ::signal(SIGPIPE, previousPipe_);
        ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    }

    struct Step {
        std::string input;
        std::string until; // what the output holds once the input has done its work
    };

    // Runs `argv` on a terminal, types each step's input once the one before it has shown its
    // mark, and answers the output.
    std::string outputOf(const std::vector<std::string>& argv, const std::vector<Step>& steps)
    {
        std::mutex lock;
        std::condition_variable changed;
        std::string output;
        KelvoTestHostShell shell(argv, 24, 80, {});
        shell.subscribeFromStart(1, {.output = [&](const std::string& more) {
                                        std::lock_guard guard(lock);
                                        output += more;
                                        changed.notify_all(); }, .exited = [](int) {}});
        std::size_t from = 0;
        for (const Step& step : steps) {
            shell.write(step.input);
            std::unique_lock guard(lock);
            if (!changed.wait_for(guard, liveWaitLimit, [&] { return output.find(step.until, from) != std::string::npos; }))
                break;
            from = output.find(step.until, from) + step.until.size();
        }
        shell.unsubscribe(1);
        std::lock_guard guard(lock);
        return output;
    }

    sigset_t previousMask_{};
    sighandler_t previousPipe_ = SIG_DFL;
};

// Bash, unlike some shells, keeps the signal mask it was started with.
TEST_F(TestHostShellSignalsTest, ShellsStartWithNoSignalBlockedOrIgnored)
{
    const std::string output = outputOf({"/bin/bash", "-c", "grep -E '^Sig(Blk|Ign)' /proc/self/status; echo end"}, {{"", "end"}});
    EXPECT_NE(output.find("SigBlk:\t0000000000000000"), std::string::npos) << output;
    EXPECT_NE(output.find("SigIgn:\t0000000000000000"), std::string::npos) << output;
}

TEST_F(TestHostShellSignalsTest, CtrlCStopsWhatTheShellRunsAndAPipeEndsQuietly)
{
    // The marks are quoted apart so that the echo of the typed line does not show them; the
    // first shows once the program that Ctrl+C must stop holds the terminal.
    const std::string output = outputOf({"/bin/bash", "--norc", "--noprofile", "-i"},
        {{"bash -c 'echo run\"\"ning; exec sleep 100'\n", "running\r\n"}, {"\x03", "\n"},
            {"seq 100000 | head -n1; echo pip''ed-$?\n", "piped-"}});
    EXPECT_NE(output.find("piped-0"), std::string::npos) << output;
    EXPECT_EQ(output.find("rror"), std::string::npos) << output;
}

} // namespace
} // namespace kelvo::test
