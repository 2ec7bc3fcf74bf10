#pragma once

#include <stdexcept>
#include <string>

namespace kelvo {

// A failure reported by the crypto library, kept apart from the import errors that callers map.
// Its text names the failed operation and the library's reason, never any key bytes.
class KelvoCryptoError : public std::runtime_error {
public:
    explicit KelvoCryptoError(const std::string& operation);
};

} // namespace kelvo
