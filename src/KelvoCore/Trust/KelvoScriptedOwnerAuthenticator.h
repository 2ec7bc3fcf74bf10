#pragma once

#include <KelvoCore/Trust/KelvoOwnerAuthenticator.h>

#include <deque>
#include <exception>
#include <mutex>
#include <vector>

namespace kelvo {

// Answers each authentication with the next scripted outcome (success once the script is used
// up) and keeps the reasons it was asked with, for tests.
class KelvoScriptedOwnerAuthenticator : public KelvoOwnerAuthenticator {
public:
    // An empty exception pointer scripts a success.
    void script(std::exception_ptr outcome);
    std::vector<std::string> reasons() const;

    void authenticate(const std::string& reason) override;

private:
    mutable std::mutex mutex_;
    std::deque<std::exception_ptr> outcomes_;
    std::vector<std::string> reasons_;
};

} // namespace kelvo
