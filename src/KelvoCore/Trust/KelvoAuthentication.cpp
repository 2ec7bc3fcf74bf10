/*
 * Produces the bytes of a login: the payload that binds a host's challenge to a user name and a
 * server instance, and an armoured SSHSIG signature over a message. The key does not sign the
 * message itself but a structure holding its SHA-512 digest; the signature then goes into a blob
 * with the public key.
 */
#include <KelvoCore/Trust/KelvoIdentity.h>

#include <KelvoCore/Trust/KelvoCryptoError.h>
#include <KelvoCore/Trust/KelvoSSHWire.h>
#include <KelvoProtocol/KelvoProtocolVersion.h>

#include <openssl/evp.h>

namespace kelvo {

namespace {

// The explicit length of 14 keeps the zero byte after the 13 visible characters; built from the
// literal alone, the view would stop before it.
constexpr std::string_view payloadTag{"KELVO-AUTH-V1\0", 14};
constexpr std::string_view signatureMagic = "SSHSIG";
constexpr std::string_view signatureHash = "sha512";

std::vector<std::uint8_t> sha512(std::span<const std::uint8_t> data)
{
    std::vector<std::uint8_t> digest(64);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha512(), nullptr) <= 0)
        throw KelvoCryptoError("SHA-512");
    return digest;
}

} // namespace

std::vector<std::uint8_t> KelvoAuthentication::payload(std::span<const std::uint8_t> challenge,
    std::string_view username, std::string_view serverInstance)
{
    SSHWireWriter writer;
    writer.appendRaw(payloadTag);
    writer.appendString(challenge);
    writer.appendString(username);
    writer.appendString(serverInstance);
    return writer.data();
}

std::string KelvoIdentity::sshSignaturePEM(std::span<const std::uint8_t> message) const
{
    SSHWireWriter signedData;
    signedData.appendRaw(signatureMagic);
    signedData.appendString(KelvoProtocolVersion::sshSignatureNamespace);
    signedData.appendString(std::string_view());
    signedData.appendString(signatureHash);
    signedData.appendString(sha512(message));

    SSHWireWriter signature;
    // The name here is that of the signature scheme, so an RSA key says "rsa-sha2-512" although
    // its public key blob says "ssh-rsa".
    if (algorithm() == KelvoKeyAlgorithm::rsa) {
        signature.appendString("rsa-sha2-512");
        signature.appendString(rsaSHA512Signature(signedData.data()));
    } else {
        signature.appendString("ssh-ed25519");
        signature.appendString(ed25519Signature(signedData.data()));
    }

    SSHWireWriter blob;
    blob.appendRaw(signatureMagic);
    blob.appendUInt32(1);
    blob.appendString(publicKeyBlob());
    // Namespace, reserved field and hash name must repeat what was signed above: a verifier
    // rebuilds the signed data from them, so changing one side alone breaks verification.
    blob.appendString(KelvoProtocolVersion::sshSignatureNamespace);
    blob.appendString(std::string_view());
    blob.appendString(signatureHash);
    blob.appendString(signature.data());
    return pemEncodeSSHSignature(blob.data());
}

} // namespace kelvo
