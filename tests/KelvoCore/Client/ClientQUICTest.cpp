/*
 * Runs connection, login and certificate pinning over real QUIC, once per loopback address family.
 * The trust policy decides what happens to the server's certificate: acceptNew records an unknown
 * one in known_hosts, strict demands that it is already there, and both accept a recorded match.
 * The tests share the fixture's server, host and known-hosts store, so a pin made by one connect
 * governs the next connect in the same test.
 */
#include "ClientTestSupport.h"

#include <KelvoProtocol/KelvoProtocolCapability.h>
#include <KelvoProtocol/KelvoProtocolError.h>

namespace kelvo::test {
namespace {

// Connection, login and certificate pinning over real QUIC, on both loopback addresses.
class ClientQUICTest : public ClientTest, public ::testing::WithParamInterface<std::string> {
protected:
    std::string address() const override { return GetParam(); }

    // Address and port as known_hosts and the error texts write them. The brackets are used for
    // IPv4 too, and the port is known only from the running server.
    std::string hostKey() const
    {
        return "[" + address() + "]:" + std::to_string(server_->port());
    }

    // The error of a connect, checked to be the protocol's own (shown, not reconnected).
    std::string refusal(KelvoHostTrustPolicy policy)
    {
        try {
            run(connect(ed25519Identity(), policy));
        } catch (const KelvoProtocolError& error) {
            return error.what();
        }
        return "no protocol error";
    }
};

TEST_P(ClientQUICTest, ConnectsAndLogsInWithEd25519AndRSA)
{
    for (const KelvoIdentity* identity : {&ed25519Identity(), &rsaIdentity()}) {
        auto client = login(*identity);
        EXPECT_TRUE(client->negotiatedProtocol()->has(KelvoProtocolCapability::sessionObjects));
        EXPECT_EQ(run(client->listWorkspaces()).size(), 1u);
    }
}

TEST_P(ClientQUICTest, FirstUsePinsAndTheSameCertificatePassesAgain)
{
    host_->allowKey(ed25519Identity().authorizedKey());
    run(connect(ed25519Identity(), KelvoHostTrustPolicy::acceptNew));
    std::ifstream file(folder_ / "Kelvo" / "known_hosts");
    std::string line;
    std::getline(file, line);
    // The pin is the fingerprint of the certificate's DER bytes, on a line of its own after the
    // host and the key type.
    EXPECT_EQ(line, hostKey() + " x509-cert-sha256 " + KelvoKnownHosts::fingerprint(certificate_.der));
    run(connect(ed25519Identity(), KelvoHostTrustPolicy::acceptNew));
    // Strict passes only because the first connect has already stored the pin.
    run(connect(ed25519Identity(), KelvoHostTrustPolicy::strict));
    EXPECT_FALSE(knownHosts_->lastError());
}

TEST_P(ClientQUICTest, ChangedCertificateIsRefusedWithTheStoresText)
{
    host_->allowKey(ed25519Identity().authorizedKey());
    run(connect(ed25519Identity(), KelvoHostTrustPolicy::acceptNew));
    const TestCertificate changed = TestCertificate::generate();
    // Same address and port but another certificate, so the stored pin is found and no longer
    // matches.
    server_->useCertificate(changed);
    EXPECT_EQ(refusal(KelvoHostTrustPolicy::acceptNew),
        "unexpected Kelvo message: host certificate changed for " + hostKey() + ": expected " + KelvoKnownHosts::fingerprint(certificate_.der) + ", got " + KelvoKnownHosts::fingerprint(changed.der));
    // The count stays at one because the refused connect never got as far as opening a login
    // stream.
    EXPECT_EQ(host_->streamsOpened(), 1); // the first connection's login only
}

TEST_P(ClientQUICTest, StrictRefusesAnUnknownHost)
{
    // No key is allowed on the host: the certificate is refused before authentication could
    // matter.
    EXPECT_EQ(refusal(KelvoHostTrustPolicy::strict), "unexpected Kelvo message: unknown Kelvo host " + hostKey() + ", certificate " + KelvoKnownHosts::fingerprint(certificate_.der));
    // A refusal must not record the host, or the next strict connect would accept it.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Kelvo" / "known_hosts"));
}

// GoogleTest allows only letters, digits and underscores in these names, so the addresses cannot
// serve as names themselves.
INSTANTIATE_TEST_SUITE_P(Loopback, ClientQUICTest, ::testing::Values("127.0.0.1", "::1"),
    [](const auto& instance) { return instance.param == "::1" ? std::string("IPv6") : std::string("IPv4"); });

} // namespace
} // namespace kelvo::test
