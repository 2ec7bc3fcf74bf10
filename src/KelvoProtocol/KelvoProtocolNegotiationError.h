/*
 * Reports a failed handshake by its text alone, so equality rests on what() and the single case
 * needs no stored field.
 */
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvo {

// A broken handshake rule; what() is the rule's fixed text and nothing more.
class KelvoProtocolNegotiationError : public std::runtime_error {
public:
    enum class Case { invalid };

    static KelvoProtocolNegotiationError invalid(const std::string& message) { return KelvoProtocolNegotiationError(message); }

    Case errorCase() const noexcept { return Case::invalid; }
    std::string message() const { return what(); }

    friend bool operator==(const KelvoProtocolNegotiationError& a, const KelvoProtocolNegotiationError& b)
    {
        // Comparing the two pointers directly would compare addresses; the views compare the
        // characters.
        return std::string_view(a.what()) == std::string_view(b.what());
    }

private:
    explicit KelvoProtocolNegotiationError(const std::string& message)
        : std::runtime_error(message)
    {
    }
};

} // namespace kelvo
