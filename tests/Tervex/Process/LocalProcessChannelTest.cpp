#include <Tervex/Process/LocalProcessChannel.h>
#include <Tervex/Process/PseudoTerminalHelpers.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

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

} // namespace
