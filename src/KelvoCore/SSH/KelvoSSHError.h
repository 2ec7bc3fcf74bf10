#pragma once

#include <KelvoCore/Support/KelvoTrustedFile.h>

#include <stdexcept>
#include <string>

namespace kelvo {

// Errors of the SSH client; what() is the user text.
class KelvoSSHError : public std::runtime_error {
public:
    enum class Case {
        hostKeyChanged,
        unsupportedKey,
        invalidChannel,
        authenticationClosed,
        connectionClosed,
        // An identity whose key the SSH library cannot take.
        invalidIdentityKey,
        // The settings file that holds the host keys could have been changed by another account.
        untrustedHostKeyFile,
    };

    explicit KelvoSSHError(Case errorCase);
    // Names the kept key's fingerprint and the one the server offered, and the way out.
    static KelvoSSHError hostKeyChanged(std::string endpoint, const std::string& storedFingerprint,
        const std::string& offeredFingerprint);
    static KelvoSSHError untrustedHostKeyFile(const KelvoUntrustedFileError& reason);

    Case errorCase() const { return case_; }
    // The endpoint of hostKeyChanged, empty otherwise.
    const std::string& endpoint() const { return endpoint_; }

private:
    KelvoSSHError(Case errorCase, std::string endpoint, const std::string& text);

    Case case_;
    std::string endpoint_;
};

// A failure reported by the SSH library, with its own text or the login refusal's. The
// library's text may carry the server's words, as in a disconnect message.
class KelvoSSHLibraryError : public std::runtime_error {
public:
    explicit KelvoSSHLibraryError(const std::string& text);
};

} // namespace kelvo
