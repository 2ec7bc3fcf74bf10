#include <Tervex/Support/DispatchQueue.h>

#include <Tervex/Support/RunLoop.h>

#include <mutex>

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
    if (!queue)
        queue = std::make_shared<RunLoop>();
    return queue;
}

void DispatchQueue::setMain(std::shared_ptr<DispatchQueue> queue)
{
    std::lock_guard lock(mainLock);
    mainQueue() = std::move(queue);
}

} // namespace tervex
