/*
 * Makes P-256 keys and X.509 certificates in memory with GnuTLS. issue() builds one key and its
 * certificate, signed by itself or by an earlier Issued, and the two generate functions export the
 * results as PEM and DER. Issued owns the GnuTLS handles and frees them when the generate
 * functions return, so only copied text and bytes leave. A GnuTLS failure caught by check() ends
 * the whole generation with an exception.
 */
#include "TestCertificate.h"

#include <ctime>
#include <memory>
#include <stdexcept>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

namespace kelvo::test {
namespace {

// GnuTLS reports errors as negative numbers; zero and above pass.
void check(int result, const char* what)
{
    if (result < 0) {
        throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(result));
    }
}

// Takes the export function as an argument, since those for keys and certificates have the same
// shape. GnuTLS allocates the buffer, so it is copied and then released with gnutls_free.
std::string exportPEM(auto exporter, auto object)
{
    gnutls_datum_t out{};
    check(exporter(object, GNUTLS_X509_FMT_PEM, &out), "export");
    std::string text(reinterpret_cast<const char*>(out.data), out.size);
    gnutls_free(out.data);
    return text;
}

struct Issued {
    std::unique_ptr<gnutls_x509_privkey_int, decltype(&gnutls_x509_privkey_deinit)> key{nullptr,
        gnutls_x509_privkey_deinit};
    std::unique_ptr<gnutls_x509_crt_int, decltype(&gnutls_x509_crt_deinit)> crt{nullptr, gnutls_x509_crt_deinit};
};

// Signed by `issuer`, or by itself when there is none.
Issued issue(const std::string& commonName, bool authority, const Issued* issuer)
{
    Issued made;
    gnutls_x509_privkey_t key = nullptr;
    check(gnutls_x509_privkey_init(&key), "key init");
    // Owned as soon as it exists, so that a later check that throws still frees it.
    made.key.reset(key);
    // The macro packs a curve into the argument that otherwise carries a key size in bits.
    check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
        "key generate");
    gnutls_x509_crt_t crt = nullptr;
    check(gnutls_x509_crt_init(&crt), "certificate init");
    made.crt.reset(crt);

    unsigned char serial[16];
    gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial);
    // A serial must be a positive integer, and a set top bit would make it negative in DER: 0x9c
    // becomes 0x1c.
    serial[0] &= 0x7f;
    check(gnutls_x509_crt_set_version(crt, 3), "version");
    check(gnutls_x509_crt_set_serial(crt, serial, sizeof serial), "serial");
    const std::time_t now = std::time(nullptr);
    // Starting an hour back keeps the certificate valid for a peer whose clock runs a little
    // behind.
    check(gnutls_x509_crt_set_activation_time(crt, now - 3600), "activation");
    check(gnutls_x509_crt_set_expiration_time(crt, now + 24 * 3600), "expiration");
    check(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, commonName.data(),
              static_cast<unsigned>(commonName.size())),
        "name");
    // The -1 sets no limit on the length of the path below an authority.
    check(gnutls_x509_crt_set_basic_constraints(crt, authority ? 1 : 0, -1), "constraints");
    check(gnutls_x509_crt_set_key(crt, key), "set key");
    // Signing comes last because the signature covers the fields set above; a change after it
    // would not be signed.
    if (issuer != nullptr) {
        check(gnutls_x509_crt_sign2(crt, issuer->crt.get(), issuer->key.get(), GNUTLS_DIG_SHA256, 0), "sign");
    } else {
        check(gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0), "sign");
    }
    return made;
}

std::vector<std::uint8_t> exportDER(gnutls_x509_crt_t crt)
{
    gnutls_datum_t der{};
    check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &der), "export der");
    std::vector<std::uint8_t> bytes(der.data, der.data + der.size);
    gnutls_free(der.data);
    return bytes;
}

} // namespace

TestCertificate TestCertificate::generate(const std::string& commonName)
{
    Issued leaf = issue(commonName, false, nullptr);
    TestCertificate certificate;
    certificate.certificatePEM = exportPEM(gnutls_x509_crt_export2, leaf.crt.get());
    certificate.privateKeyPEM = exportPEM(gnutls_x509_privkey_export2, leaf.key.get());
    certificate.der = exportDER(leaf.crt.get());
    return certificate;
}

TestCertificate TestCertificate::generateChain()
{
    Issued authority = issue("kelvo-test-authority", true, nullptr);
    Issued leaf = issue("kelvo-test-host", false, &authority);
    TestCertificate certificate;
    // The leaf has to come first: the private key exported next is the leaf's, and TLS expects the
    // server's own certificate at the head. The authority's key is not exported and goes when this
    // returns.
    certificate.certificatePEM = exportPEM(gnutls_x509_crt_export2, leaf.crt.get()) + exportPEM(gnutls_x509_crt_export2, authority.crt.get());
    certificate.privateKeyPEM = exportPEM(gnutls_x509_privkey_export2, leaf.key.get());
    certificate.der = exportDER(leaf.crt.get());
    certificate.issuerDER = exportDER(authority.crt.get());
    return certificate;
}

} // namespace kelvo::test
