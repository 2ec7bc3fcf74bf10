#include <KelvoCore/Trust/KelvoCryptoError.h>

#include <openssl/err.h>

namespace kelvo {

namespace {

// Drains the library's error queue so that a later failure does not report a stale reason.
std::string takeLibraryReason()
{
    std::string reason;
    while (unsigned long code = ERR_get_error()) {
        if (reason.empty()) {
            char buffer[256];
            ERR_error_string_n(code, buffer, sizeof buffer);
            reason = buffer;
        }
    }
    return reason;
}

} // namespace

KelvoCryptoError::KelvoCryptoError(const std::string& operation)
    : std::runtime_error([&] {
        std::string reason = takeLibraryReason();
        return reason.empty() ? operation + " failed" : operation + " failed: " + reason;
    }())
{
}

} // namespace kelvo
