#include "IdentityTestSupport.h"

#include <KelvoCore/Trust/KelvoIdentity.h>
#include <KelvoCore/Trust/KelvoIdentityImportError.h>
#include <KelvoCore/Trust/KelvoSSHWire.h>
#include <Tervex/Support/Base64.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>

using namespace kelvo;
using namespace identity_test;
using ImportCase = KelvoIdentityImportError::Case;

namespace {

// The fields of an OpenSSH private-key file, taken apart so that tests can break one at a time.
struct OpenSSHKey {
    Bytes magic{'o', 'p', 'e', 'n', 's', 's', 'h', '-', 'k', 'e', 'y', '-', 'v', '1', 0};
    std::string cipher = "none";
    std::string kdf = "none";
    Bytes kdfOptions;
    std::uint32_t count = 1;
    Bytes publicBlob;
    std::uint32_t check1 = 0;
    std::uint32_t check2 = 0;
    std::string keyType;
    std::vector<Bytes> keyFields; // string bodies: 2 for Ed25519, 6 mpints for RSA
    Bytes comment;
    Bytes padding;
    Bytes trailer; // after the private section

    static OpenSSHKey parse(const std::string& text)
    {
        std::string base64;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = text.substr(start, end - start);
            if (line.rfind("-----", 0) != 0)
                base64 += line;
        }
        SSHWireReader reader(tervex::base64Decode(base64).value());
        OpenSSHKey key;
        key.magic = reader.readRaw(15);
        key.cipher = reader.readText();
        key.kdf = reader.readText();
        key.kdfOptions = reader.readString();
        key.count = reader.readUInt32();
        key.publicBlob = reader.readString();
        SSHWireReader section(reader.readString());
        key.check1 = section.readUInt32();
        key.check2 = section.readUInt32();
        key.keyType = section.readText();
        for (int i = 0, fields = key.keyType == "ssh-rsa" ? 6 : 2; i < fields; ++i)
            key.keyFields.push_back(section.readString());
        key.comment = section.readString();
        key.padding = section.remaining();
        return key;
    }

    Bytes structure() const
    {
        SSHWireWriter section;
        section.appendUInt32(check1);
        section.appendUInt32(check2);
        section.appendString(keyType);
        for (const Bytes& field : keyFields)
            section.appendString(field);
        section.appendString(comment);
        section.appendRaw(padding);
        SSHWireWriter writer;
        writer.appendRaw(magic);
        writer.appendString(cipher);
        writer.appendString(kdf);
        writer.appendString(kdfOptions);
        writer.appendUInt32(count);
        writer.appendString(publicBlob);
        writer.appendString(section.data());
        writer.appendRaw(trailer);
        return writer.data();
    }
};

std::string armoured(const Bytes& structure, const std::string& lineEnd = "\n")
{
    std::string base64 = tervex::base64Encode(structure);
    std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----" + lineEnd;
    for (std::size_t i = 0; i < base64.size(); i += 70)
        text += base64.substr(i, 70) + lineEnd;
    return text + "-----END OPENSSH PRIVATE KEY-----" + lineEnd;
}

std::optional<ImportCase> importFailure(const Bytes& data)
{
    try {
        KelvoIdentity::importPrivateKey(data);
        return std::nullopt;
    } catch (const KelvoIdentityImportError& error) {
        return error.errorCase();
    }
}

// The base64 field of an authorized-keys or .pub line.
std::string publicBase64(const std::string& line)
{
    std::size_t first = line.find(' ');
    return line.substr(first + 1, line.find_first_of(" \n", first + 1) - first - 1);
}

class KeyFiles {
public:
    // ssh-keygen writes `<name>` (OpenSSH private key) and `<name>.pub`.
    std::filesystem::path sshKeygen(const std::string& name, const std::string& options, const std::string& passphrase = "")
    {
        auto path = directory_ / name;
        auto result = run("ssh-keygen -q " + options + " -C 'comment of " + name + "' -N '" + passphrase + "' -f " + quoted(path));
        EXPECT_EQ(result.status, 0) << result.output;
        return path;
    }

    // A copy of an OpenSSH key rewritten by ssh-keygen in another format ("PEM" or "PKCS8").
    std::filesystem::path converted(const std::filesystem::path& key, const std::string& format)
    {
        auto path = key;
        path += "." + format;
        std::filesystem::copy_file(key, path);
        auto result = run("ssh-keygen -q -p -N '' -P '' -m " + format + " -f " + quoted(path));
        EXPECT_EQ(result.status, 0) << result.output;
        return path;
    }

    std::filesystem::path openssl(const std::string& name, const std::string& arguments)
    {
        auto path = directory_ / name;
        auto result = run("openssl " + arguments + " -out " + quoted(path));
        EXPECT_EQ(result.status, 0) << result.output;
        return path;
    }

private:
    TemporaryDirectory directory_;
};

} // namespace

TEST(IdentityImportTest, RSAKeysImportFromEveryForm)
{
    KeyFiles files;
    for (int bits : {2048, 3072, 4096}) {
        std::string name = "rsa" + std::to_string(bits);
        auto openSSH = files.sshKeygen(name, "-t rsa -b " + std::to_string(bits));
        auto pkcs1 = files.converted(openSSH, "PEM");
        auto pkcs8 = files.converted(openSSH, "PKCS8");
        auto pkcs1DER = files.openssl(name + ".pkcs1.der", "rsa -traditional -outform DER -in " + quoted(pkcs1));
        auto pkcs8DER = files.openssl(name + ".pkcs8.der", "pkcs8 -topk8 -nocrypt -outform DER -in " + quoted(pkcs1));
        std::string expectedBase64 = publicBase64(readText(openSSH.string() + ".pub"));

        for (const auto& path : {openSSH, pkcs1, pkcs8, pkcs1DER, pkcs8DER}) {
            SCOPED_TRACE(path.filename().string());
            KelvoIdentity identity = KelvoIdentity::importPrivateKey(readBytes(path));
            EXPECT_EQ(identity.algorithm(), KelvoKeyAlgorithm::rsa);
            EXPECT_EQ(identity.authorizedKey(), "ssh-rsa " + expectedBase64 + " kelvo-linux");
            // Whatever the file held, the stored form is the PKCS#1 DER that openssl writes.
            EXPECT_EQ(identity.rawRepresentation(), readBytes(pkcs1DER));
        }
    }
}

TEST(IdentityImportTest, Ed25519KeysImport)
{
    KeyFiles files;
    auto openSSH = files.sshKeygen("ed", "-t ed25519");
    std::string text = readText(openSSH);
    KelvoIdentity identity = KelvoIdentity::importPrivateKey(bytesOf(text));
    EXPECT_EQ(identity.algorithm(), KelvoKeyAlgorithm::ed25519);
    EXPECT_EQ(identity.authorizedKey(), "ssh-ed25519 " + publicBase64(readText(openSSH.string() + ".pub")) + " kelvo-linux");
    EXPECT_EQ(identity.publicKeyBlob(), OpenSSHKey::parse(text).publicBlob);

    // Any 32 bytes are a raw seed, even text.
    Bytes seed = bytesOf("0123456789abcdef0123456789abcdef");
    KelvoIdentity raw = KelvoIdentity::importPrivateKey(seed);
    EXPECT_EQ(raw.algorithm(), KelvoKeyAlgorithm::ed25519);
    EXPECT_EQ(raw.rawRepresentation(), seed);
}

TEST(IdentityImportTest, OpenSSHStructureCases)
{
    KeyFiles files;
    const OpenSSHKey ed = OpenSSHKey::parse(readText(files.sshKeygen("ed", "-t ed25519")));
    const OpenSSHKey rsa = OpenSSHKey::parse(readText(files.sshKeygen("rsa", "-t rsa -b 2048")));
    const OpenSSHKey otherEd = OpenSSHKey::parse(readText(files.sshKeygen("ed2", "-t ed25519")));
    const OpenSSHKey otherRSA = OpenSSHKey::parse(readText(files.sshKeygen("rsa2", "-t rsa -b 2048")));

    struct Case {
        const char* name;
        const OpenSSHKey& base;
        std::function<void(OpenSSHKey&)> change;
        std::optional<ImportCase> expected;
    };
    const Case cases[] = {
        {"unchanged Ed25519", ed, [](auto&) {}, std::nullopt},
        {"unchanged RSA", rsa, [](auto&) {}, std::nullopt},
        {"padding 1..7", ed, [](auto& k) { k.padding = {1, 2, 3, 4, 5, 6, 7}; }, std::nullopt},
        {"empty padding", ed, [](auto& k) { k.padding.clear(); }, std::nullopt},
        {"bytes after the private section", ed, [](auto& k) { k.trailer = {9, 9, 9}; }, std::nullopt},
        {"padding 1 2 4", ed, [](auto& k) { k.padding = {1, 2, 4}; }, ImportCase::invalidPadding},
        {"padding past 255", ed,
            [](auto& k) {
                k.padding.clear();
                for (int i = 0; i < 300; ++i)
                    k.padding.push_back(static_cast<std::uint8_t>(i + 1));
            },
            ImportCase::invalidPadding},
        {"wrong magic", ed, [](auto& k) { k.magic[0] = 'O'; }, ImportCase::unsupportedFormat},
        {"cipher none, KDF bcrypt", ed, [](auto& k) { k.kdf = "bcrypt"; }, ImportCase::encryptedKeyUnsupported},
        {"cipher aes256-ctr", ed, [](auto& k) { k.cipher = "aes256-ctr"; }, ImportCase::encryptedKeyUnsupported},
        {"cipher name not UTF-8", ed, [](auto& k) { k.cipher = "\xC3\x28"; }, ImportCase::invalidEncoding},
        {"no key", ed, [](auto& k) { k.count = 0; }, ImportCase::multipleKeysUnsupported},
        {"two keys", ed, [](auto& k) { k.count = 2; }, ImportCase::multipleKeysUnsupported},
        {"check values differ", ed, [](auto& k) { k.check2 = k.check1 + 1; }, ImportCase::invalidCheckValue},
        {"ECDSA key type", ed, [](auto& k) { k.keyType = "ecdsa-sha2-nistp256"; }, ImportCase::unsupportedAlgorithm},
        {"short public key", ed, [](auto& k) { k.keyFields[0].pop_back(); }, ImportCase::invalidKey},
        {"pair ends in another public key", ed, [](auto& k) { k.keyFields[1].back() ^= 1; }, ImportCase::invalidKey},
        {"Ed25519 outer blob of another key", ed, [&](auto& k) { k.publicBlob = otherEd.publicBlob; }, ImportCase::invalidKey},
        {"RSA outer blob of another key", rsa, [&](auto& k) { k.publicBlob = otherRSA.publicBlob; }, ImportCase::invalidKey},
        {"RSA zero iqmp", rsa, [](auto& k) { k.keyFields[3] = {0}; }, ImportCase::invalidKey},
        {"RSA empty e", rsa, [](auto& k) { k.keyFields[1].clear(); }, ImportCase::invalidKey},
        {"RSA negative d", rsa, [](auto& k) { k.keyFields[2] = {0x80, 1}; }, ImportCase::invalidKey},
        {"RSA d of another key", rsa, [&](auto& k) { k.keyFields[2] = otherRSA.keyFields[2]; }, ImportCase::invalidKey},
        {"RSA p of another key", rsa, [&](auto& k) { k.keyFields[4] = otherRSA.keyFields[4]; }, ImportCase::invalidKey},
    };
    for (const Case& c : cases) {
        OpenSSHKey key = c.base;
        c.change(key);
        EXPECT_EQ(importFailure(bytesOf(armoured(key.structure()))), c.expected) << c.name;
    }
}

TEST(IdentityImportTest, OpenSSHTextCases)
{
    KeyFiles files;
    auto path = files.sshKeygen("ed", "-t ed25519");
    std::string text = readText(path);
    Bytes structure = OpenSSHKey::parse(text).structure();
    std::string expected = KelvoIdentity::importPrivateKey(bytesOf(text)).authorizedKey();

    for (const std::string lineEnd : {"\r\n", "\r", "\n\n", "\u2028", "\u0085"})
        EXPECT_EQ(KelvoIdentity::importPrivateKey(bytesOf(armoured(structure, lineEnd))).authorizedKey(), expected);

    std::string trailingSpace = text;
    trailingSpace.insert(trailingSpace.find('\n', trailingSpace.find('\n') + 1), " ");
    EXPECT_EQ(importFailure(bytesOf(trailingSpace)), ImportCase::invalidEncoding);
    EXPECT_EQ(importFailure(bytesOf("comment line\n" + text)), ImportCase::invalidEncoding);

    Bytes half(structure.begin(), structure.begin() + static_cast<std::ptrdiff_t>(structure.size() / 2));
    EXPECT_EQ(importFailure(bytesOf(armoured(half))), ImportCase::truncated);
    EXPECT_EQ(importFailure(bytesOf(armoured(Bytes(structure.begin(), structure.begin() + 12)))), ImportCase::truncated);
    EXPECT_EQ(importFailure(bytesOf("-----BEGIN OPENSSH PRIVATE KEY-----\n-----END OPENSSH PRIVATE KEY-----\n")),
        ImportCase::truncated);

    EXPECT_EQ(importFailure(readBytes(path.string() + ".pub")), ImportCase::unsupportedFormat);
}

TEST(IdentityImportTest, EncryptedKeysAreRefused)
{
    KeyFiles files;
    auto openSSH = files.sshKeygen("ed", "-t ed25519", "secret");
    auto pem = files.converted(files.sshKeygen("rsa", "-t rsa -b 2048"), "PEM");
    auto traditional = files.openssl("rsa.enc.pem", "rsa -traditional -aes256 -passout pass:secret -in " + quoted(pem));
    auto pkcs8 = files.openssl("rsa.enc.p8", "pkcs8 -topk8 -v2 aes256 -passout pass:secret -in " + quoted(pem));
    ASSERT_NE(readText(traditional).find("Proc-Type: 4,ENCRYPTED"), std::string::npos);
    ASSERT_NE(readText(pkcs8).find("ENCRYPTED PRIVATE KEY"), std::string::npos);
    for (const auto& path : {openSSH, traditional, pkcs8})
        EXPECT_EQ(importFailure(readBytes(path)), ImportCase::encryptedKeyUnsupported) << path.filename();
}

TEST(IdentityImportTest, ShortRSAKeyIsRefusedInEveryForm)
{
    KeyFiles files;
    auto openSSH = files.sshKeygen("rsa1024", "-t rsa -b 1024");
    auto pkcs1 = files.converted(openSSH, "PEM");
    auto pkcs8 = files.converted(openSSH, "PKCS8");
    auto pkcs1DER = files.openssl("rsa1024.pkcs1.der", "rsa -traditional -outform DER -in " + quoted(pkcs1));
    auto pkcs8DER = files.openssl("rsa1024.pkcs8.der", "pkcs8 -topk8 -nocrypt -outform DER -in " + quoted(pkcs1));
    EXPECT_EQ(importFailure(readBytes(openSSH)), ImportCase::insecureRSAKeySize);
    EXPECT_EQ(importFailure(readBytes(pkcs1)), ImportCase::invalidKey);
    EXPECT_EQ(importFailure(readBytes(pkcs8)), ImportCase::invalidKey);
    EXPECT_EQ(importFailure(readBytes(pkcs1DER)), ImportCase::unsupportedFormat);
    EXPECT_EQ(importFailure(readBytes(pkcs8DER)), ImportCase::unsupportedFormat);
}

TEST(IdentityImportTest, OtherKeyTypesAreRefused)
{
    KeyFiles files;
    auto ecdsa = files.sshKeygen("ecdsa", "-t ecdsa");
    auto edPKCS8 = files.openssl("ed.p8", "genpkey -algorithm ed25519");
    auto edPKCS8DER = files.openssl("ed.p8.der", "genpkey -algorithm ed25519 -outform DER");
    auto ecPKCS8 = files.openssl("ec.p8", "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256");
    auto ecTraditional = files.openssl("ec.pem", "ec -in " + quoted(ecPKCS8));
    ASSERT_NE(readText(ecTraditional).find("BEGIN EC PRIVATE KEY"), std::string::npos);

    EXPECT_EQ(importFailure(readBytes(ecdsa)), ImportCase::unsupportedAlgorithm);
    EXPECT_EQ(importFailure(readBytes(edPKCS8)), ImportCase::invalidKey);
    EXPECT_EQ(importFailure(readBytes(ecPKCS8)), ImportCase::invalidKey);
    EXPECT_EQ(importFailure(readBytes(ecTraditional)), ImportCase::unsupportedFormat);
    EXPECT_EQ(importFailure(readBytes(edPKCS8DER)), ImportCase::unsupportedFormat);
    EXPECT_EQ(importFailure(Bytes{}), ImportCase::unsupportedFormat);
    EXPECT_EQ(importFailure(Bytes(33, 0)), ImportCase::unsupportedFormat);
    EXPECT_EQ(importFailure(bytesOf("-----BEGIN RSA PRIVATE KEY-----\nnot a key\n-----END RSA PRIVATE KEY-----\n")),
        ImportCase::invalidKey);
}

// Damaged files of every kind end in an import error, never in another failure or a crash.
TEST(IdentityImportTest, DamagedKeysOnlyFailWithImportErrors)
{
    KeyFiles files;
    std::vector<Bytes> structures;
    for (const auto& [name, options] : {std::pair{"ed", "-t ed25519"}, std::pair{"rsa", "-t rsa -b 2048"}}) {
        auto path = files.sshKeygen(name, options);
        structures.push_back(OpenSSHKey::parse(readText(path)).structure());
    }
    std::mt19937 random(7);
    int imported = 0;
    for (const Bytes& structure : structures) {
        for (int round = 0; round < 400; ++round) {
            Bytes damaged = structure;
            if (round % 4 == 0) {
                damaged.resize(random() % damaged.size());
            } else {
                for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips)
                    damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
            }
            for (const Bytes& input : {bytesOf(armoured(damaged)), damaged}) {
                try {
                    KelvoIdentity::importPrivateKey(input);
                    ++imported;
                } catch (const KelvoIdentityImportError&) {
                }
            }
        }
    }
    // Flips inside the comment or an unused field still import; most damage does not.
    EXPECT_LT(imported, 800);
}
