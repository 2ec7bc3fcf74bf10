/*
 * Sorts a stored exception by throwing it again and catching it by type, giving either text for
 * the user or a yes or no that callers branch on. The pointer must not be null, as
 * rethrow_exception requires.
 */
#include <KelvoApp/Hosts/KelvoHostWorkspaceErrors.h>

#include <KelvoProtocol/KelvoProtocolError.h>

#include <stdexcept>

namespace kelvo {

std::string userText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "未知错误";
    }
}

bool isProtocolError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const KelvoProtocolError&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool isLeaseConflict(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const KelvoProtocolError& failure) {
        // The code only counts when the server reported the error.
        return failure.errorCase() == KelvoProtocolError::Case::server && failure.code() == "lease_conflict";
    } catch (...) {
        return false;
    }
}

} // namespace kelvo
