/*
 * Hands posted work to the main dispatch queue and gives Asio its execution context.
 */
#include <KelvoApp/Support/KelvoMainThreadExecutor.h>

#include <Tervex/Support/DispatchQueue.h>

namespace kelvo {

asio::execution_context& KelvoMainThreadExecutor::query(asio::execution::context_t) const noexcept
{
    // The executor holds no state and its copies compare equal, so they all share this one
    // context.
    static asio::execution_context context;
    return context;
}

void KelvoMainThreadExecutor::post(std::function<void()> work)
{
    tervex::DispatchQueue::main()->async(std::move(work));
}

} // namespace kelvo
