#include "peers/TestAsync.h"
#include "peers/TestQUICServer.h"

#include <KelvoCore/Transport/KelvoFrameCodec.h>
#include <KelvoCore/Transport/KelvoFramedQUICStream.h>
#include <KelvoCore/Transport/KelvoQUICError.h>
#include <KelvoCore/Transport/KelvoQUICMultiplexer.h>
#include <KelvoCore/Transport/KelvoTransportError.h>
#include <KelvoProtocol/KelvoProtocolError.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <asio/this_coro.hpp>

namespace kelvo {
namespace {

using test::runSync;
using test::TestCertificate;
using test::TestQUICServer;

v1::WireMessage terminalInput(std::string input)
{
    v1::WireMessage message;
    message.mutable_terminal_command()->set_input(std::move(input));
    return message;
}

// Answers every frame with the same frame, and ends its side when the client ends its own.
asio::awaitable<void> echo(std::shared_ptr<KelvoQUICStream> raw)
{
    KelvoFramedQUICStream framed(raw);
    for (;;) {
        v1::WireMessage message;
        bool ended = false;
        try {
            message = co_await framed.receive();
        } catch (const KelvoTransportError&) {
            ended = true;
        }
        if (ended) {
            co_await raw->send({}, true);
            co_return;
        }
        co_await framed.send(message);
    }
}

// Accepts only the certificate it was given, with a pin-mismatch text like the store's.
struct PinVerifier {
    std::vector<std::uint8_t> pinned;
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    KelvoCertificateVerdict operator()(std::span<const std::uint8_t> der) const
    {
        ++*calls;
        if (std::vector<std::uint8_t>(der.begin(), der.end()) == pinned) {
            return KelvoCertificateVerdict::accept();
        }
        return KelvoCertificateVerdict::refuse("the certificate of this host does not match its pin");
    }
};

class QUICTransportTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        // Some containers run without IPv6 on loopback.
        asio::io_context io;
        asio::ip::udp::socket probe(io);
        std::error_code error;
        const auto address = asio::ip::make_address(GetParam());
        probe.open(address.is_v6() ? asio::ip::udp::v6() : asio::ip::udp::v4(), error);
        if (!error) {
            probe.bind({address, 0}, error);
        }
        if (error) {
            GTEST_SKIP() << GetParam() << " is not available: " << error.message();
        }
    }

    TestCertificate certificate = TestCertificate::generate();

    std::unique_ptr<TestQUICServer> serve(TestQUICServer::StreamHandler handler)
    {
        TestQUICServer::Options options;
        options.address = GetParam();
        options.lifetime = std::chrono::seconds(60);
        return std::make_unique<TestQUICServer>(certificate, std::move(handler), options);
    }

    std::shared_ptr<KelvoQUICMultiplexer> connect(const TestQUICServer& server, KelvoCertificateVerifier verifier)
    {
        return runSync(KelvoQUICMultiplexer::connect(server.address(), server.port(), std::move(verifier)));
    }

    std::shared_ptr<KelvoQUICMultiplexer> connect(const TestQUICServer& server)
    {
        return connect(server, PinVerifier{certificate.der});
    }

    // Sends one frame and returns the exception the first receive fails with.
    template <typename Error>
    Error receiveFailure(KelvoQUICMultiplexer& multiplexer)
    {
        return runSync([&]() -> asio::awaitable<Error> {
            auto stream = co_await multiplexer.openStream();
            co_await stream->send(terminalInput("go"), true);
            try {
                co_await stream->receive();
            } catch (const Error& error) {
                co_return error;
            }
            throw std::runtime_error("receive did not fail as expected");
        }());
    }
};

std::string echoOnce(KelvoQUICMultiplexer& multiplexer, const std::string& input)
{
    return runSync([&]() -> asio::awaitable<std::string> {
        auto stream = co_await multiplexer.openStream();
        co_await stream->send(terminalInput(input), true);
        v1::WireMessage answer = co_await stream->receive();
        co_return answer.terminal_command().input();
    }());
}

bool threadNamed(const std::string& name)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) {
            return true;
        }
    }
    return false;
}

TEST_P(QUICTransportTest, ConnectsAndEchoesFramesOnConcurrentStreams)
{
    auto server = serve(echo);
    PinVerifier verifier{certificate.der};
    auto multiplexer = connect(*server, verifier);
    EXPECT_EQ(*verifier.calls, 1);
    EXPECT_TRUE(threadNamed("kelvo-quic"));

    runSync([&]() -> asio::awaitable<void> {
        auto first = co_await multiplexer->openStream();
        auto second = co_await multiplexer->openStream();
        co_await first->send(terminalInput("one"));
        co_await second->send(terminalInput("two"));
        co_await first->send(terminalInput("three"));
        EXPECT_EQ((co_await second->receive()).terminal_command().input(), "two");
        EXPECT_EQ((co_await first->receive()).terminal_command().input(), "one");
        EXPECT_EQ((co_await first->receive()).terminal_command().input(), "three");
    }());
    // More streams than the server allows at once, one after another.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(echoOnce(*multiplexer, "n" + std::to_string(i)), "n" + std::to_string(i));
    }
}

TEST_P(QUICTransportTest, LargeFramesTravelWhole)
{
    auto server = serve(echo);
    auto multiplexer = connect(*server);
    std::string largest(KelvoFrameCodec::maximumFrameSize - 10, '\0');
    for (std::size_t i = 0; i < largest.size(); ++i) {
        largest[i] = static_cast<char>(i * 7919 % 251);
    }
    runSync([&]() -> asio::awaitable<void> {
        auto stream = co_await multiplexer->openStream();
        for (int round = 0; round < 3; ++round) {
            co_await stream->send(terminalInput(largest));
            EXPECT_EQ((co_await stream->receive()).terminal_command().input(), largest);
        }
    }());
}

TEST_P(QUICTransportTest, CreditReturnsAsTheReaderConsumesAndNoFurther)
{
    constexpr int frames = 16;
    auto sent = std::make_shared<std::atomic<int>>(0);
    auto allSent = std::make_shared<std::promise<void>>();
    auto allSentFuture = allSent->get_future();
    auto server = serve([sent, allSent](std::shared_ptr<KelvoQUICStream> raw) -> asio::awaitable<void> {
        KelvoFramedQUICStream framed(raw);
        co_await framed.receive();
        const v1::WireMessage large = terminalInput(std::string(KelvoFrameCodec::maximumFrameSize - 10, 'f'));
        for (int i = 0; i < frames; ++i) {
            co_await framed.send(large, i == frames - 1);
            ++*sent;
        }
        allSent->set_value();
    });
    auto multiplexer = connect(*server);
    runSync([&]() -> asio::awaitable<void> {
        auto stream = co_await multiplexer->openStream();
        co_await stream->send(terminalInput("flood me"));
        for (int received = 1; received <= frames; ++received) {
            co_await stream->receive();
            // Credit returns only as frames are read: at most a 16 MiB window (four
            // frames) plus the frame being written can be ahead of the reader.
            EXPECT_LE(sent->load(), received + 5);
        }
    }());
    // The last frame can reach us before the server's send of it has resumed.
    ASSERT_EQ(allSentFuture.wait_for(test::liveWaitLimit), std::future_status::ready) << "the server never finished sending";
    EXPECT_EQ(sent->load(), frames);
}

TEST_P(QUICTransportTest, RefusedCertificateFailsWithTheVerifiersText)
{
    auto server = serve(echo);
    PinVerifier other{TestCertificate::generate().der};
    try {
        connect(*server, other);
        FAIL() << "connect succeeded";
    } catch (const KelvoProtocolError& error) {
        EXPECT_EQ(error.errorCase(), KelvoProtocolError::Case::unexpectedMessage);
        EXPECT_EQ(error.text(), "the certificate of this host does not match its pin");
        EXPECT_STREQ(error.what(), "unexpected Kelvo message: the certificate of this host does not match its pin");
    }
    EXPECT_EQ(*other.calls, 1);
}

TEST_P(QUICTransportTest, ChainIsJudgedByItsFirstCertificateOnly)
{
    certificate = TestCertificate::generateChain();
    auto server = serve(echo);
    PinVerifier leaf{certificate.der};
    EXPECT_EQ(echoOnce(*connect(*server, leaf), "leaf"), "leaf");
    EXPECT_THROW(connect(*server, PinVerifier{certificate.issuerDER}), KelvoProtocolError);
}

TEST_P(QUICTransportTest, ChangedCertificateIsRefusedAfterFirstUse)
{
    auto server = serve(echo);
    // Trust on first use: the first certificate seen becomes the pin.
    auto pin = std::make_shared<std::vector<std::uint8_t>>();
    auto mutex = std::make_shared<std::mutex>();
    KelvoCertificateVerifier firstUse = [pin, mutex](std::span<const std::uint8_t> der) {
        std::lock_guard lock(*mutex);
        if (pin->empty()) {
            pin->assign(der.begin(), der.end());
        }
        return *pin == std::vector<std::uint8_t>(der.begin(), der.end())
            ? KelvoCertificateVerdict::accept()
            : KelvoCertificateVerdict::refuse("host certificate changed");
    };
    EXPECT_EQ(echoOnce(*connect(*server, firstUse), "same"), "same");
    EXPECT_EQ(echoOnce(*connect(*server, firstUse), "again"), "again");
    server->useCertificate(TestCertificate::generate());
    EXPECT_THROW(connect(*server, firstUse), KelvoProtocolError);
}

TEST_P(QUICTransportTest, ServerOpenedStreamIsRefusedAndTheConnectionWorksOn)
{
    auto server = serve(echo);
    auto multiplexer = connect(*server);
    ASSERT_EQ(echoOnce(*multiplexer, "before"), "before");
    setenv("KELVO_TRACE", "1", 1);
    ::testing::internal::CaptureStderr();
    // More than the client's limit of four open server streams, so refusals must renew it.
    for (int i = 0; i < 6; ++i) {
        std::exception_ptr serverSide;
        try {
            runSync([&]() -> asio::awaitable<void> {
                auto pushed = co_await server->openServerStream();
                co_await pushed->send(KelvoFrameCodec::encode(terminalInput("unwanted")), false);
                co_await pushed->receive(16'384);
            }());
        } catch (const KelvoQUICError& error) {
            serverSide = std::current_exception();
            EXPECT_TRUE(error.errorCase() == KelvoQUICError::Case::streamReset || error.errorCase() == KelvoQUICError::Case::streamStopped)
                << error.what();
        }
        EXPECT_TRUE(serverSide) << "the client did not refuse the stream";
    }
    const std::string trace = ::testing::internal::GetCapturedStderr();
    unsetenv("KELVO_TRACE");
    EXPECT_NE(trace.find("[KelvoCore] rejecting unexpected server-initiated QUIC stream\n"), std::string::npos);
    EXPECT_EQ(echoOnce(*multiplexer, "after"), "after");
}

TEST_P(QUICTransportTest, ScriptedStreamFaults)
{
    auto truncatedHeader = [](std::shared_ptr<KelvoQUICStream> raw) -> asio::awaitable<void> {
        // (Braced temporaries inside co_await trip g++ 12.)
        std::vector<std::uint8_t> twoHeaderBytes(2, 0);
        co_await raw->send(std::move(twoHeaderBytes), true);
    };
    auto truncatedPayload = [](std::shared_ptr<KelvoQUICStream> raw) -> asio::awaitable<void> {
        std::vector<std::uint8_t> partial(4 + 60, 0x01);
        partial[0] = partial[1] = partial[2] = 0;
        partial[3] = 100;
        co_await raw->send(partial, true);
    };
    auto oversized = [](std::shared_ptr<KelvoQUICStream> raw) -> asio::awaitable<void> {
        std::vector<std::uint8_t> header(6, 0);
        header[1] = 0x40;
        header[3] = 0x01;
        co_await raw->send(std::move(header), false);
        co_await raw->receive(1);
    };
    auto reset = [](std::shared_ptr<KelvoQUICStream> raw) -> asio::awaitable<void> {
        co_await raw->receive(16'384);
        raw->cancel();
        co_return;
    };

    {
        auto server = serve(truncatedHeader);
        auto multiplexer = connect(*server);
        auto error = receiveFailure<KelvoTransportError>(*multiplexer);
        EXPECT_EQ(error.errorCase(), KelvoTransportError::Case::truncatedStream);
        EXPECT_STREQ(error.what(), "QUIC stream ended with 2 bytes available; expected 4");
    }
    {
        auto server = serve(truncatedPayload);
        auto multiplexer = connect(*server);
        auto error = receiveFailure<KelvoTransportError>(*multiplexer);
        EXPECT_EQ(error.expected(), 100u);
        EXPECT_EQ(error.available(), 60u);
    }
    {
        auto server = serve(oversized);
        auto multiplexer = connect(*server);
        auto error = receiveFailure<KelvoProtocolError>(*multiplexer);
        EXPECT_STREQ(error.what(), "Kelvo frame is too large: 4194305 bytes");
    }
    {
        auto server = serve(reset);
        auto multiplexer = connect(*server);
        auto error = receiveFailure<KelvoQUICError>(*multiplexer);
        EXPECT_EQ(error.errorCase(), KelvoQUICError::Case::streamReset);
        // A reset stream leaves the connection usable.
    }
}

TEST_P(QUICTransportTest, AnswerWrittenJustBeforeAReadArrives)
{
    // The server reads again at once after answering, as a host holding an attach stream does.
    auto server = serve([](std::shared_ptr<KelvoQUICStream> raw) -> asio::awaitable<void> {
        KelvoFramedQUICStream framed(raw);
        v1::WireMessage request = co_await framed.receive();
        co_await framed.send(request);
        co_await raw->receive(16'384);
    });
    auto multiplexer = connect(*server);
    for (int round = 0; round < 5; ++round) {
        const std::string answer = runSync(
            [&]() -> asio::awaitable<std::string> {
                auto stream = co_await multiplexer->openStream();
                co_await stream->send(terminalInput("attach " + std::to_string(round)));
                v1::WireMessage echoed = co_await stream->receive();
                co_return echoed.terminal_command().input();
            }(),
            test::liveWaitLimit);
        EXPECT_EQ(answer, "attach " + std::to_string(round));
    }
}

TEST_P(QUICTransportTest, SendsAfterThePeerStoppedTheStreamFail)
{
    // A client that ended its side and then lets the stream go stops only the server's
    // sending side, as a cancelled file watch does; the server's next send must fail.
    std::promise<std::exception_ptr> lateSend;
    auto lateSendFuture = lateSend.get_future();
    auto server = serve([&](std::shared_ptr<KelvoQUICStream> raw) -> asio::awaitable<void> {
        KelvoFramedQUICStream framed(raw);
        co_await framed.send(co_await framed.receive());
        try {
            for (int beat = 0; beat < 100'000; ++beat) {
                co_await framed.send(terminalInput("beat"));
            }
            lateSend.set_value(nullptr);
        } catch (...) {
            lateSend.set_value(std::current_exception());
        }
    });
    auto multiplexer = connect(*server);
    runSync([&]() -> asio::awaitable<void> {
        auto stream = co_await multiplexer->openStream();
        co_await stream->send(terminalInput("watch"), true);
        co_await stream->receive();
        stream->cancel();
    }());
    ASSERT_EQ(lateSendFuture.wait_for(test::liveWaitLimit), std::future_status::ready)
        << "a send on the stopped stream did not complete";
    std::exception_ptr failure = lateSendFuture.get();
    ASSERT_TRUE(failure) << "every send on the stopped stream succeeded";
    try {
        std::rethrow_exception(failure);
    } catch (const KelvoQUICError& error) {
        // Refused at the next write, or reset if the stream closed first.
        EXPECT_TRUE(error.errorCase() == KelvoQUICError::Case::streamStopped || error.errorCase() == KelvoQUICError::Case::streamReset)
            << error.what();
    }
}

TEST_P(QUICTransportTest, ReleasingTheMultiplexerEndsItsStreams)
{
    std::promise<std::string> serverSaw;
    auto serverSawFuture = serverSaw.get_future();
    auto server = serve([&serverSaw](std::shared_ptr<KelvoQUICStream> raw) -> asio::awaitable<void> {
        KelvoFramedQUICStream framed(raw);
        co_await framed.receive();
        try {
            co_await framed.receive();
            serverSaw.set_value("a frame");
        } catch (const std::exception& error) {
            serverSaw.set_value(error.what());
        }
    });
    auto multiplexer = connect(*server);
    auto stream = runSync([&]() -> asio::awaitable<std::shared_ptr<KelvoFramedStream>> {
        auto opened = co_await multiplexer->openStream();
        co_await opened->send(terminalInput("hello"));
        co_return opened;
    }());
    multiplexer.reset();
    ASSERT_EQ(serverSawFuture.wait_for(test::liveWaitLimit), std::future_status::ready);
    EXPECT_NE(serverSawFuture.get(), "a frame");
    EXPECT_THROW(runSync(stream->receive()), KelvoTransportError);
    EXPECT_THROW(runSync(stream->send(terminalInput("late"))), KelvoTransportError);
}

// True once `gone` has expired, waiting a while for the server's thread to let go of it.
bool expiresSoon(const std::weak_ptr<void>& gone)
{
    const auto limit = std::chrono::steady_clock::now() + test::liveWaitLimit;
    while (!gone.expired() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return gone.expired();
}

// However the connection ends (the client lets it go, the client falls silent until the idle
// timeout, or the server stops), a handler suspended in a read ends with it, and nothing is left
// holding the handler's coroutine or its stream.
TEST_P(QUICTransportTest, ServerHandlersEndWithTheirConnection)
{
    enum class Ending { clientReleases,
        clientFallsSilent,
        serverStops };
    for (const Ending ending : {Ending::clientReleases, Ending::clientFallsSilent, Ending::serverStops}) {
        SCOPED_TRACE(static_cast<int>(ending));
        std::weak_ptr<void> coroutine;
        std::weak_ptr<void> stream;
        std::promise<void> reading;
        TestQUICServer::Options options;
        options.address = GetParam();
        options.idleTimeout = std::chrono::milliseconds(500);
        auto server = std::make_unique<TestQUICServer>(
            certificate,
            [&](std::shared_ptr<KelvoQUICStream> raw) -> asio::awaitable<void> {
                auto alive = std::make_shared<int>(0);
                coroutine = alive;
                stream = raw;
                KelvoFramedQUICStream framed(std::move(raw));
                co_await framed.receive();
                reading.set_value();
                co_await framed.receive();
            },
            options);
        auto multiplexer = connect(*server);
        // Kept open, as a stream the client lets go of is reset and ends the handler's read.
        std::shared_ptr<KelvoFramedStream> opened;
        runSync([&]() -> asio::awaitable<void> {
            opened = co_await multiplexer->openStream();
            co_await opened->send(terminalInput("hello"));
        }());
        ASSERT_EQ(reading.get_future().wait_for(test::liveWaitLimit), std::future_status::ready);
        switch (ending) {
        case Ending::clientReleases: multiplexer.reset(); break;
        case Ending::clientFallsSilent: server->setDroppingDatagrams(true); break;
        case Ending::serverStops: server.reset(); break;
        }
        EXPECT_TRUE(expiresSoon(coroutine)) << "the handler's coroutine outlives its connection";
        EXPECT_TRUE(expiresSoon(stream)) << "the handler's stream outlives its connection";
    }
}

TEST_P(QUICTransportTest, AnotherApplicationProtocolFailsTheHandshake)
{
    TestQUICServer::Options options;
    options.address = GetParam();
    options.applicationProtocol = "h3";
    TestQUICServer server(certificate, echo, options);
    try {
        connect(server);
        FAIL() << "connect succeeded";
    } catch (const KelvoQUICError& error) {
        EXPECT_EQ(error.errorCase(), KelvoQUICError::Case::handshakeFailed) << error.what();
        EXPECT_EQ(error.code(), 120u); // no_application_protocol
    }
}

TEST_P(QUICTransportTest, NobodyListeningFailsSoon)
{
    std::uint16_t port;
    {
        // A port that was just free: nothing answers there.
        asio::io_context io;
        asio::ip::udp::socket probe(io, {asio::ip::make_address(GetParam()), 0});
        port = probe.local_endpoint().port();
    }
    // The refusal ends the attempt: waiting out the handshake would end as timedOut instead.
    try {
        runSync(KelvoQUICMultiplexer::connect(GetParam(), port, PinVerifier{certificate.der}));
        FAIL() << "connect succeeded";
    } catch (const KelvoQUICError& error) {
        EXPECT_EQ(error.errorCase(), KelvoQUICError::Case::unreachable) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Loopback, QUICTransportTest, ::testing::Values("127.0.0.1", "::1"),
    [](const auto& instance) { return instance.param == "::1" ? "IPv6" : "IPv4"; });

std::uint16_t freshPort(const std::string& address)
{
    asio::io_context io;
    asio::ip::udp::socket probe(io, {asio::ip::make_address(address), 0});
    return probe.local_endpoint().port();
}

// What a dual-stack name resolves to: an address nobody answers on, then the host's own.
TEST(QUICAddressesTest, AnUnreachableAddressPassesToTheNext)
{
    const TestCertificate certificate = TestCertificate::generate();
    TestQUICServer server(certificate, echo);
    const asio::ip::udp::endpoint listening(asio::ip::make_address(server.address()), server.port());
    const asio::ip::udp::endpoint closed(asio::ip::make_address("127.0.0.1"), freshPort("127.0.0.1"));
    // IPv6 loopback where only IPv4 listens, or no IPv6 on this machine at all.
    const asio::ip::udp::endpoint noIPv6(asio::ip::make_address("::1"), server.port());
    const std::vector<std::vector<asio::ip::udp::endpoint>> cases = {
        {noIPv6, listening},
        {closed, listening},
        {noIPv6, closed, listening},
    };
    for (const auto& addresses : cases) {
        auto multiplexer = runSync(KelvoQUICMultiplexer::connect(addresses, "localhost", PinVerifier{certificate.der}));
        EXPECT_EQ(echoOnce(*multiplexer, "dual"), "dual");
    }
}

TEST(QUICAddressesTest, NoAddressAnsweringFailsWithTheLastOnesError)
{
    const asio::ip::udp::endpoint closed(asio::ip::make_address("127.0.0.1"), freshPort("127.0.0.1"));
    try {
        runSync(KelvoQUICMultiplexer::connect({closed, closed}, "localhost", PinVerifier{}));
        FAIL() << "connect succeeded";
    } catch (const KelvoQUICError& error) {
        EXPECT_EQ(error.errorCase(), KelvoQUICError::Case::unreachable) << error.what();
    }
}

TEST(QUICAddressesTest, ARefusedCertificateEndsTheAttempts)
{
    const TestCertificate certificate = TestCertificate::generate();
    TestQUICServer server(certificate, echo);
    const asio::ip::udp::endpoint listening(asio::ip::make_address(server.address()), server.port());
    const PinVerifier otherPin{TestCertificate::generate().der};
    EXPECT_THROW(runSync(KelvoQUICMultiplexer::connect({listening, listening}, "localhost", otherPin)), KelvoProtocolError);
    EXPECT_EQ(*otherPin.calls, 1);
}

} // namespace
} // namespace kelvo
