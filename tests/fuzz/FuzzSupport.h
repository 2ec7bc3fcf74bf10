#pragma once

// Shared by the fuzz targets: reading a fuzzer's input piece by piece, and invariants that
// stop the run with a message when broken.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace kelvo::fuzz {

[[noreturn]] inline void broken(const char* invariant)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", invariant);
    std::abort();
}

inline void require(bool holds, const char* invariant)
{
    if (!holds) {
        broken(invariant);
    }
}

// The input taken front to back; reads past the end give zeros and empty pieces.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size)
        : bytes_(reinterpret_cast<const char*>(data), size)
    {
    }

    bool empty() const { return bytes_.empty(); }
    std::size_t size() const { return bytes_.size(); }

    std::uint8_t byte()
    {
        if (bytes_.empty()) {
            return 0;
        }
        const auto value = static_cast<std::uint8_t>(bytes_.front());
        bytes_.remove_prefix(1);
        return value;
    }

    std::uint16_t u16()
    {
        const std::uint16_t high = byte();
        return static_cast<std::uint16_t>(high << 8 | byte());
    }

    std::string_view take(std::size_t count)
    {
        const std::string_view piece = bytes_.substr(0, std::min(count, bytes_.size()));
        bytes_.remove_prefix(piece.size());
        return piece;
    }

    // A piece whose length comes first as two bytes.
    std::string_view piece() { return take(u16()); }

    std::string_view rest() { return take(bytes_.size()); }

private:
    std::string_view bytes_;
};

} // namespace kelvo::fuzz
