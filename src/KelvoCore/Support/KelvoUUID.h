#pragma once

// The core's support folder: UUIDs, XDG paths, user defaults, the async queue, hashing and Unicode
// text rules.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// A 128-bit UUID; text is 36 hexadecimal characters in 8-4-4-4-12 groups.
class KelvoUUID {
public:
    constexpr KelvoUUID() = default;
    explicit constexpr KelvoUUID(const std::array<std::uint8_t, 16>& bytes)
        : bytes_(bytes)
    {
    }

    // A random (version 4) UUID.
    static KelvoUUID random();
    // Hyphenated text in either case; anything else is absent.
    static std::optional<KelvoUUID> parse(std::string_view text);

    std::string uppercaseText() const;
    std::string lowercaseText() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend auto operator<=>(const KelvoUUID&, const KelvoUUID&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace kelvo
