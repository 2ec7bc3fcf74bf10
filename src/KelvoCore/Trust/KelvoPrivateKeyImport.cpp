#include <KelvoCore/Trust/KelvoIdentity.h>

#include <KelvoCore/Support/KelvoUnicode.h>
#include <KelvoCore/Trust/KelvoCryptoError.h>
#include <KelvoCore/Trust/KelvoIdentityImportError.h>
#include <KelvoCore/Trust/KelvoIdentityKeys.h>
#include <KelvoCore/Trust/KelvoSSHWire.h>
#include <KelvoCore/Trust/KelvoSecretBytes.h>
#include <Tervex/Support/Base64.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/pem.h>

#include <limits>

namespace kelvo {

namespace {

using ImportCase = KelvoIdentityImportError::Case;

constexpr std::string_view openSSHBeginLine = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view openSSHMagic{"openssh-key-v1\0", 15};

std::string_view asText(std::span<const std::uint8_t> data)
{
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// The base64 body of OpenSSH key text: every line that is not an armour line, joined.
std::string openSSHBase64(std::string_view text)
{
    std::string body;
    body.reserve(text.size()); // never reallocated, so no uncleansed copy is left behind
    std::size_t start = 0;
    auto takeLine = [&](std::size_t end) {
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.substr(0, 5) != "-----")
            body += line;
    };
    for (std::size_t i = 0; i < text.size();) {
        if (std::size_t breakLength = KelvoUnicode::newlineLength(text, i)) {
            takeLine(i);
            i += breakLength;
            start = i;
        } else {
            ++i;
        }
    }
    takeLine(text.size());
    return body;
}

struct BigNumber {
    BigNumber()
        : value(BN_new())
    {
    }
    explicit BigNumber(std::span<const std::uint8_t> magnitude)
        : value(BN_bin2bn(magnitude.data(), static_cast<int>(magnitude.size()), nullptr))
    {
    }
    BigNumber(const BigNumber&) = delete;
    BigNumber& operator=(const BigNumber&) = delete;
    ~BigNumber() { BN_clear_free(value); }
    BIGNUM* value;
};

// Catches keys whose fields do not belong together, which would otherwise be stored and only
// fail later as a refused login: n must be p·q, and a signature must verify under (n, e).
void requireConsistentRSAKey(EVP_PKEY* key, const BIGNUM* n, const BIGNUM* p, const BIGNUM* q, BN_CTX* context)
{
    BigNumber product;
    if (!product.value || !BN_mul(product.value, p, q, context) || BN_cmp(product.value, n) != 0)
        throw KelvoCryptoError("checking the RSA key (n is not p·q)");

    constexpr std::uint8_t probe[] = "kelvo rsa key check";
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sign(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> verify(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::vector<std::uint8_t> signature(static_cast<std::size_t>(EVP_PKEY_get_size(key)));
    std::size_t length = signature.size();
    if (!sign || !verify || EVP_DigestSignInit(sign.get(), nullptr, EVP_sha512(), nullptr, key) <= 0
        || EVP_DigestSign(sign.get(), signature.data(), &length, probe, sizeof probe) <= 0
        || EVP_DigestVerifyInit(verify.get(), nullptr, EVP_sha512(), nullptr, key) <= 0
        || EVP_DigestVerify(verify.get(), signature.data(), length, probe, sizeof probe) != 1)
        throw KelvoCryptoError("checking the RSA key (its private exponent does not match)");
}

void freeCleansedParameters(OSSL_PARAM* parameters)
{
    for (OSSL_PARAM* parameter = parameters; parameter && parameter->key; ++parameter)
        OPENSSL_cleanse(parameter->data, parameter->data_size);
    OSSL_PARAM_free(parameters);
}

// OpenSSL does not derive the CRT values itself here, and PKCS#1 output needs all eight numbers.
UniqueEVPKey rsaKeyFromNumbers(std::span<const std::uint8_t> nBytes, std::span<const std::uint8_t> eBytes,
    std::span<const std::uint8_t> dBytes, std::span<const std::uint8_t> pBytes,
    std::span<const std::uint8_t> qBytes)
{
    BigNumber n(nBytes), e(eBytes), d(dBytes), p(pBytes), q(qBytes);
    BigNumber pMinusOne, qMinusOne, dmp1, dmq1, iqmp;
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_secure_new(), BN_CTX_free);
    if (!n.value || !e.value || !d.value || !p.value || !q.value || !pMinusOne.value || !qMinusOne.value
        || !dmp1.value || !dmq1.value || !iqmp.value || !context
        || !BN_sub(pMinusOne.value, p.value, BN_value_one()) || !BN_sub(qMinusOne.value, q.value, BN_value_one())
        || !BN_mod(dmp1.value, d.value, pMinusOne.value, context.get())
        || !BN_mod(dmq1.value, d.value, qMinusOne.value, context.get())
        || !BN_mod_inverse(iqmp.value, q.value, p.value, context.get()))
        throw KelvoCryptoError("building the RSA key");

    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> builder(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (!builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.value)
        || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.value)
        || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_D, d.value)
        || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.value)
        || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.value)
        || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1.value)
        || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1.value)
        || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.value))
        throw KelvoCryptoError("building the RSA key");
    std::unique_ptr<OSSL_PARAM, decltype(&freeCleansedParameters)> parameters(OSSL_PARAM_BLD_to_param(builder.get()),
        freeCleansedParameters);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> keyContext(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* built = nullptr;
    if (!parameters || !keyContext || EVP_PKEY_fromdata_init(keyContext.get()) <= 0
        || EVP_PKEY_fromdata(keyContext.get(), &built, EVP_PKEY_KEYPAIR, parameters.get()) <= 0)
        throw KelvoCryptoError("building the RSA key");
    UniqueEVPKey key(built);
    requireConsistentRSAKey(key.get(), n.value, p.value, q.value, context.get());
    return key;
}

// Encrypted PEM is refused before this is reached; the callback still keeps OpenSSL from ever
// asking for a passphrase on the terminal.
int refusePassphrase(char*, int, int, void*)
{
    return 0;
}

UniqueEVPKey readRSAPrivateKeyPEM(std::span<const std::uint8_t> text)
{
    // A negative length would make the BIO read up to a NUL byte instead.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw KelvoCryptoError("reading the PEM key (too large)");
    std::unique_ptr<BIO, decltype(&BIO_free)> input(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
    if (!input)
        throw KelvoCryptoError("reading the PEM key");
    UniqueEVPKey key(PEM_read_bio_PrivateKey(input.get(), nullptr, refusePassphrase, nullptr));
    if (!key)
        throw KelvoCryptoError("reading the PEM key");
    requireUsableRSAKey(key.get());
    return key;
}

void requirePadding(const std::vector<std::uint8_t>& padding)
{
    for (std::size_t i = 0; i < padding.size(); ++i) {
        if (padding[i] != i + 1)
            throw KelvoIdentityImportError(ImportCase::invalidPadding);
    }
}

} // namespace

KelvoIdentity KelvoIdentity::importPrivateKey(std::span<const std::uint8_t> data)
{
    try {
        if (data.size() == 32)
            return KelvoIdentity(data);
        // Only ASCII markers are searched, which invalid UTF-8 elsewhere in the file cannot hide.
        std::string_view text = asText(data);
        if (contains(text, openSSHBeginLine)) {
            std::string base64 = openSSHBase64(text);
            std::optional<std::vector<std::uint8_t>> structure = tervex::base64Decode(base64);
            cleanseBytes(base64);
            if (!structure)
                throw KelvoIdentityImportError(ImportCase::invalidEncoding);
            KelvoCleanseOnExit cleanseStructure(*structure);
            return importOpenSSH(*structure);
        }
        if (contains(text, "ENCRYPTED PRIVATE KEY") || contains(text, "Proc-Type: 4,ENCRYPTED"))
            throw KelvoIdentityImportError(ImportCase::encryptedKeyUnsupported);
        if (contains(text, "-----BEGIN RSA PRIVATE KEY-----") || contains(text, "-----BEGIN PRIVATE KEY-----"))
            return fromRSA(readRSAPrivateKeyPEM(data).release());
        try {
            return KelvoIdentity(data);
        } catch (...) {
            throw KelvoIdentityImportError(ImportCase::unsupportedFormat);
        }
    } catch (const KelvoIdentityImportError&) {
        throw;
    } catch (...) {
        throw KelvoIdentityImportError(ImportCase::invalidKey);
    }
}

KelvoIdentity KelvoIdentity::importOpenSSH(std::span<const std::uint8_t> structure)
{
    SSHWireReader reader(structure);
    if (reader.readRaw(static_cast<std::int64_t>(openSSHMagic.size())) != std::vector<std::uint8_t>(openSSHMagic.begin(), openSSHMagic.end()))
        throw KelvoIdentityImportError(ImportCase::unsupportedFormat);
    std::string cipher = reader.readText();
    std::string kdf = reader.readText();
    reader.readString();
    if (cipher != "none" || kdf != "none")
        throw KelvoIdentityImportError(ImportCase::encryptedKeyUnsupported);
    if (reader.readUInt32() != 1)
        throw KelvoIdentityImportError(ImportCase::multipleKeysUnsupported);
    std::vector<std::uint8_t> publicKeyBlob = reader.readString();
    std::vector<std::uint8_t> privateSection = reader.readString();
    KelvoCleanseOnExit cleanseSection(privateSection);

    SSHWireReader section(privateSection);
    if (section.readUInt32() != section.readUInt32())
        throw KelvoIdentityImportError(ImportCase::invalidCheckValue);
    std::string keyType = section.readText();

    std::optional<KelvoIdentity> identity;
    if (keyType == "ssh-ed25519") {
        std::vector<std::uint8_t> publicKey = section.readString();
        std::vector<std::uint8_t> pair = section.readString();
        KelvoCleanseOnExit cleansePair(pair);
        if (publicKey.size() != 32 || pair.size() != 64 || !std::equal(publicKey.begin(), publicKey.end(), pair.begin() + 32))
            throw KelvoIdentityImportError(ImportCase::invalidKey);
        identity = KelvoIdentity(std::span<const std::uint8_t>(pair).first(32));
        const auto& blob = identity->publicKeyBlob();
        if (blob != publicKeyBlob || !std::equal(publicKey.begin(), publicKey.end(), blob.end() - 32))
            throw KelvoIdentityImportError(ImportCase::invalidKey);
    } else if (keyType == "ssh-rsa") {
        identity = importOpenSSHRSA(section);
        if (identity->publicKeyBlob() != publicKeyBlob)
            throw KelvoIdentityImportError(ImportCase::invalidKey);
    } else {
        throw KelvoIdentityImportError(ImportCase::unsupportedAlgorithm);
    }

    section.readString();
    std::vector<std::uint8_t> padding = section.remaining();
    requirePadding(padding);
    return *identity;
}

KelvoIdentity KelvoIdentity::importOpenSSHRSA(SSHWireReader& section)
{
    std::vector<std::uint8_t> n = section.readPositiveMPInt();
    std::vector<std::uint8_t> e = section.readPositiveMPInt();
    std::vector<std::uint8_t> d = section.readPositiveMPInt();
    KelvoCleanseOnExit cleanseD(d);
    std::vector<std::uint8_t> iqmp = section.readPositiveMPInt();
    KelvoCleanseOnExit cleanseIQMP(iqmp);
    std::vector<std::uint8_t> p = section.readPositiveMPInt();
    KelvoCleanseOnExit cleanseP(p);
    std::vector<std::uint8_t> q = section.readPositiveMPInt();
    KelvoCleanseOnExit cleanseQ(q);
    return fromRSA(rsaKeyFromNumbers(n, e, d, p, q).release());
}

} // namespace kelvo
