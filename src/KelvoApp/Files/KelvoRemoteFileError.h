#pragma once

#include <stdexcept>
#include <string>

namespace kelvo {

// Failures the host workspace's file operations find themselves; what() is the user text.
// Errors of the clients and of local files pass through those operations unwrapped.
class KelvoRemoteFileError : public std::runtime_error {
public:
    enum class Case { disconnected,
        unsupportedServer,
        invalidTransferResponse,
        localFileChanged,
        checksumMismatch };

    explicit KelvoRemoteFileError(Case errorCase);

    Case errorCase() const { return case_; }
    static std::string text(Case errorCase);

    friend bool operator==(const KelvoRemoteFileError& a, const KelvoRemoteFileError& b)
    {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

} // namespace kelvo
