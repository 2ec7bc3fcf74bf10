// Throughput of a child's output through the local process to a delegate on the main queue.

#include <Tervex/Process/LocalProcess.h>
#include <Tervex/Support/RunLoop.h>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace tervex;

namespace {

// Both fields are set by the process's callbacks and read by the wait condition in the benchmark.
struct CountingDelegate : LocalProcessDelegate {
    std::int64_t bytes = 0;
    bool ended = false;
    void processTerminated(LocalProcess&, std::optional<std::int32_t>) override { ended = true; }
    void dataReceived(std::span<const std::uint8_t> slice) override { bytes += std::int64_t(slice.size()); }
    winsize getWindowSize() override { return {24, 80, 0, 0}; }
};

void ChildOutputToMainQueue(benchmark::State& state)
{
    const std::int64_t size = 256 << 20;
    auto loop = std::make_shared<RunLoop>();
    DispatchQueue::setMain(loop);
    for (auto _ : state) {
        // A new delegate per iteration starts the count at zero. It is declared before the process
        // that points to it, so it outlives it.
        CountingDelegate delegate;
        LocalProcess process(&delegate);
        // Raw mode turns off the terminal's output processing, so the bytes arrive as written.
        process.startProcess("/bin/sh", {"-c", "stty raw -echo; head -c " + std::to_string(size) + " /dev/zero"});
        // Waiting for both the exit and the full count makes the order in which they arrive
        // irrelevant.
        loop->runUntil([&] { return delegate.ended && delegate.bytes >= size; }, std::chrono::minutes(5));
    }
    state.SetBytesProcessed(state.iterations() * size);
    DispatchQueue::setMain(nullptr);
}

// Real time is used because much of the work happens in the child, which this thread's CPU time
// would miss.
BENCHMARK(ChildOutputToMainQueue)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
