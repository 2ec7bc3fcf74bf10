#pragma once

#include <cstdint>
#include <optional>

namespace tervex {

// Intervals from the start of a GPU recovery to the next presented frame, for profiling: with
// "TERVEX_PROFILE" set to "1" (read once per process), each interval's begin and end go to the
// "MetalProfile" log category under the name "Metal.Recovery" and an id of their own.
class GpuRecoveryTrace {
public:
    static bool isEnabled();
    // No id, and nothing logged, while profiling is off.
    static std::optional<std::uint64_t> begin();
    static void end(std::optional<std::uint64_t> id);
};

} // namespace tervex
