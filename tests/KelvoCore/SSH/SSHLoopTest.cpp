#include "peers/TestAsync.h"

#include <KelvoCore/SSH/KelvoSSHError.h>
#include <KelvoCore/SSH/KelvoSSHLoop.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <future>
#include <memory>

namespace kelvo {
namespace {

// The last hold on a loop can go with one of its own tasks (a shell released on the loop's
// thread). The loop then ends without touching itself again, and work queued behind that task
// hears that the connection is gone instead of running on a freed loop.
TEST(SSHLoopTest, ReleasedByItsOwnTaskItRefusesWhatWasQueuedBehind)
{
    auto loop = std::make_shared<KelvoSSHLoop>();
    std::promise<void> gate;
    loop->dispatch([opened = gate.get_future().share()] { opened.wait(); });
    loop->dispatch([hold = loop] {});
    asio::io_context io;
    auto queued = asio::co_spawn(io, loop->run([] { return 1; }), asio::use_future);
    loop.reset();
    gate.set_value();
    io.run_for(test::liveWaitLimit);
    ASSERT_EQ(queued.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_THROW(queued.get(), KelvoSSHError);
}

} // namespace
} // namespace kelvo
