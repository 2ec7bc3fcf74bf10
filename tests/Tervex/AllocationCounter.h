#pragma once

#include <cstddef>

namespace tervex::testing {

// Number of global operator new calls in this test binary so far.
std::size_t allocationCount();
// Bytes asked of global operator new in this test binary so far.
std::size_t allocatedBytes();

// The largest single allocation since the last call, in bytes; starts again from zero.
std::size_t takeLargestAllocation();

} // namespace tervex::testing
