#pragma once

#include <cstdint>
#include <span>

namespace tervex {

// The running Adler-32 sum that closes a zlib stream, taken over any run of pieces.
class Adler32 {
public:
    void update(std::span<const std::uint8_t> bytes);
    std::uint32_t value() const { return sumOfSums << 16 | sum; }

private:
    std::uint32_t sum = 1;
    std::uint32_t sumOfSums = 0;
};

} // namespace tervex
