#pragma once

#include <stdexcept>

namespace kelvo {

// Stored JSON that does not have the expected form; what() names what was wrong.
class KelvoDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace kelvo
