#pragma once

#include <cstddef>

namespace tervex::testing {

// Number of global operator new calls in this test binary so far.
std::size_t allocationCount();

} // namespace tervex::testing
