#pragma once

#include <Tervex/Support/DispatchQueue.h>

#include <memory>

namespace tervex {

// The main queue of a Qt program: work is posted to the application's event loop and runs on
// its thread, always later, never inline. The queue keeps the work itself and posts Qt only a
// wake-up that owns nothing, so Qt never destroys what the work holds under its own locks.
class QtMainQueue : public DispatchQueue {
public:
    QtMainQueue();
    ~QtMainQueue() override;

    void async(std::function<void()> work) override;

    // Installs a QtMainQueue as DispatchQueue::main().
    static void install();

    // Closes the installed main queue as the program ends: drops the work still queued, with
    // all it holds, on the calling thread, which must be the application's while it lives.
    // Work submitted afterwards, by threads still winding down, is kept unrun and never
    // destroyed: what it holds may only go on the application's thread while the application
    // lives, and both are ending.
    static void discardPending();

private:
    struct State;
    void close();

    std::shared_ptr<State> state_;
};

} // namespace tervex
