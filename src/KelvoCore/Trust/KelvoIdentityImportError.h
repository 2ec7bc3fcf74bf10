#pragma once

#include <stdexcept>

namespace kelvo {

// Failures of SSH wire reading and of private-key import; what() is the user text.
class KelvoIdentityImportError : public std::runtime_error {
public:
    enum class Case {
        unsupportedFormat,
        encryptedKeyUnsupported,
        multipleKeysUnsupported,
        unsupportedAlgorithm,
        insecureRSAKeySize,
        invalidEncoding,
        truncated,
        invalidCheckValue,
        invalidKey,
        invalidPadding,
    };

    explicit KelvoIdentityImportError(Case errorCase);

    Case errorCase() const { return case_; }
    static const char* text(Case errorCase);

    friend bool operator==(const KelvoIdentityImportError& a, const KelvoIdentityImportError& b)
    {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

} // namespace kelvo
