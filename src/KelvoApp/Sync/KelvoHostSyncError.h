#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kelvo {

// Failures of the host keychain store; what() is the user text.
class KelvoHostSyncError : public std::runtime_error {
public:
    enum class Case { status,
        invalidRecord };

    // A keyring status the store does not handle itself, with the keyring's own description.
    static KelvoHostSyncError status(std::int32_t code, const std::string& backendMessage = {});
    static KelvoHostSyncError invalidRecord();

    Case errorCase() const { return case_; }
    // The status of a `status` error, 0 otherwise.
    std::int32_t statusCode() const { return statusCode_; }

private:
    KelvoHostSyncError(Case errorCase, std::int32_t code, const std::string& text)
        : std::runtime_error(text)
        , case_(errorCase)
        , statusCode_(code)
    {
    }

    Case case_;
    std::int32_t statusCode_;
};

} // namespace kelvo
