#include "peers/TestLimits.h"

#include <Tervex/Process/LocalProcessChannel.h>
#include <Tervex/Process/PseudoTerminalHelpers.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

using namespace tervex;
using namespace std::chrono_literals;

namespace {

// What the channel's thread reports; shared with it, since it may report after the test ends.
struct Reports {
    std::mutex lock;
    std::condition_variable changed;
    std::weak_ptr<LocalProcessChannel> channel;
    std::size_t received = 0;
    int pausesAsked = 0;
    bool exited = false;
    std::string output;
};

// Handlers that hand each read to `chunk` and report the child's exit.
LocalProcessChannel::Handlers reportingHandlers(const std::shared_ptr<Reports>& reports,
    std::function<bool(std::span<const std::uint8_t>)> chunk)
{
    return {
        .chunk = std::move(chunk),
        .outputEnded = [] {},
        .exited = [reports](std::optional<int>) {
            std::lock_guard lock(reports->lock);
            reports->exited = true;
            reports->changed.notify_all(); },
        .written = [](std::int64_t, std::size_t, int) {},
    };
}

TEST(LocalProcessChannelTest, ResumeThatOvertakesItsPauseKeepsReading)
{
    constexpr std::size_t size = 300000;
    auto child = PseudoTerminalHelpers::fork("/bin/sh", {"sh", "-c", "stty raw -echo; head -c 300000 /dev/zero"}, {}, std::nullopt, winsize{24, 80, 0, 0});
    ASSERT_TRUE(child);

    auto reports = std::make_shared<Reports>();
    std::unique_lock guard(reports->lock);
    auto handlers = reportingHandlers(reports, [reports](std::span<const std::uint8_t> data) {
        std::lock_guard lock(reports->lock);
        reports->received += data.size();
        reports->changed.notify_all();
        if (reports->pausesAsked == 3)
            return true;
        ++reports->pausesAsked;
        // The consumer drains and resumes before this answer reaches the reader.
        if (auto channel = reports->channel.lock())
            channel->resume();
        return false;
    });
    auto channel = LocalProcessChannel::start(child->pid, child->masterFd, std::move(handlers));
    reports->channel = channel;

    EXPECT_TRUE(reports->changed.wait_for(guard, 10s, [&] { return reports->received == size && reports->exited; }))
        << reports->received << " bytes";
    EXPECT_EQ(reports->pausesAsked, 3);
    guard.unlock();
    channel->close();
}

// How the test's consumer answers the child's queries.
struct Answering {
    // The first read pauses reading: the rest waits in the terminal until the test resumes it.
    bool pauseFirst = false;
    // A reply answers the whole chunk its query came in, as a consumer that parses a chunk whole
    // tells it; otherwise the output up to its query.
    bool answersTheChunk = false;
    std::chrono::microseconds handOverInterval = LocalProcessChannel::defaultHandOverInterval;
};

// Answers every Q of the child's output as a terminal would, once its output has been read.
std::shared_ptr<LocalProcessChannel> startAnswering(const PseudoTerminalHelpers::Child& child, const std::shared_ptr<Reports>& reports, Answering answering)
{
    auto handlers = reportingHandlers(reports, [reports, answering, read = std::uint64_t(0)](std::span<const std::uint8_t> data) mutable {
        static constexpr std::string_view reply = "\x1b[24;1R";
        std::lock_guard lock(reports->lock);
        reports->output.append(data.begin(), data.end());
        reports->changed.notify_all();
        auto channel = reports->channel.lock();
        const std::uint64_t chunkEnd = read + data.size();
        for (const std::uint8_t byte : data) {
            ++read;
            if (channel && byte == 'Q')
                channel->writeReply(0, std::vector<std::uint8_t>(reply.begin(), reply.end()), answering.answersTheChunk ? chunkEnd : read);
        }
        return !answering.pauseFirst || ++reports->pausesAsked != 1;
    });
    auto channel = LocalProcessChannel::start(child.pid, child.masterFd, std::move(handlers), answering.handOverInterval);
    std::lock_guard lock(reports->lock);
    reports->channel = channel;
    return channel;
}

bool awaitFile(const std::filesystem::path& path)
{
    const auto limit = std::chrono::steady_clock::now() + kelvo::test::liveWaitLimit;
    while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    return std::filesystem::exists(path);
}

// Lets the program waiting to read the fifo go on; a program that never comes to read it fails
// the test instead of holding it.
void release(const std::string& fifo)
{
    const auto limit = std::chrono::steady_clock::now() + kelvo::test::liveWaitLimit;
    int fd = -1;
    while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(fd, 0) << "no program reads " << fifo;
    ASSERT_EQ(::write(fd, "\n", 1), 1);
    ::close(fd);
}

// Once the shell has printed its P and every reply made has gone or been dropped, the shell's
// read up to an R gets what the user types: the test's k.
void expectTheShellReadsOnlyTheKeys(LocalProcessChannel& channel, Reports& reports)
{
    std::unique_lock guard(reports.lock);
    ASSERT_TRUE(reports.changed.wait_for(guard, kelvo::test::liveWaitLimit, [&] { return reports.output.find('P') != std::string::npos; })) << reports.output;
    guard.unlock();
    const auto limit = std::chrono::steady_clock::now() + kelvo::test::liveWaitLimit;
    while (channel.queuedReplyBytes() > 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    channel.write(1, {'k', 'R'});
    guard.lock();
    ASSERT_TRUE(reports.changed.wait_for(guard, kelvo::test::liveWaitLimit, [&] { return reports.exited; })) << reports.output;
    EXPECT_TRUE(reports.output.ends_with("P<k>")) << reports.output.substr(reports.output.find('P'));
}

class LeftBehindFolder {
public:
    LeftBehindFolder()
        : path_(testing::TempDir() + "/kelvo-left-behind-" + std::to_string(::getpid()))
    {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~LeftBehindFolder() { std::filesystem::remove_all(path_); }
    std::string operator/(const char* name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A program that ends leaves output in the terminal that is read only once the shell has the
// foreground back. Replies to it run on from the program's own: they are the program's and never
// reach the shell.
TEST(LocalProcessChannelTest, RepliesToOutputAProgramLeftInTheTerminalNeverReachTheShell)
{
    const LeftBehindFolder folder;
    const std::string go = folder / "go";
    const std::string reading = folder / "reading";
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    // The program asks twice and reads its first answer; the shell then reads up to an R.
    auto child = PseudoTerminalHelpers::fork("/bin/bash",
        {"bash", "-c",
            "set -m; stty raw -echo; bash -c 'printf Q; IFS= read -r -d R a; read x <\"$0\"; printf Q' \"$0\"; : >\"$1\"; "
            "printf P; IFS= read -r -d R answer; printf '<%s>' \"$answer\"",
            go, reading},
        {}, std::nullopt, winsize{24, 80, 0, 0});
    ASSERT_TRUE(child);

    auto reports = std::make_shared<Reports>();
    auto channel = startAnswering(*child, reports, {.pauseFirst = true});
    // The first answer reaches the program, which then prints its second query and ends.
    release(go);
    ASSERT_TRUE(awaitFile(reading));
    channel->resume();
    expectTheShellReadsOnlyTheKeys(*channel, *reports);
    channel->close();
}

// A program floods queries, none of them read yet, and ends or stops; its output waits in the
// terminal until the shell has the foreground back. However the reads of it fall, no reply to it
// reaches the shell.
class LeftBehindFloodTable : public testing::TestWithParam<const char*> { };

TEST_P(LeftBehindFloodTable, RepliesToAFloodAProgramLeftInTheTerminalNeverReachTheShell)
{
    const LeftBehindFolder folder;
    const std::string go = folder / "go";
    const std::string reading = folder / "reading";
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    // The flood fits in the terminal's buffers, so the program never waits for them to be read.
    const std::string program = std::string("printf x; read x <\"$0\"; head -c 4000 /dev/zero | tr \"\\0\" Q; ") + GetParam();
    const std::string script = "set -m; stty raw -echo; bash -c '" + program + "' \"$0\"; : >\"$1\"; "
        + "printf P; IFS= read -r -d R answer; printf '<%s>' \"$answer\"";
    auto child = PseudoTerminalHelpers::fork("/bin/bash", {"bash", "-c", script, go, reading},
        {}, std::nullopt, winsize{24, 80, 0, 0});
    ASSERT_TRUE(child);

    auto reports = std::make_shared<Reports>();
    auto channel = startAnswering(*child, reports, {.pauseFirst = true});
    {
        std::unique_lock guard(reports->lock);
        ASSERT_TRUE(reports->changed.wait_for(guard, kelvo::test::liveWaitLimit, [&] { return reports->output == "x"; })) << reports->output;
    }
    release(go);
    ASSERT_TRUE(awaitFile(reading));
    channel->resume();
    expectTheShellReadsOnlyTheKeys(*channel, *reports);
    channel->close();
}

INSTANTIATE_TEST_SUITE_P(LocalProcessChannelTest, LeftBehindFloodTable, testing::Values("", "kill -STOP $$"),
    [](const testing::TestParamInfo<const char*>& test) { return test.index == 0 ? "Ends" : "Stops"; });

// A program goes on after the user's Ctrl+C, as one does until the signal has ended it; it reads
// nothing in line mode and then ends. Its query, read before the Ctrl+C and answered after it or
// read after it, gets no reply that the terminal would keep for the shell that reads next.
struct CtrlCCase {
    const char* name;
    const char* beforeCtrlC; // what the program prints before it; a q is answered after it
    const char* afterCtrlC;
    bool holdsOnAfterIt; // the program waits once more before it ends
};

class CtrlCTable : public testing::TestWithParam<CtrlCCase> { };

TEST_P(CtrlCTable, RepliesToAProgramStoppedByCtrlCNeverReachTheShell)
{
    const LeftBehindFolder folder;
    const std::string go = folder / "go";
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    // A fifo of its own for the wait after the Ctrl+C: the program opening the first one again
    // before the test has closed its end would read the end of it and go on.
    const std::string goAgain = folder / "go-again";
    ASSERT_EQ(::mkfifo(goAgain.c_str(), 0600), 0);
    // With noflsh the line discipline, which takes the Ctrl+C some time after it was written,
    // drops none of the program's output then; it may take it only once the program has ended,
    // even once the shell reads again, so it stays a signal there, which the shell ignores too.
    const std::string script = "set -m; trap '' INT; stty icanon isig noflsh -echo; "
                               "bash -c 'trap \"\" INT; printf \"$1\"; read x <\"$0\"; printf \"$2\"; [ -z \"$3\" ] || read x <\"$3\"' \"$0\" \"$1\" \"$2\" \"$3\"; "
                               "stty -icanon -echo; printf P; IFS= read -r -d R answer; printf '<%s>' \"$answer\"";
    const std::string before = GetParam().beforeCtrlC;
    const std::string after = GetParam().afterCtrlC;
    auto child = PseudoTerminalHelpers::fork("/bin/bash", {"bash", "-c", script, go, before, after, GetParam().holdsOnAfterIt ? goAgain : ""}, {}, std::nullopt, winsize{24, 80, 0, 0});
    ASSERT_TRUE(child);

    auto reports = std::make_shared<Reports>();
    auto channel = startAnswering(*child, reports, {});
    std::unique_lock guard(reports->lock);
    ASSERT_TRUE(reports->changed.wait_for(guard, kelvo::test::liveWaitLimit, [&] { return reports->output == before; })) << reports->output;
    guard.unlock();
    channel->write(1, {3});
    if (const auto query = before.find('q'); query != std::string::npos) {
        const std::string_view reply = "\x1b[24;1R";
        channel->writeReply(0, std::vector<std::uint8_t>(reply.begin(), reply.end()), query + 1);
    }
    release(go);
    guard.lock();
    ASSERT_TRUE(reports->changed.wait_for(guard, kelvo::test::liveWaitLimit, [&] { return reports->output.starts_with(before + after); })) << reports->output;
    guard.unlock();
    const auto limit = std::chrono::steady_clock::now() + kelvo::test::liveWaitLimit;
    while (channel->queuedReplyBytes() > 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    if (GetParam().holdsOnAfterIt)
        release(goAgain);
    expectTheShellReadsOnlyTheKeys(*channel, *reports);
    channel->close();
}

INSTANTIATE_TEST_SUITE_P(LocalProcessChannelTest, CtrlCTable,
    testing::Values(CtrlCCase{"QueryReadBeforeIt", "xq", "y", false}, CtrlCCase{"QueryReadAfterIt", "x", "Q", true}),
    [](const testing::TestParamInfo<CtrlCCase>& test) { return std::string(test.param.name); });

// A program stopped by Ctrl+C leaves a query that is read only once the shell has the terminal
// again, and the shell writes soon after, while reads are still gathered into one chunk. The
// query is no one's, though its consumer tells its reply as answering the whole chunk: the reply
// never reaches the shell.
TEST(LocalProcessChannelTest, AQueryReadAfterCtrlCIsNoOnesWhateverTheShellWritesSoonAfter)
{
    const LeftBehindFolder folder;
    const std::string go = folder / "go";
    const std::string ended = folder / "ended";
    const std::string goOn = folder / "go-on";
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(goOn.c_str(), 0600), 0);
    // As in the table above, the Ctrl+C stays a signal however late it is taken.
    const std::string script = "set -m; trap '' INT; stty icanon isig noflsh -echo; "
                               "bash -c 'trap \"\" INT; printf x; read x <\"$0\"; printf Q' \"$0\"; : >\"$1\"; read x <\"$2\"; "
                               "stty -icanon -echo; printf P; IFS= read -r -d R answer; printf '<%s>' \"$answer\"";
    auto child = PseudoTerminalHelpers::fork("/bin/bash", {"bash", "-c", script, go, ended, goOn}, {}, std::nullopt, winsize{24, 80, 0, 0});
    ASSERT_TRUE(child);

    auto reports = std::make_shared<Reports>();
    auto channel = startAnswering(*child, reports, {.pauseFirst = true, .answersTheChunk = true, .handOverInterval = 1s});
    {
        std::unique_lock guard(reports->lock);
        ASSERT_TRUE(reports->changed.wait_for(guard, kelvo::test::liveWaitLimit, [&] { return reports->output == "x"; })) << reports->output;
    }
    channel->write(1, {3});
    release(go);
    ASSERT_TRUE(awaitFile(ended));
    // The query is read now, by the shell's foreground; the shell's P comes a moment later.
    channel->resume();
    release(goOn);
    expectTheShellReadsOnlyTheKeys(*channel, *reports);
    channel->close();
}

// The shell hands the terminal to a program it starts: the program's first query is its own,
// however soon after the change it is read.
TEST(LocalProcessChannelTest, AProgramTheShellStartsGetsTheReplyToItsFirstQuery)
{
    auto child = PseudoTerminalHelpers::fork("/bin/bash",
        {"bash", "-c", "set -m; stty raw -echo; printf S; bash -c 'printf Q; IFS= read -r -d R answer; printf \"<%s>\" \"$answer\"'"},
        {}, std::nullopt, winsize{24, 80, 0, 0});
    ASSERT_TRUE(child);

    auto reports = std::make_shared<Reports>();
    auto channel = startAnswering(*child, reports, {});
    std::unique_lock guard(reports->lock);
    ASSERT_TRUE(reports->changed.wait_for(guard, kelvo::test::liveWaitLimit, [&] { return reports->exited; })) << reports->output;
    EXPECT_EQ(reports->output, "SQ<\x1b[24;1>");
    guard.unlock();
    channel->close();
}

} // namespace
