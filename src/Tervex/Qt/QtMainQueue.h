#pragma once

#include <Tervex/Support/DispatchQueue.h>

#include <memory>

namespace tervex {

// The main queue of a Qt program: work is posted to the application's event loop and runs on
// its thread, always later, never inline. A QCoreApplication must exist while work is posted.
class QtMainQueue : public DispatchQueue {
public:
    void async(std::function<void()> work) override;

    // Installs a QtMainQueue as DispatchQueue::main().
    static void install();

    // Drops the work still queued, with all it holds, while the application lives. Call it before
    // the application goes: Qt deletes what is left under its event-list lock, and a widget among
    // what the work holds would deadlock there in its own destructor.
    static void discardPending();
};

} // namespace tervex
