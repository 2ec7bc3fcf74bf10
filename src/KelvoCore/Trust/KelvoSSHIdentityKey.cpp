#include <KelvoCore/Trust/KelvoSSHIdentityKey.h>

#include <KelvoCore/SSH/KelvoSSHError.h>
#include <KelvoCore/Trust/KelvoSSHWire.h>
#include <KelvoCore/Trust/KelvoSecretBytes.h>
#include <Tervex/Support/Base64.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstring>

namespace kelvo {

namespace {

[[noreturn]] void refuse()
{
    throw KelvoSSHError(KelvoSSHError::Case::invalidIdentityKey);
}

std::string armourOpenSSH(std::span<const std::uint8_t> structure)
{
    std::string base64 = tervex::base64Encode(structure);
    std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    for (std::size_t i = 0; i < base64.size(); i += 70) {
        text.append(base64, i, 70);
        text += '\n';
    }
    cleanseBytes(base64);
    text += "-----END OPENSSH PRIVATE KEY-----\n";
    return text;
}

std::string ed25519PrivateKeyText(const KelvoIdentity& identity)
{
    const auto& seed = identity.rawRepresentation();
    SSHWireReader blob(identity.publicKeyBlob());
    if (blob.readText() != "ssh-ed25519") {
        refuse();
    }
    auto publicKey = blob.readString();
    if (seed.size() != 32 || publicKey.size() != 32) {
        refuse();
    }
    std::uint32_t check = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check);

    SSHWireWriter section;
    section.appendUInt32(check);
    section.appendUInt32(check);
    section.appendString("ssh-ed25519");
    section.appendString(publicKey);
    std::vector<std::uint8_t> secret(seed.begin(), seed.end());
    KelvoCleanseOnExit wipeSecret(secret);
    secret.insert(secret.end(), publicKey.begin(), publicKey.end());
    section.appendString(secret);
    section.appendString("");
    for (std::uint8_t pad = 1; section.data().size() % 8 != 0; ++pad) {
        section.data().push_back(pad);
    }
    KelvoCleanseOnExit wipeSection(section.data());

    SSHWireWriter structure;
    structure.appendRaw(std::string_view("openssh-key-v1\0", 15));
    structure.appendString("none");
    structure.appendString("none");
    structure.appendString("");
    structure.appendUInt32(1);
    structure.appendString(identity.publicKeyBlob());
    structure.appendString(section.data());
    KelvoCleanseOnExit wipeStructure(structure.data());
    return armourOpenSSH(structure.data());
}

std::string rsaPrivateKeyText(const KelvoIdentity& identity)
{
    const auto& der = identity.rawRepresentation();
    const unsigned char* cursor = der.data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der.size()));
    if (!key) {
        refuse();
    }
    BIO* bio = BIO_new(BIO_s_secmem());
    bool written = bio && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    EVP_PKEY_free(key);
    std::string text;
    if (written) {
        char* data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        text.assign(data, static_cast<std::size_t>(length));
    }
    BIO_free(bio);
    if (!written) {
        refuse();
    }
    return text;
}

} // namespace

std::string openSSHPublicKeyText(ssh_key key)
{
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK) {
        throw KelvoSSHLibraryError("cannot encode an SSH public key");
    }
    std::string text = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + base64;
    ssh_string_free_char(base64);
    return text;
}

UniqueSSHKey importIdentityKey(const KelvoIdentity& identity)
{
    std::string text = identity.algorithm() == KelvoKeyAlgorithm::ed25519 ? ed25519PrivateKeyText(identity)
                                                                          : rsaPrivateKeyText(identity);
    ssh_key imported = nullptr;
    int status = ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &imported);
    cleanseBytes(text);
    UniqueSSHKey key(imported);
    if (status != SSH_OK || !key) {
        refuse();
    }
    std::string expected = tervex::base64Encode(identity.publicKeyBlob());
    char* actual = nullptr;
    bool same = ssh_pki_export_pubkey_base64(key.get(), &actual) == SSH_OK && expected == actual;
    ssh_string_free_char(actual);
    if (!same) {
        refuse();
    }
    return key;
}

} // namespace kelvo
