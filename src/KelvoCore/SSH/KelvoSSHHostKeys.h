#pragma once

#include <KelvoCore/Support/KelvoUserDefaults.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::sshhostkeys {

// SSH host keys are kept in the user defaults, one OpenSSH public key line per endpoint,
// written on first use and never replaced by a connection: only the user forgets one.
inline constexpr std::string_view storagePrefix = "kelvo.ssh-known-host.v1.";

// "host:port", the host as the user typed it.
std::string endpoint(std::string_view host, std::uint16_t port);
std::string storageKey(std::string_view endpoint);

// "SHA256:" and the unpadded base64 of the SHA-256 of the key's blob, as ssh-keygen -l shows
// it; the line itself when it holds no key blob.
std::string fingerprint(std::string_view openSSHPublicKey);

std::optional<std::string> storedFingerprint(const KelvoUserDefaults& defaults, std::string_view endpoint);
// The next connection to the endpoint trusts the key it is offered and keeps it.
void forget(KelvoUserDefaults& defaults, std::string_view endpoint);

} // namespace kelvo::sshhostkeys
