/*
 * Keeps the process's one main queue behind a lock, so it can be installed, fetched and compared
 * from different threads.
 */
#include <Tervex/Support/DispatchQueue.h>

#include <mutex>
#include <stdexcept>

namespace tervex {

namespace {
std::mutex mainLock;
std::shared_ptr<DispatchQueue>& mainQueue()
{
    static std::shared_ptr<DispatchQueue> queue;
    return queue;
}
} // namespace

std::shared_ptr<DispatchQueue> DispatchQueue::main()
{
    std::lock_guard lock(mainLock);
    auto& queue = mainQueue();
    // A queue nobody drains would swallow every delivery without a trace.
    if (!queue)
        throw std::logic_error("DispatchQueue::main() used before the program installed its main queue");
    // The caller gets its own reference, so the queue outlives a later setMain() for as long as it
    // is held.
    return queue;
}

bool DispatchQueue::isMain(const DispatchQueue& queue)
{
    std::lock_guard lock(mainLock);
    return mainQueue().get() == &queue;
}

void DispatchQueue::setMain(std::shared_ptr<DispatchQueue> queue)
{
    std::lock_guard lock(mainLock);
    mainQueue() = std::move(queue);
}

} // namespace tervex
