/*
 * Generates or rebuilds SSH key pairs with OpenSSL and derives their stored and public forms once.
 * The constructors here all end in fromEd25519 or fromRSA, which take over a raw key, fill a State
 * and wrap it in an identity. After that the accessors only read the State, and signing passes its
 * key to digestSign.
 */
#include <KelvoCore/Trust/KelvoIdentity.h>

#include <KelvoCore/SSH/KelvoSSHError.h>
#include <KelvoCore/Trust/KelvoCryptoError.h>
#include <KelvoCore/Trust/KelvoIdentityImportError.h>
#include <KelvoCore/Trust/KelvoIdentityKeys.h>
#include <KelvoCore/Trust/KelvoSSHWire.h>
#include <KelvoCore/Trust/KelvoSecretBytes.h>
#include <Tervex/Support/Base64.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace kelvo {

// Filled completely before an identity holds it as a pointer to const. The accessors return
// references into it, which stay valid as long as some identity sharing it is alive.
struct KelvoIdentity::State {
    State(UniqueEVPKey k, KelvoKeyAlgorithm a)
        : key(std::move(k))
        , algorithm(a)
    {
    }

    UniqueEVPKey key;
    KelvoKeyAlgorithm algorithm;
    KelvoSecretBytes rawRepresentation;
    std::vector<std::uint8_t> publicKeyBlob;
    std::string authorizedKey;
};

namespace {

// The lower limit applies to keys read in, the larger size to keys made here.
constexpr int minimumRSABits = 2048;
constexpr int generatedRSABits = 3072;
// The leading space separates the comment from the base64 text. sameKey ignores the comment, so
// changing it does not make stored lines differ.
constexpr std::string_view authorizedKeyComment = " kelvo-linux";

UniqueEVPKey generateEd25519()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key)
        throw KelvoCryptoError("Ed25519 key generation");
    return UniqueEVPKey(key);
}

UniqueEVPKey generateRSA()
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    // OpenSSL's default public exponent is 65537.
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0
        || EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), generatedRSABits) <= 0
        || EVP_PKEY_generate(context.get(), &key) <= 0)
        throw KelvoCryptoError("RSA key generation");
    return UniqueEVPKey(key);
}

// Returns the number as unsigned big-endian bytes without leading zeros: 65537 gives 01 00 01.
// OpenSSL allocates the number because the pointer starts as null, so it has to be freed here.
std::vector<std::uint8_t> bigNumberParameter(const EVP_PKEY* key, const char* name)
{
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) <= 0)
        throw KelvoCryptoError("reading the RSA public numbers");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    BN_free(number);
    return bytes;
}

std::string authorizedKeyLine(std::string_view keyType, const std::vector<std::uint8_t>& blob)
{
    return std::string(keyType) + " " + tervex::base64Encode(blob) + std::string(authorizedKeyComment);
}

// Signs in one shot, which Ed25519 requires, as OpenSSL offers no piecewise signing for it. The
// first EVP_DigestSign call has no buffer and only asks for the largest possible length; the
// second signs and stores the real length, to which the result is cut.
std::vector<std::uint8_t> digestSign(EVP_PKEY* key, const EVP_MD* digest, std::span<const std::uint8_t> data,
    const char* operation)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t length = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, digest, nullptr, key) <= 0
        || EVP_DigestSign(context.get(), nullptr, &length, data.data(), data.size()) <= 0)
        throw KelvoCryptoError(operation);
    std::vector<std::uint8_t> signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length, data.data(), data.size()) <= 0)
        throw KelvoCryptoError(operation);
    signature.resize(length);
    return signature;
}

} // namespace

void EVPKeyDeleter::operator()(EVP_PKEY* key) const
{
    EVP_PKEY_free(key);
}

UniqueEVPKey readRSAPrivateKeyDER(std::span<const std::uint8_t> der)
{
    const unsigned char* cursor = der.data();
    EVP_PKEY* parsed = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(der.size()));
    // Owned before the checks, so that the key is freed when one of them throws.
    UniqueEVPKey key(parsed);
    if (!key)
        throw KelvoCryptoError("reading the RSA private key");
    // The parser moves the cursor past what it consumed. If 2 extra bytes follow the key, the
    // cursor stops 2 short of the end and the input is refused.
    if (cursor != der.data() + der.size())
        throw KelvoCryptoError("reading the RSA private key (trailing data)");
    requireUsableRSAKey(key.get());
    return key;
}

// Throws unless the key is plain RSA of sufficient size; an RSA-PSS key has a type of its own and
// is refused too.
void requireUsableRSAKey(const EVP_PKEY* key)
{
    // The readers accept other key types and any size; only RSA of 2048 bits or more is a key here.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
        throw KelvoCryptoError("reading the RSA private key (not an RSA key)");
    if (EVP_PKEY_get_bits(key) < minimumRSABits)
        throw KelvoCryptoError("reading the RSA private key (modulus shorter than 2048 bits)");
}

KelvoIdentity::KelvoIdentity()
    : KelvoIdentity(fromEd25519(generateEd25519().release()))
{
}

KelvoIdentity::KelvoIdentity(KelvoKeyAlgorithm algorithm)
    : KelvoIdentity(algorithm == KelvoKeyAlgorithm::ed25519 ? fromEd25519(generateEd25519().release())
                                                            : fromRSA(generateRSA().release()))
{
}

KelvoIdentity::KelvoIdentity(std::span<const std::uint8_t> rawRepresentation)
    : KelvoIdentity([&] {
        // The length alone can decide, since the DER of an RSA key of the accepted size is far
        // longer than 32 bytes.
        if (rawRepresentation.size() == 32) {
            EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, rawRepresentation.data(), 32);
            if (!key)
                throw KelvoCryptoError("reading the Ed25519 private key");
            return fromEd25519(key);
        }
        return fromRSA(readRSAPrivateKeyDER(rawRepresentation).release());
    }())
{
}

KelvoIdentity KelvoIdentity::fromEd25519(EVP_PKEY* ownedKey)
{
    // The raw pointer is wrapped before anything can throw, so the key is freed on every failure
    // path.
    auto state = std::make_shared<State>(UniqueEVPKey(ownedKey), KelvoKeyAlgorithm::ed25519);
    std::vector<std::uint8_t> seed(32);
    // Declared before the seed is read, so that its destructor also runs when the code below
    // throws.
    KelvoCleanseOnExit cleanseSeed(seed);
    std::vector<std::uint8_t> publicKey(32);
    std::size_t seedLength = seed.size();
    std::size_t publicLength = publicKey.size();
    if (EVP_PKEY_get_raw_private_key(state->key.get(), seed.data(), &seedLength) <= 0
        || EVP_PKEY_get_raw_public_key(state->key.get(), publicKey.data(), &publicLength) <= 0)
        throw KelvoCryptoError("reading the Ed25519 key");

    // Two SSH strings, each with a 4-byte length: 4 + 11 for the type and 4 + 32 for the key make
    // 51 bytes.
    SSHWireWriter blob;
    blob.appendString("ssh-ed25519");
    blob.appendString(publicKey);
    state->rawRepresentation = KelvoSecretBytes(std::span<const std::uint8_t>(seed));
    state->publicKeyBlob = blob.data();
    state->authorizedKey = authorizedKeyLine("ssh-ed25519", state->publicKeyBlob);
    return KelvoIdentity(std::move(state));
}

KelvoIdentity KelvoIdentity::fromRSA(EVP_PKEY* ownedKey)
{
    auto state = std::make_shared<State>(UniqueEVPKey(ownedKey), KelvoKeyAlgorithm::rsa);
    // Keys from readRSAPrivateKeyDER have already met this limit; here it holds for a key from any
    // source and is reported as an import error.
    if (EVP_PKEY_get_bits(state->key.get()) < minimumRSABits)
        throw KelvoIdentityImportError(KelvoIdentityImportError::Case::insecureRSAKeySize);

    SSHWireWriter blob;
    blob.appendString("ssh-rsa");
    // The "ssh-rsa" format puts the exponent before the modulus; swapping them would describe a
    // different key.
    blob.appendMPInt(bigNumberParameter(state->key.get(), OSSL_PKEY_PARAM_RSA_E));
    blob.appendMPInt(bigNumberParameter(state->key.get(), OSSL_PKEY_PARAM_RSA_N));

    // For an RSA key this writes the PKCS#1 RSAPrivateKey structure.
    unsigned char* der = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself and leaves it to the caller
    // to free.
    int length = i2d_PrivateKey(state->key.get(), &der);
    if (length <= 0)
        throw KelvoCryptoError("writing the RSA private key");
    std::vector<std::uint8_t> derBytes(der, der + length);
    // This buffer holds the private key as well, so it is wiped as it is freed.
    OPENSSL_clear_free(der, static_cast<std::size_t>(length));

    state->rawRepresentation = KelvoSecretBytes(std::move(derBytes));
    state->publicKeyBlob = blob.data();
    state->authorizedKey = authorizedKeyLine("ssh-rsa", state->publicKeyBlob);
    return KelvoIdentity(std::move(state));
}

KelvoKeyAlgorithm KelvoIdentity::algorithm() const
{
    return state_->algorithm;
}

const std::vector<std::uint8_t>& KelvoIdentity::rawRepresentation() const
{
    return state_->rawRepresentation.bytes();
}

const std::vector<std::uint8_t>& KelvoIdentity::publicKeyBlob() const
{
    return state_->publicKeyBlob;
}

const std::string& KelvoIdentity::authorizedKey() const
{
    return state_->authorizedKey;
}

bool KelvoIdentity::sameKey(std::string_view line, std::string_view other)
{
    // Type and base64, without the comment.
    const auto key = [](std::string_view text) {
        // For "ssh-rsa AAAA kelvo-linux" the spaces are at 7 and 12, so the first 12 characters
        // are compared. Without a second space the whole line is taken, as it is without any.
        const std::size_t type = text.find(' ');
        if (type == std::string_view::npos)
            return text;
        return text.substr(0, text.find(' ', type + 1));
    };
    return key(line) == key(other);
}

std::vector<std::uint8_t> KelvoIdentity::rsaSHA512Signature(std::span<const std::uint8_t> data) const
{
    if (state_->algorithm != KelvoKeyAlgorithm::rsa)
        throw KelvoSSHError(KelvoSSHError::Case::unsupportedKey);
    // No padding is chosen, so OpenSSL's default for RSA keys applies, which is PKCS#1 v1.5.
    return digestSign(state_->key.get(), EVP_sha512(), data, "RSA signing");
}

// Does not check the algorithm itself: sshSignaturePEM calls it only for keys that are not RSA.
// The signature has 64 bytes.
std::vector<std::uint8_t> KelvoIdentity::ed25519Signature(std::span<const std::uint8_t> data) const
{
    // PureEdDSA: the data itself is signed, so no digest is named.
    return digestSign(state_->key.get(), nullptr, data, "Ed25519 signing");
}

} // namespace kelvo
