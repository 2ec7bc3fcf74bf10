#pragma once

// The engine's support folder: the main queue, run loop and scheduler, UTF-8 and Base64, the build
// identity.

#include <functional>
#include <memory>

namespace tervex {

// A serial queue of work. The local-process layer delivers output and exits on one; the
// application installs its UI loop as the main queue, tests and tools install a RunLoop.
class DispatchQueue {
public:
    virtual ~DispatchQueue() = default;

    // Runs `work` later on the queue, after everything submitted before it. Safe from any thread.
    virtual void async(std::function<void()> work) = 0;

    // The queue of the thread that owns the user interface. The program installs it before
    // first use (the application its Qt event loop, tools and tests a RunLoop); asking before
    // that throws std::logic_error.
    static std::shared_ptr<DispatchQueue> main();
    // Whether `queue` is the installed main queue; false while none is installed.
    static bool isMain(const DispatchQueue& queue);
    static void setMain(std::shared_ptr<DispatchQueue> queue);
};

} // namespace tervex
