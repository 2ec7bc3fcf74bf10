#pragma once

#include "peers/TestLimits.h"

#include <KelvoApp/Support/KelvoMainThreadExecutor.h>
#include <KelvoApp/Support/KelvoTaskCancellation.h>

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <source_location>

namespace kelvo::test {

// The one application of the test binary (offscreen) and a private $XDG_CACHE_HOME, both set
// up before the first test and kept to the end, so that no test changes the environment
// while background work may read it.
std::filesystem::path testCacheHome();

// Ends a death test's child, which leaves its application to the exit, at once: no destructor
// runs, so the cache home the child's own start made goes first.
[[noreturn]] void exitTestChild(int status);

struct SpawnedTask {
    bool done = false;
    std::exception_ptr failure;
};

// Starts the task on the main thread, with a cancellation slot when a signal is given.
std::shared_ptr<SpawnedTask> spawnOnMainThread(asio::awaitable<void> task, asio::cancellation_signal* cancel = nullptr);

// The text of a task's failure, for messages.
std::string failureText(const std::exception_ptr& failure);

// Runs the Qt event loop until the condition holds (at most the live-wait limit unless given);
// false on timeout.
bool processEventsUntil(const std::function<bool()>& condition, int timeoutMilliseconds = liveWaitMilliseconds);

// Runs the task on the main thread until it ends; rethrows its failure, or names the call that
// waited when the task does not end within the live-wait limit.
void runOnMainThread(asio::awaitable<void> task, std::source_location where = std::source_location::current());

} // namespace kelvo::test
