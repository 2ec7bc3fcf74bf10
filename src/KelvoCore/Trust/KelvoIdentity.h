#pragma once

#include <KelvoCore/Trust/KelvoKeyAlgorithm.h>

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// One of the user's SSH key pairs with the public forms handed out and the bytes it is stored as:
// the 32-byte seed for Ed25519, PKCS#1 DER for RSA. Immutable; copies share the key.
// Crypto-library failures are KelvoCryptoError, distinct from KelvoIdentityImportError.
class KelvoIdentity {
public:
    // A new Ed25519 identity.
    KelvoIdentity();
    // A new identity; RSA keys have 3072 bits and exponent 65537.
    explicit KelvoIdentity(KelvoKeyAlgorithm algorithm);
    // Rebuilds a stored identity: exactly 32 bytes is an Ed25519 seed, anything else RSA DER
    // (PKCS#1 or PKCS#8) of at least 2048 bits.
    explicit KelvoIdentity(std::span<const std::uint8_t> rawRepresentation);

    // Reads a key file: raw Ed25519 seed, unencrypted OpenSSH, RSA PKCS#1/PKCS#8 as PEM or DER.
    // Throws KelvoIdentityImportError only.
    static KelvoIdentity importPrivateKey(std::span<const std::uint8_t> data);

    KelvoKeyAlgorithm algorithm() const;
    const std::vector<std::uint8_t>& rawRepresentation() const;
    const std::vector<std::uint8_t>& publicKeyBlob() const;
    // Key type, base64 of the blob and the fixed comment "kelvo-linux", without a line feed.
    const std::string& authorizedKey() const;
    // Two authorized-keys lines name the same key when their type and base64 agree, whatever
    // their comments (older keys were stored with "kelvo-apple").
    static bool sameKey(std::string_view line, std::string_view other);

    // RSASSA-PKCS1-v1_5 over SHA-512 ("rsa-sha2-512"); KelvoSSHError::unsupportedKey for Ed25519.
    std::vector<std::uint8_t> rsaSHA512Signature(std::span<const std::uint8_t> data) const;
    // The armoured SSHSIG signature of the message in the login namespace, hash "sha512".
    std::string sshSignaturePEM(std::span<const std::uint8_t> message) const;

private:
    struct State;

    explicit KelvoIdentity(std::shared_ptr<const State> state)
        : state_(std::move(state))
    {
    }

    // Both take ownership of the key.
    static KelvoIdentity fromEd25519(EVP_PKEY* key);
    static KelvoIdentity fromRSA(EVP_PKEY* key);
    static KelvoIdentity importOpenSSH(std::span<const std::uint8_t> structure);
    static KelvoIdentity importOpenSSHRSA(class SSHWireReader& section);

    std::vector<std::uint8_t> ed25519Signature(std::span<const std::uint8_t> data) const;

    std::shared_ptr<const State> state_;
};

// The login payload that the client signs for a host's challenge.
struct KelvoAuthentication {
    static std::vector<std::uint8_t> payload(std::span<const std::uint8_t> challenge, std::string_view username,
        std::string_view serverInstance);
};

} // namespace kelvo
