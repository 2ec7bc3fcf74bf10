#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::test {

// ECDSA P-256 server certificates made at run time, never stored on disk.
struct TestCertificate {
    std::string certificatePEM;
    std::string privateKeyPEM;
    std::vector<std::uint8_t> der; // the server's own (leaf) certificate
    // Only for a chain: the issuing authority's certificate, sent after the leaf.
    std::vector<std::uint8_t> issuerDER;

    static TestCertificate generate(const std::string& commonName = "kelvo-test-host");
    // A leaf signed by a fresh authority; the PEM holds both, leaf first.
    static TestCertificate generateChain();
};

} // namespace kelvo::test
