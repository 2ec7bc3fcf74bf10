#include "peers/TestLimits.h"

#include <Tervex/Process/LocalProcessChannel.h>
#include <Tervex/Process/PseudoTerminalHelpers.h>

#include <gtest/gtest.h>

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

TEST(LocalProcessChannelTest, ResumeThatOvertakesItsPauseKeepsReading)
{
    constexpr std::size_t size = 300000;
    auto child = PseudoTerminalHelpers::fork("/bin/sh", {"sh", "-c", "stty raw -echo; head -c 300000 /dev/zero"}, {}, std::nullopt, winsize{24, 80, 0, 0});
    ASSERT_TRUE(child);

    auto reports = std::make_shared<Reports>();
    std::unique_lock guard(reports->lock);
    LocalProcessChannel::Handlers handlers{
        .chunk = [reports](std::span<const std::uint8_t> data) {
            std::lock_guard lock(reports->lock);
            reports->received += data.size();
            reports->changed.notify_all();
            if (reports->pausesAsked == 3)
                return true;
            ++reports->pausesAsked;
            // The consumer drains and resumes before this answer reaches the reader.
            if (auto channel = reports->channel.lock())
                channel->resume();
            return false; },
        .outputEnded = [] {},
        .exited = [reports](std::optional<int>) {
            std::lock_guard lock(reports->lock);
            reports->exited = true;
            reports->changed.notify_all(); },
        .written = [](std::int64_t, std::size_t, int) {},
    };
    auto channel = LocalProcessChannel::start(child->pid, child->masterFd, std::move(handlers));
    reports->channel = channel;

    EXPECT_TRUE(reports->changed.wait_for(guard, 10s, [&] { return reports->received == size && reports->exited; }))
        << reports->received << " bytes";
    EXPECT_EQ(reports->pausesAsked, 3);
    guard.unlock();
    channel->close();
}

// A program that ends leaves output in the terminal that is read only once the shell has the
// foreground back. Replies to it run on from the program's own: they are the program's and never
// reach the shell.
TEST(LocalProcessChannelTest, RepliesToOutputAProgramLeftInTheTerminalNeverReachTheShell)
{
    namespace fs = std::filesystem;
    const fs::path folder = testing::TempDir() + "/kelvo-left-behind-" + std::to_string(::getpid());
    fs::remove_all(folder);
    fs::create_directories(folder);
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
    const std::string reply = "\x1b[24;1R";
    LocalProcessChannel::Handlers handlers{
        .chunk = [reports, reply, read = std::uint64_t(0)](std::span<const std::uint8_t> data) mutable {
            read += data.size();
            std::lock_guard lock(reports->lock);
            reports->output.append(data.begin(), data.end());
            reports->changed.notify_all();
            auto channel = reports->channel.lock();
            // Each query is answered as the terminal would, once its output has been read.
            if (channel && std::ranges::find(data, 'Q') != data.end())
                channel->writeReply(0, std::vector<std::uint8_t>(reply.begin(), reply.end()), read);
            // The rest waits in the terminal until the test resumes reading.
            return ++reports->pausesAsked != 1; },
        .outputEnded = [] {},
        .exited = [reports](std::optional<int>) {
            std::lock_guard lock(reports->lock);
            reports->exited = true;
            reports->changed.notify_all(); },
        .written = [](std::int64_t, std::size_t, int) {},
    };
    auto channel = LocalProcessChannel::start(child->pid, child->masterFd, std::move(handlers));
    {
        std::unique_lock guard(reports->lock);
        reports->channel = channel;
    }
    // The first answer reaches the program, which then prints its second query and ends.
    const int fifo = ::open(go.c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(::write(fifo, "\n", 1), 1);
    ::close(fifo);
    const auto limit = std::chrono::steady_clock::now() + kelvo::test::liveWaitLimit;
    while (!fs::exists(reading) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(fs::exists(reading));
    channel->resume();
    std::unique_lock guard(reports->lock);
    ASSERT_TRUE(reports->changed.wait_for(guard, kelvo::test::liveWaitLimit, [&] { return reports->output.find('P') != std::string::npos; })) << reports->output;
    guard.unlock();
    while (channel->queuedReplyBytes() > 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    channel->write(1, {'k', 'R'});
    guard.lock();
    ASSERT_TRUE(reports->changed.wait_for(guard, kelvo::test::liveWaitLimit, [&] { return reports->exited; })) << reports->output;
    EXPECT_TRUE(reports->output.ends_with("P<k>")) << reports->output;
    guard.unlock();
    channel->close();
    fs::remove_all(folder);
}

} // namespace
