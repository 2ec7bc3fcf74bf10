#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kelvo {

// The algorithm of an identity; stored and exchanged as its raw value.
class KelvoKeyAlgorithm {
public:
    enum Value { ed25519,
        rsa };

    constexpr KelvoKeyAlgorithm(Value value)
        : value_(value)
    {
    }
    constexpr operator Value() const { return value_; }

    static constexpr std::array<KelvoKeyAlgorithm, 2> allCases() { return {ed25519, rsa}; }
    // Exact, case-sensitive match of the raw value.
    static std::optional<KelvoKeyAlgorithm> fromRawValue(std::string_view rawValue);

    std::string_view rawValue() const;
    std::string_view displayName() const;

private:
    Value value_;
};

} // namespace kelvo
