#pragma once

#include <KelvoCore/Support/KelvoUUID.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvo {

// The stored metadata of one key. `biometricProtected` is the record's claim that the key is
// read only after the owner's login-password check; that check is the application's own gate,
// not a lock on the keyring item, which any program in the user's session can read.
struct KelvoKeyRecord {
    KelvoUUID id;
    std::string name;
    std::string publicKey;
    bool biometricProtected = false;

    friend bool operator==(const KelvoKeyRecord&, const KelvoKeyRecord&) = default;

    // Compact JSON with the keys "id" (upper case), "name", "publicKey" and "biometricProtected".
    std::string json() const;
    // Absent unless all four keys are there with the right types and the id reads as a UUID.
    static std::optional<KelvoKeyRecord> fromJSON(std::span<const std::uint8_t> data);
};

} // namespace kelvo
