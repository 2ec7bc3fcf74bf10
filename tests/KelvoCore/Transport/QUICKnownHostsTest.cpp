#include "KelvoCore/Trust/IdentityTestSupport.h"
#include "peers/TestAsync.h"
#include "peers/TestQUICServer.h"

#include <KelvoCore/Transport/KelvoQUICMultiplexer.h>
#include <KelvoCore/Trust/KelvoKnownHostsVerifier.h>
#include <KelvoProtocol/KelvoProtocolError.h>

#include <gtest/gtest.h>

namespace kelvo {
namespace {

using test::runSync;
using test::TestCertificate;
using test::TestQUICServer;

asio::awaitable<void> idle(std::shared_ptr<KelvoQUICStream>) { co_return; }

// The certificate pins of a real known-hosts file decide the handshake.
class QUICKnownHostsTest : public ::testing::Test {
protected:
    identity_test::TemporaryDirectory directory;
    std::shared_ptr<KelvoKnownHosts> knownHosts = std::make_shared<KelvoKnownHosts>(directory / "Kelvo" / "known_hosts");
    TestCertificate certificate = TestCertificate::generate();
    TestQUICServer server{certificate, idle};

    void connect(KelvoHostTrustPolicy policy)
    {
        auto verifier = kelvoKnownHostsVerifier(knownHosts, server.address(), server.port(), policy);
        runSync(KelvoQUICMultiplexer::connect(server.address(), server.port(), verifier));
    }

    std::string refusal(KelvoHostTrustPolicy policy)
    {
        try {
            connect(policy);
        } catch (const KelvoProtocolError& error) {
            EXPECT_EQ(error.errorCase(), KelvoProtocolError::Case::unexpectedMessage);
            return error.text();
        }
        ADD_FAILURE() << "the certificate was accepted";
        return {};
    }
};

TEST_F(QUICKnownHostsTest, FirstUsePinsAndTheSameCertificatePassesAgain)
{
    connect(KelvoHostTrustPolicy::acceptNew);
    connect(KelvoHostTrustPolicy::acceptNew);
    connect(KelvoHostTrustPolicy::strict);
    EXPECT_FALSE(knownHosts->lastError());
}

TEST_F(QUICKnownHostsTest, ChangedCertificateIsRefusedWithTheStoresText)
{
    connect(KelvoHostTrustPolicy::acceptNew);
    server.useCertificate(TestCertificate::generate());
    const std::string text = refusal(KelvoHostTrustPolicy::acceptNew);
    EXPECT_EQ(text, knownHosts->lastError().value_or(""));
    EXPECT_NE(text.find("host certificate changed for [127.0.0.1]:" + std::to_string(server.port())),
        std::string::npos)
        << text;
}

TEST_F(QUICKnownHostsTest, StrictRefusesAnUnknownHost)
{
    const std::string text = refusal(KelvoHostTrustPolicy::strict);
    EXPECT_EQ(text.rfind("unknown Kelvo host [127.0.0.1]:", 0), 0u) << text;
    EXPECT_EQ(text, knownHosts->lastError().value_or(""));
}

} // namespace
} // namespace kelvo
