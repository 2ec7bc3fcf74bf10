#pragma once

// OpenSSL key handling shared by the identity and key-import code; not part of the public surface.

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <span>

namespace kelvo {

struct EVPKeyDeleter {
    void operator()(EVP_PKEY* key) const;
};
using UniqueEVPKey = std::unique_ptr<EVP_PKEY, EVPKeyDeleter>;

// An RSA private key from DER (PKCS#1 or PKCS#8) of at least 2048 bits; KelvoCryptoError otherwise.
UniqueEVPKey readRSAPrivateKeyDER(std::span<const std::uint8_t> der);
// KelvoCryptoError unless the key is RSA with a modulus of at least 2048 bits.
void requireUsableRSAKey(const EVP_PKEY* key);

} // namespace kelvo
