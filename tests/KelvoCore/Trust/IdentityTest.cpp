/*
 * Covers the key algorithm names, the public and private forms of an identity, and the errors
 * raised for unusable keys. For both algorithms a new identity is generated, its encoded forms are
 * checked byte by byte, and a second identity is rebuilt from the raw form and must match the
 * first. ssh-keygen and openssl then read the exported data, so the encodings are not judged by
 * the library's own code alone.
 */
#include "IdentityTestSupport.h"

#include <KelvoCore/SSH/KelvoSSHError.h>
#include <KelvoCore/Trust/KelvoCryptoError.h>
#include <KelvoCore/Trust/KelvoIdentity.h>
#include <KelvoCore/Trust/KelvoIdentityImportError.h>
#include <KelvoCore/Trust/KelvoSSHWire.h>
#include <Tervex/Support/Base64.h>

#include <gtest/gtest.h>

using namespace kelvo;
using namespace identity_test;

namespace {

// Empty parts are kept: a double space yields an extra part, so the count of fields in an
// authorized key line also proves single spaces.
std::vector<std::string> splitSpaces(const std::string& line)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = line.find(' ', start)) != std::string::npos; start = end + 1)
        parts.push_back(line.substr(start, end - start));
    parts.push_back(line.substr(start));
    return parts;
}

// ssh-keygen reads the line as a public key and prints "<bits> SHA256:... kelvo-linux (<TYPE>)".
std::string keygenListing(const KelvoIdentity& identity)
{
    TemporaryDirectory directory;
    writeText(directory / "key.pub", identity.authorizedKey() + "\n");
    CommandResult result = run("ssh-keygen -l -f " + quoted(directory / "key.pub"));
    // This check does not stop the test, so the caller's searches still run and print the same
    // output.
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
}

} // namespace

// Raw values are matched by exact case, which keeps them apart from the display names. The order
// of allCases() is fixed too.
TEST(KeyAlgorithmTest, RawValuesAndNames)
{
    EXPECT_EQ(KelvoKeyAlgorithm::fromRawValue("ed25519"), KelvoKeyAlgorithm::ed25519);
    EXPECT_EQ(KelvoKeyAlgorithm::fromRawValue("rsa"), KelvoKeyAlgorithm::rsa);
    EXPECT_FALSE(KelvoKeyAlgorithm::fromRawValue("RSA"));
    EXPECT_FALSE(KelvoKeyAlgorithm::fromRawValue("Ed25519"));
    EXPECT_EQ(KelvoKeyAlgorithm(KelvoKeyAlgorithm::ed25519).displayName(), "Ed25519");
    EXPECT_EQ(KelvoKeyAlgorithm(KelvoKeyAlgorithm::rsa).displayName(), "RSA 3072");
    auto all = KelvoKeyAlgorithm::allCases();
    EXPECT_EQ(all[0], KelvoKeyAlgorithm::ed25519);
    EXPECT_EQ(all[1], KelvoKeyAlgorithm::rsa);
}

TEST(IdentityTest, Ed25519PublicFormsAndRebuild)
{
    KelvoIdentity identity;
    EXPECT_EQ(identity.algorithm(), KelvoKeyAlgorithm::ed25519);
    EXPECT_EQ(identity.rawRepresentation().size(), 32u);
    const Bytes& blob = identity.publicKeyBlob();
    // 4 + 11 for the algorithm name and 4 + 32 for the key give 51.
    ASSERT_EQ(blob.size(), 51u);
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 15), (Bytes{0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9'}));
    EXPECT_EQ(Bytes(blob.begin() + 15, blob.begin() + 19), (Bytes{0, 0, 0, 32}));

    auto fields = splitSpaces(identity.authorizedKey());
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0], "ssh-ed25519");
    // 51 bytes are 17 groups of three, hence 17 * 4 = 68 characters and no padding.
    EXPECT_EQ(fields[1].size(), 68u);
    EXPECT_EQ(tervex::base64Decode(fields[1]), blob);
    EXPECT_EQ(fields[2], "kelvo-linux");

    // No algorithm is passed: 32 raw bytes are taken as an Ed25519 key, and other lengths are read
    // as DER.
    KelvoIdentity rebuilt(identity.rawRepresentation());
    EXPECT_EQ(rebuilt.publicKeyBlob(), blob);
    EXPECT_EQ(rebuilt.authorizedKey(), identity.authorizedKey());
    EXPECT_EQ(rebuilt.rawRepresentation(), identity.rawRepresentation());

    std::string listing = keygenListing(identity);
    EXPECT_NE(listing.find("256 SHA256:"), std::string::npos) << listing;
    EXPECT_NE(listing.find("kelvo-linux (ED25519)"), std::string::npos) << listing;
}

TEST(IdentityTest, RSAPublicFormsRebuildAndSignature)
{
    KelvoIdentity identity(KelvoKeyAlgorithm::rsa);
    EXPECT_EQ(identity.algorithm(), KelvoKeyAlgorithm::rsa);
    const Bytes& blob = identity.publicKeyBlob();
    // 11 bytes of name, 7 of exponent and 4 + 385 of modulus give 407.
    ASSERT_EQ(blob.size(), 407u);
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 11), (Bytes{0, 0, 0, 7, 's', 's', 'h', '-', 'r', 's', 'a'}));
    EXPECT_EQ(Bytes(blob.begin() + 11, blob.begin() + 18), (Bytes{0, 0, 0, 3, 1, 0, 1}));
    // 0x0181 is 385: the 384 bytes of a 3072-bit modulus plus a zero byte, needed because its top
    // bit is set.
    EXPECT_EQ(Bytes(blob.begin() + 18, blob.begin() + 23), (Bytes{0, 0, 1, 0x81, 0}));

    // PKCS#1 RSAPrivateKey: SEQUENCE { INTEGER 0, INTEGER n, ... }, where PKCS#8 would have an
    // AlgorithmIdentifier SEQUENCE after the version.
    const Bytes& der = identity.rawRepresentation();
    // Stops here on short data, since the iterators below would run past its end.
    ASSERT_GT(der.size(), 10u);
    EXPECT_EQ(der[0], 0x30);
    // The SEQUENCE header takes four bytes, its tag, a length marker and two length bytes, so the
    // version starts at offset 4. The final 0x02 is the tag of the modulus.
    EXPECT_EQ(Bytes(der.begin() + 4, der.begin() + 8), (Bytes{0x02, 0x01, 0x00, 0x02}));

    KelvoIdentity rebuilt(der);
    EXPECT_EQ(rebuilt.publicKeyBlob(), blob);
    EXPECT_EQ(rebuilt.authorizedKey(), identity.authorizedKey());
    EXPECT_EQ(rebuilt.rawRepresentation(), der);

    std::string listing = keygenListing(identity);
    EXPECT_NE(listing.find("3072 SHA256:"), std::string::npos) << listing;
    EXPECT_NE(listing.find("kelvo-linux (RSA)"), std::string::npos) << listing;

    // The raw signature verifies independently as PKCS#1 v1.5 over SHA-512.
    Bytes data{'k', 'e', 'l', 'v', 'o'};
    Bytes signature = identity.rsaSHA512Signature(data);
    // An RSA signature is as long as the modulus: 3072 / 8 = 384.
    EXPECT_EQ(signature.size(), 384u);
    TemporaryDirectory directory;
    writeBytes(directory / "key.der", der);
    writeBytes(directory / "data", data);
    writeBytes(directory / "signature", signature);
    // The public key is derived from the exported private key, so the check also ties
    // rawRepresentation() to the key that signed.
    auto publicKey = run("openssl pkey -inform DER -in " + quoted(directory / "key.der") + " -pubout -out "
        + quoted(directory / "public.pem"));
    ASSERT_EQ(publicKey.status, 0) << publicKey.output;
    auto verified = run("openssl dgst -sha512 -verify " + quoted(directory / "public.pem") + " -signature "
        + quoted(directory / "signature") + " " + quoted(directory / "data"));
    EXPECT_EQ(verified.status, 0) << verified.output;
}

TEST(IdentityTest, RawRepresentationOfOtherLengthsIsReadAsDER)
{
    for (std::size_t length : {0u, 31u, 33u, 64u}) {
        Bytes bytes(length, 0x42);
        // The braces are needed. With parentheses the statement would declare a new variable named
        // bytes, build a default identity and throw nothing.
        EXPECT_THROW(KelvoIdentity{bytes}, KelvoCryptoError) << length;
    }
}

TEST(IdentityTest, RSASignatureOfEd25519IdentityIsUnsupported)
{
    KelvoIdentity identity;
    try {
        identity.rsaSHA512Signature(Bytes{1});
        // Reached when nothing was thrown; without it the test would pass silently.
        FAIL();
    } catch (const KelvoSSHError& error) {
        EXPECT_EQ(error.errorCase(), KelvoSSHError::Case::unsupportedKey);
        // what() returns a C string, so the text is compared and not the pointer.
        EXPECT_STREQ(error.what(), "SSH 当前仅支持 Ed25519 身份密钥");
    }
}

TEST(IdentityImportErrorTest, Texts)
{
    using Case = KelvoIdentityImportError::Case;
    EXPECT_STREQ(KelvoIdentityImportError(Case::insecureRSAKeySize).what(), "RSA 密钥至少需要 2048 位");
    EXPECT_STREQ(KelvoIdentityImportError(Case::unsupportedFormat).what(),
        "请选择 Ed25519 或 RSA OpenSSH 私钥，或者 PKCS#1/PKCS#8 RSA 私钥");
    // These five cases share one text, so the message cannot tell them apart; errorCase() can.
    for (Case c : {Case::invalidEncoding, Case::truncated, Case::invalidCheckValue, Case::invalidKey, Case::invalidPadding})
        EXPECT_STREQ(KelvoIdentityImportError(c).what(), "OpenSSH 私钥格式无效或文件已损坏");
    EXPECT_EQ(KelvoIdentityImportError(Case::truncated), KelvoIdentityImportError(Case::truncated));
    // Both errors have the same text, which shows that equality depends on the case and not on the
    // message.
    EXPECT_FALSE(KelvoIdentityImportError(Case::truncated) == KelvoIdentityImportError(Case::invalidKey));
}
