#pragma once

#include <cstdint>
#include <optional>

namespace tervex {

// Intervals for profiling the GPU path: with "TERVEX_PROFILE" set to "1" (read once per process),
// each interval's begin and end go to the "MetalProfile" log category under its name and an id of
// its own.

// From the start of a GPU recovery to the next presented frame, named "Metal.Recovery".
class GpuRecoveryTrace {
public:
    static bool isEnabled();
    // No id, and nothing logged, while profiling is off.
    static std::optional<std::uint64_t> begin();
    static void end(std::optional<std::uint64_t> id);
};

// One stretch of a frame's work, from construction to `end()` or destruction. Its id is taken
// whether or not profiling is on; only its begin and end lines wait for the switch.
class GpuTraceInterval {
public:
    explicit GpuTraceInterval(const char* name);
    ~GpuTraceInterval() { end(); }
    GpuTraceInterval(const GpuTraceInterval&) = delete;
    GpuTraceInterval& operator=(const GpuTraceInterval&) = delete;

    // Ends the interval once; later calls do nothing.
    void end();

private:
    const char* name_;
    std::uint64_t id_;
    bool open_ = true;
};

} // namespace tervex
