/*
 * Checks the byte layout of the login payload and the armoured SSH signatures made over it, for an
 * Ed25519 and an RSA identity. Both signature tests take the same path: build a payload, sign it,
 * check the line lengths of the armour, decode it, walk the blob field by field, then hand payload
 * and armour to ssh-keygen. The exact sizes pin the format, while ssh-keygen shows that a separate
 * implementation accepts the result.
 */
#include "IdentityTestSupport.h"

#include <KelvoCore/Trust/KelvoIdentity.h>
#include <KelvoCore/Trust/KelvoSSHWire.h>
#include <Tervex/Support/Base64.h>

#include <gtest/gtest.h>

using namespace kelvo;
using namespace identity_test;

namespace {

// Undoes the armour: the base64 between the marker lines.
Bytes unarmoured(const std::string& armour)
{
    std::string base64;
    std::size_t start = 0;
    for (std::size_t end; (end = armour.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = armour.substr(start, end - start);
        // Joining the lines without their newlines matters, because base64Decode refuses a
        // newline.
        if (line.rfind("-----", 0) != 0)
            base64 += line;
    }
    // A failed decode becomes an empty blob, which the size checks in the tests then report.
    return tervex::base64Decode(base64).value_or(Bytes{});
}

std::vector<std::size_t> lineLengths(const std::string& armour)
{
    std::vector<std::size_t> lengths;
    std::size_t start = 0;
    for (std::size_t end; (end = armour.find('\n', start)) != std::string::npos; start = end + 1)
        lengths.push_back(end - start);
    return lengths;
}

// Checks the signature with OpenSSH's own verifier, once without and once with the signer's key.
void expectOpenSSHAccepts(const KelvoIdentity& identity, const Bytes& message, const std::string& armour)
{
    TemporaryDirectory directory;
    writeBytes(directory / "payload", message);
    writeText(directory / "payload.sig", armour);
    // An allowed_signers line is a principal followed by a public key; the principal has to match
    // the -I argument of the verify call.
    writeText(directory / "allowed_signers", "user@kelvo " + identity.authorizedKey() + "\n");
    auto novalidate = run("ssh-keygen -Y check-novalidate -n kelvo-shell-auth-v1 -s " + quoted(directory / "payload.sig")
        + " < " + quoted(directory / "payload"));
    EXPECT_EQ(novalidate.status, 0) << novalidate.output;
    auto verify = run("ssh-keygen -Y verify -f " + quoted(directory / "allowed_signers") + " -I user@kelvo -n kelvo-shell-auth-v1 -s "
        + quoted(directory / "payload.sig") + " < " + quoted(directory / "payload"));
    EXPECT_EQ(verify.status, 0) << verify.output;
    // The namespace is part of the signed data, so the same signature must fail under another one.
    auto wrongNamespace = run("ssh-keygen -Y check-novalidate -n other -s " + quoted(directory / "payload.sig") + " < "
        + quoted(directory / "payload"));
    EXPECT_NE(wrongNamespace.status, 0);
}

void expectSignatureStructure(const KelvoIdentity& identity, const Bytes& blob, const std::string& algorithm)
{
    SSHWireReader reader(blob);
    EXPECT_EQ(reader.readRaw(6), (Bytes{'S', 'S', 'H', 'S', 'I', 'G'}));
    EXPECT_EQ(reader.readUInt32(), 1u);
    EXPECT_EQ(reader.readString(), identity.publicKeyBlob());
    EXPECT_EQ(reader.readText(), "kelvo-shell-auth-v1");
    EXPECT_EQ(reader.readString(), Bytes{});
    EXPECT_EQ(reader.readText(), "sha512");
    // The last field is a string that wraps the algorithm name and the signature bytes. Those
    // bytes are left to ssh-keygen.
    SSHWireReader signature(reader.readString());
    EXPECT_EQ(signature.readText(), algorithm);
    EXPECT_TRUE(reader.remaining().empty());
}

} // namespace

TEST(LoginPayloadTest, Layout)
{
    Bytes payload = KelvoAuthentication::payload(Bytes{1, 2}, "u", "s");
    Bytes expected{'K', 'E', 'L', 'V', 'O', '-', 'A', 'U', 'T', 'H', '-', 'V', '1', 0,
        0, 0, 0, 2, 1, 2, 0, 0, 0, 1, 'u', 0, 0, 0, 1, 's'};
    EXPECT_EQ(payload, expected);
    // 14 bytes of prefix with its zero, then three fields with 4-byte lengths: 14 + (4 + 2) + (4 +
    // 1) + (4 + 1) = 30.
    EXPECT_EQ(payload.size(), 30u);

    Bytes empty = KelvoAuthentication::payload(Bytes{}, "", "");
    ASSERT_EQ(empty.size(), 26u);
    EXPECT_EQ(Bytes(empty.begin() + 14, empty.end()), Bytes(12, 0));

    // The length counts UTF-8 bytes, not letters.
    Bytes named = KelvoAuthentication::payload(Bytes{}, "用户", "");
    // The empty first field takes bytes 14 to 17, so the second length starts at 18. Two
    // characters of three bytes each give 6.
    EXPECT_EQ(Bytes(named.begin() + 18, named.begin() + 22), (Bytes{0, 0, 0, 6}));
}

TEST(LoginSignatureTest, Ed25519SignatureVerifiesWithOpenSSH)
{
    KelvoIdentity identity;
    Bytes message = KelvoAuthentication::payload(Bytes(32, 7), "alice", "host-1");
    std::string armour = identity.sshSignaturePEM(message);
    EXPECT_EQ(armour.find('\r'), std::string::npos);
    EXPECT_EQ(armour.back(), '\n');
    // 189 bytes become 252 base64 characters, which is 3 * 70 + 42; 29 and 27 are the marker
    // lines.
    EXPECT_EQ(lineLengths(armour), (std::vector<std::size_t>{29, 70, 70, 70, 42, 27}));
    Bytes blob = unarmoured(armour);
    // 6 magic + 4 version + 55 key + 23 namespace + 4 reserved + 10 hash name + 87 signature =
    // 189.
    EXPECT_EQ(blob.size(), 189u);
    expectSignatureStructure(identity, blob, "ssh-ed25519");
    expectOpenSSHAccepts(identity, message, armour);
}

TEST(LoginSignatureTest, RSASignatureVerifiesWithOpenSSH)
{
    KelvoIdentity identity(KelvoKeyAlgorithm::rsa);
    Bytes message = KelvoAuthentication::payload(Bytes(32, 9), "bob", "host-2");
    std::string armour = identity.sshSignaturePEM(message);
    std::vector<std::size_t> expectedLines{29};
    // 866 bytes become 1156 base64 characters, which is 16 * 70 + 36.
    expectedLines.insert(expectedLines.end(), 16, 70);
    expectedLines.push_back(36);
    expectedLines.push_back(27);
    EXPECT_EQ(lineLengths(armour), expectedLines);
    Bytes blob = unarmoured(armour);
    EXPECT_EQ(blob.size(), 866u);
    expectSignatureStructure(identity, blob, "rsa-sha2-512");
    expectOpenSSHAccepts(identity, message, armour);
}
