#include "peers/TestAsync.h"

#include <KelvoCore/SSH/KelvoSSHError.h>
#include <KelvoCore/SSH/KelvoSSHLoop.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <future>
#include <memory>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Released by its own task, the loop still frees its session once that task is over, and with
// it closes the socket it was handed: the peer sees the connection end rather than a socket
// left open for the life of the program.
TEST(SSHLoopTest, ReleasedByItsOwnTaskItClosesItsSocket)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    auto loop = std::make_shared<KelvoSSHLoop>();
    asio::io_context io;
    auto adopted = asio::co_spawn(io, loop->run([raw = loop.get(), fd = ends[0]] { raw->adoptSocket(fd); }),
        asio::use_future);
    io.run_for(test::liveWaitLimit);
    ASSERT_EQ(adopted.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    adopted.get();
    loop->dispatch([hold = loop] {});
    loop.reset();
    pollfd peer{ends[1], POLLIN, 0};
    ASSERT_EQ(::poll(&peer, 1, test::liveWaitMilliseconds), 1) << "the loop's socket is still open";
    char byte = 0;
    EXPECT_EQ(::read(ends[1], &byte, 1), 0);
    ::close(ends[1]);
}

} // namespace
} // namespace kelvo
