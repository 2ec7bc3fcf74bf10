#pragma once

#include <KelvoCore/Trust/KelvoIdentity.h>

#include <libssh/libssh.h>

#include <memory>
#include <string>

namespace kelvo {

struct SSHKeyDeleter {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using UniqueSSHKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, SSHKeyDeleter>;

// The identity as a libssh private key, built in memory only: Ed25519 through an unencrypted
// openssh-key-v1 text, RSA through PKCS#8 PEM; both texts are wiped after the import. libssh
// then signs "ssh-ed25519" or "rsa-sha2-512" itself. Throws KelvoSSHError::invalidIdentityKey
// when libssh refuses the key or its public half differs from the identity's blob.
UniqueSSHKey importIdentityKey(const KelvoIdentity& identity);

// "algorithm base64-blob", the OpenSSH public-key text without a comment.
std::string openSSHPublicKeyText(ssh_key key);

} // namespace kelvo
