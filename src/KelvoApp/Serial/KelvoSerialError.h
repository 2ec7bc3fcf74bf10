#pragma once

#include <stdexcept>
#include <string>

namespace kelvo {

// Failures to open and configure a serial device; what() is the user text.
class KelvoSerialError : public std::runtime_error {
public:
    enum class Case { posix,
        invalidDevice };

    static KelvoSerialError posix(int code);
    static KelvoSerialError invalidDevice();

    Case errorCase() const { return case_; }
    // The errno value of posix, 0 otherwise.
    int code() const { return code_; }
    std::string errorDescription() const { return what(); }

private:
    KelvoSerialError(Case errorCase, int code, const std::string& description);

    Case case_;
    int code_;
};

} // namespace kelvo
