#pragma once

#include <stdexcept>
#include <string>

namespace kelvo {

// The platform's own failures of owner authentication; what() is the user text.
class KelvoOwnerAuthenticationError : public std::runtime_error {
public:
    enum class Case {
        cancelled, // the user closed the password prompt
        failed, // the password was wrong
        lockedOut, // the system refuses further attempts for now
    };

    explicit KelvoOwnerAuthenticationError(Case errorCase);

    Case errorCase() const { return case_; }

private:
    Case case_;
};

// Confirms that the device owner is present before a stored key is read. Blocks until the owner
// has answered, so callers run it off the UI thread. Throws KelvoOwnerAuthenticationError,
// KelvoKeychainError::authenticationUnavailable when no check can be made, or
// KelvoKeychainError::authenticationFailed when a check ends without success or reason.
class KelvoOwnerAuthenticator {
public:
    virtual ~KelvoOwnerAuthenticator() = default;
    virtual void authenticate(const std::string& reason) = 0;
};

} // namespace kelvo
