#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::test {

// A self-signed ECDSA P-256 server certificate made at run time, never stored on disk.
struct TestCertificate {
    std::string certificatePEM;
    std::string privateKeyPEM;
    std::vector<std::uint8_t> der;

    static TestCertificate generate(const std::string& commonName = "kelvo-test-host");
};

} // namespace kelvo::test
