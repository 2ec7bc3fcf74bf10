/*
 * Ties an endpoint to its entry in the user defaults and reduces the key line kept there to a
 * fingerprint. Lookup and removal both build the entry's name through storageKey, so an endpoint
 * has to be spelled the same way each time: "Box:22" and "box:22" give different names.
 */
#include <KelvoCore/SSH/KelvoSSHHostKeys.h>

#include <KelvoCore/Trust/KelvoKnownHosts.h>

#include <Tervex/Support/Base64.h>

namespace kelvo::sshhostkeys {

std::string endpoint(std::string_view host, std::uint16_t port)
{
    return std::string(host) + ":" + std::to_string(port);
}

std::string storageKey(std::string_view endpoint)
{
    return std::string(storagePrefix) + std::string(endpoint);
}

std::string fingerprint(std::string_view openSSHPublicKey)
{
    const auto start = openSSHPublicKey.find(' ');
    if (start == std::string_view::npos) {
        return std::string(openSSHPublicKey);
    }
    // From "ssh-ed25519 AAAA me@box" only "AAAA" is left; without a trailing comment, find gives
    // npos and substr keeps the rest.
    auto blob = openSSHPublicKey.substr(start + 1);
    blob = blob.substr(0, blob.find(' '));
    const auto bytes = tervex::base64Decode(blob);
    if (!bytes || bytes->empty()) {
        return std::string(openSSHPublicKey);
    }
    return KelvoKnownHosts::fingerprint(*bytes);
}

std::optional<std::string> storedFingerprint(const KelvoUserDefaults& defaults, std::string_view endpoint)
{
    const auto stored = defaults.string(storageKey(endpoint));
    if (!stored) {
        return std::nullopt;
    }
    return fingerprint(*stored);
}

void forget(KelvoUserDefaults& defaults, std::string_view endpoint)
{
    defaults.remove(storageKey(endpoint));
}

} // namespace kelvo::sshhostkeys
