#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvo {

// How a saved host is reached: the own session protocol over QUIC, or SSH. Stored as its raw
// value.
class KelvoHostProtocol {
public:
    enum Value { kelvo,
        ssh };

    constexpr KelvoHostProtocol(Value value)
        : value_(value)
    {
    }
    constexpr operator Value() const { return value_; }

    static constexpr std::array<KelvoHostProtocol, 2> allCases() { return {kelvo, ssh}; }
    // Exact, case-sensitive match of the raw value.
    static std::optional<KelvoHostProtocol> fromRawValue(std::string_view rawValue);

    std::string_view rawValue() const { return value_ == kelvo ? "kelvo" : "ssh"; }
    std::string_view title() const { return value_ == kelvo ? "Kelvo" : "SSH"; }
    std::uint16_t defaultPort() const { return value_ == kelvo ? 4433 : 22; }

private:
    Value value_;
};

} // namespace kelvo
