/*
 * Hands out scripted outcomes first in, first out under one mutex, logging each reason before its
 * outcome applies, so calls that throw are logged too.
 */
#include <KelvoCore/Trust/KelvoScriptedOwnerAuthenticator.h>

namespace kelvo {

void KelvoScriptedOwnerAuthenticator::script(std::exception_ptr outcome)
{
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(outcome));
}

std::vector<std::string> KelvoScriptedOwnerAuthenticator::reasons() const
{
    std::lock_guard lock(mutex_);
    return reasons_;
}

void KelvoScriptedOwnerAuthenticator::authenticate(const std::string& reason)
{
    std::exception_ptr outcome;
    {
        std::lock_guard lock(mutex_);
        reasons_.push_back(reason);
        if (!outcomes_.empty()) {
            outcome = outcomes_.front();
            outcomes_.pop_front();
        }
    }
    // Thrown after the lock is released; a scripted empty pointer and a drained queue both return
    // normally.
    if (outcome)
        std::rethrow_exception(outcome);
}

} // namespace kelvo
