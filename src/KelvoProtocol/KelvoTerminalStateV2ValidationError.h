#pragma once

#include <stdexcept>
#include <string>

namespace kelvo {

// A terminal state, history page or history request that breaks a rule. The message names
// the rule, never the offending value, and is what() unchanged.
class KelvoTerminalStateV2ValidationError : public std::runtime_error {
public:
    enum class Case { invalid };

    static KelvoTerminalStateV2ValidationError invalid(const std::string& message)
    {
        return KelvoTerminalStateV2ValidationError(message);
    }

    Case errorCase() const noexcept { return Case::invalid; }
    std::string message() const { return what(); }

    friend bool operator==(const KelvoTerminalStateV2ValidationError& a, const KelvoTerminalStateV2ValidationError& b)
    {
        return a.message() == b.message();
    }

private:
    explicit KelvoTerminalStateV2ValidationError(const std::string& message)
        : std::runtime_error(message)
    {
    }
};

} // namespace kelvo
