#include "KelvoCore/Trust/IdentityTestSupport.h"
#include "peers/TestAsync.h"
#include "peers/TestQUICServer.h"

#include <KelvoCore/Transport/KelvoQUICMultiplexer.h>
#include <KelvoCore/Trust/KelvoKnownHostsVerifier.h>
#include <KelvoProtocol/KelvoProtocolError.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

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

    // Another program's advisory lock on the file, on a descriptor of its own; gone with the value.
    std::shared_ptr<void> holdLockElsewhere()
    {
        std::filesystem::create_directories(knownHosts->fileURL().parent_path());
        const std::string path = knownHosts->fileURL().string() + ".lock";
        const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(descriptor, 0);
        EXPECT_EQ(::flock(descriptor, LOCK_EX | LOCK_NB), 0);
        return std::shared_ptr<void>(nullptr, [descriptor](void*) { ::close(descriptor); });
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

// The check reads and may lock files: the connection's I/O thread never waits for it.
TEST_F(QUICKnownHostsTest, TheCertificateIsJudgedOffTheConnectionsIOThread)
{
    auto judge = kelvoKnownHostsVerifier(knownHosts, server.address(), server.port(), KelvoHostTrustPolicy::acceptNew);
    std::mutex mutex;
    std::vector<std::string> threads;
    auto verifier = [&](std::span<const std::uint8_t> certificate) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(mutex);
        threads.emplace_back(name);
        return judge(certificate);
    };
    runSync(KelvoQUICMultiplexer::connect(server.address(), server.port(), verifier));
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(threads[0], "kelvo-quic");
}

TEST_F(QUICKnownHostsTest, AFirstPinRefusedWhileAnotherProgramKeepsTheLockAndTakenOnceItLetsGo)
{
    knownHosts = std::make_shared<KelvoKnownHosts>(directory / "Kelvo" / "known_hosts", std::chrono::milliseconds(0));
    auto lock = holdLockElsewhere();
    const std::string text = refusal(KelvoHostTrustPolicy::acceptNew);
    EXPECT_NE(text.find("is locked by another program"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(knownHosts->fileURL()));

    lock.reset();
    connect(KelvoHostTrustPolicy::acceptNew);
    connect(KelvoHostTrustPolicy::strict);
}

} // namespace
} // namespace kelvo
