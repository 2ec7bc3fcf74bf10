// Connection and login: hello, version and capability negotiation, signed challenge.
#include <KelvoCore/Client/KelvoClient.h>

#include <KelvoCore/Client/KelvoAnswerDeadline.h>

#include <KelvoCore/Transport/KelvoQUICMultiplexer.h>
#include <KelvoCore/Trust/KelvoKnownHostsVerifier.h>
#include <KelvoProtocol/KelvoEnvelope.h>
#include <KelvoProtocol/KelvoProtocolError.h>
#include <KelvoProtocol/KelvoProtocolNegotiator.h>

#include <asio/this_coro.hpp>

namespace kelvo {
namespace {

// Shares ownership of the multiplexer, so the connection object lives at least as long as the
// transport that the client holds. Each openStream call is passed straight on, and its failures
// reach the caller unchanged.
class QUICTransport final : public KelvoClientTransport {
public:
    explicit QUICTransport(std::shared_ptr<KelvoQUICMultiplexer> multiplexer)
        : multiplexer_(std::move(multiplexer))
    {
    }
    asio::awaitable<std::shared_ptr<KelvoFramedStream>> openStream() override { return multiplexer_->openStream(); }

private:
    std::shared_ptr<KelvoQUICMultiplexer> multiplexer_;
};

// Borrows the characters of the string without copying them, so the string must outlive the span.
// The cast goes through a pointer to unsigned bytes, and the length comes from size(), so zero
// bytes inside a challenge are kept.
std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Runs the login and, if it throws, asks the known hosts for a recorded reason before letting the
// error out. With a reason the caller gets an unexpectedMessage error carrying that text; without
// one the login's own exception is rethrown unchanged.
asio::awaitable<std::shared_ptr<KelvoClient>> loginOrExplain(std::shared_ptr<KelvoClientTransport> transport,
    std::string username, KelvoIdentity identity,
    std::shared_ptr<KelvoKnownHosts> knownHosts, std::chrono::milliseconds answerTimeout)
{
    std::exception_ptr failure;
    try {
        co_return co_await KelvoClient::login(std::move(transport), std::move(username), std::move(identity),
            answerTimeout);
    } catch (...) {
        failure = std::current_exception();
    }
    // A refused certificate explains a failed login better than the login's own error.
    if (const std::optional<std::string> reason = knownHosts->lastError()) {
        throw KelvoProtocolError::unexpectedMessage(*reason);
    }
    std::rethrow_exception(failure);
}

} // namespace

asio::awaitable<std::shared_ptr<KelvoClient>> KelvoClient::connect(KelvoConnectionProfile profile,
    KelvoIdentity identity,
    std::shared_ptr<KelvoKnownHosts> knownHosts)
{
    // The verifier and loginOrExplain must be given the same known hosts, since a reason recorded
    // during verification is read back from there after a failed login.
    KelvoCertificateVerifier verifier = kelvoKnownHostsVerifier(knownHosts, profile.host, profile.port, profile.hostTrustPolicy);
    // An exception thrown while connecting leaves directly from here; only failures of the login
    // itself pass through loginOrExplain.
    std::shared_ptr<KelvoQUICMultiplexer> multiplexer = co_await KelvoQUICMultiplexer::connect(profile.host, profile.port, std::move(verifier),
        profile.idleTimeout.value_or(KelvoQUICConnection::idleTimeout));
    auto transport = std::make_shared<QUICTransport>(std::move(multiplexer));
    co_return co_await loginOrExplain(std::move(transport), std::move(profile.username), std::move(identity),
        std::move(knownHosts), profile.answerTimeout.value_or(KelvoClient::answerTimeout));
}

asio::awaitable<std::shared_ptr<KelvoClient>> KelvoClient::login(std::shared_ptr<KelvoClientTransport> transport,
    std::string username, KelvoIdentity identity,
    std::chrono::milliseconds answerTimeout)
{
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    // The client must already be owned by a shared_ptr before authenticate is called, because
    // authenticate uses shared_from_this. If the login throws, this pointer is the one dropped on
    // the way out and the caller never sees a half-built client.
    std::shared_ptr<KelvoClient> client(new KelvoClient(std::move(transport), executor, answerTimeout));
    co_await client->onStrand(client->authenticate(std::move(username), std::move(identity)));
    co_return client;
}

asio::awaitable<void> KelvoClient::authenticate(std::string username, KelvoIdentity identity)
{
    // The handler captures this pointer, so the client stays alive while the deadline holds the
    // handler. The handler moves its captured username and identity out and can therefore be run
    // only once.
    auto self = shared_from_this();
    return KelvoAnswerDeadline::within(strand_, "login", answerTimeout_,
        [self, username = std::move(username), identity = std::move(identity)](
            std::shared_ptr<KelvoAnswerDeadline> deadline) mutable {
            return self->authenticateExchange(std::move(username), std::move(identity), std::move(deadline));
        });
}

// The login stream serves the login only; it is released on every way out, and cancelled
// only when the host leaves it unanswered.
asio::awaitable<void> KelvoClient::authenticateExchange(std::string username, KelvoIdentity identity,
    std::shared_ptr<KelvoAnswerDeadline> deadline)
{
    std::shared_ptr<KelvoFramedStream> stream = co_await transport_->openStream();
    // Handed over before the first send, so the deadline knows the stream for both waits that
    // follow.
    deadline->watch(stream);
    // The hello is kept after sending because validate judges the server's choice against what was
    // offered in it.
    const v1::ClientHello hello = KelvoProtocolNegotiator::clientHello(username);
    v1::WireMessage helloMessage;
    *helloMessage.mutable_client_hello() = hello;
    co_await stream->send(helloMessage, false);

    const v1::WireMessage answer = co_await stream->receive();
    // This refers into answer, which must stay alive and unmodified until the payload has been
    // built from the challenge and the server instance.
    const v1::ServerHello& serverHello = KelvoEnvelope::expectServerHello(answer);
    KelvoNegotiatedProtocol negotiated = KelvoProtocolNegotiator::validate(serverHello, hello);

    // The signed bytes are built from the challenge, the username and the server instance
    // together. The username must be the one sent in the hello.
    const std::vector<std::uint8_t> payload = KelvoAuthentication::payload(bytesOf(serverHello.challenge()), username, serverHello.server_instance());
    v1::WireMessage authMessage;
    authMessage.mutable_auth_request()->set_public_key(identity.authorizedKey());
    authMessage.mutable_auth_request()->set_signature_pem(identity.sshSignaturePEM(payload));
    co_await stream->send(authMessage, true);

    const v1::WireMessage result = co_await stream->receive();
    KelvoEnvelope::requireLoginAccepted(KelvoEnvelope::expectAuthResult(result));
    // Stored only after the login was accepted, so a refused or broken exchange leaves the member
    // as it was.
    negotiatedProtocol_ = std::move(negotiated);
}

} // namespace kelvo
