#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tervex {

// One-shot, cancellable timers on the thread that drives the terminal. The view backs it
// with its event loop; tests use a manual clock.
class Scheduler {
public:
    using Token = std::uint64_t;

    virtual ~Scheduler() = default;
    virtual Token scheduleAfter(std::chrono::duration<double> delay, std::function<void()> work) = 0;
    virtual void cancel(Token token) = 0;
};

} // namespace tervex
