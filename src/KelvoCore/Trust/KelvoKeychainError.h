#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kelvo {

// Failures of the keychain store; what() is the user text.
class KelvoKeychainError : public std::runtime_error {
public:
    enum class Case {
        status,
        missingData,
        authenticationFailed,
        authenticationUnavailable,
        synchronizationPending,
        importedKeyMismatch,
    };

    // A backend status that the operation does not accept, with the backend's own description.
    static KelvoKeychainError status(std::int32_t code, const std::string& backendMessage = {});
    static KelvoKeychainError missingData();
    static KelvoKeychainError authenticationFailed();
    static KelvoKeychainError authenticationUnavailable();
    // authenticationUnavailable because the login-password check's PAM file is not installed.
    static KelvoKeychainError authenticationNotInstalled(const std::filesystem::path& serviceFile);
    static KelvoKeychainError synchronizationPending();
    static KelvoKeychainError importedKeyMismatch();

    Case errorCase() const { return case_; }
    // The status of a `status` error, 0 for the other cases.
    std::int32_t statusCode() const { return statusCode_; }
    bool isStatus(std::int32_t code) const { return case_ == Case::status && statusCode_ == code; }

private:
    KelvoKeychainError(Case errorCase, std::int32_t code, const std::string& text)
        : std::runtime_error(text)
        , case_(errorCase)
        , statusCode_(code)
    {
    }

    Case case_;
    std::int32_t statusCode_;
};

} // namespace kelvo
