#pragma once

#include <stdexcept>

namespace kelvo {

// Errors of the SSH client; what() is the user text.
class KelvoSSHError : public std::runtime_error {
public:
    enum class Case {
        unsupportedKey,
    };

    explicit KelvoSSHError(Case errorCase);

    Case errorCase() const { return case_; }

private:
    Case case_;
};

} // namespace kelvo
