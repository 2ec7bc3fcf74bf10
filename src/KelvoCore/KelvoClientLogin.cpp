// Connection and login: hello, version and capability negotiation, signed challenge.
#include <KelvoCore/KelvoClient.h>

#include <KelvoProtocol/KelvoProtocolError.h>
#include <KelvoProtocol/KelvoProtocolNegotiator.h>

#include <asio/this_coro.hpp>

namespace kelvo {
namespace {

// Writes the length as four bytes, highest first, then the bytes themselves: "abc" becomes 00 00
// 00 03 61 62 63.
void appendSSHString(std::string& out, const std::string& bytes) {
  const auto length = static_cast<std::uint32_t>(bytes.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
  out += bytes;
}

}  // namespace

// The signed bytes are a fixed label, a zero byte and three length-prefixed strings. The prefixes
// keep the field borders unambiguous, so "ab" with "c" differs from "a" with "bc". Order and label
// are part of what the signature covers.
std::string KelvoClient::loginPayload(const std::string& challenge, const std::string& username,
                                      const std::string& serverInstance) {
  std::string payload("KELVO-AUTH-V1", 13);
  payload += '\0';
  appendSSHString(payload, challenge);
  appendSSHString(payload, username);
  appendSSHString(payload, serverInstance);
  return payload;
}

// The client is handed out only once authenticate() has finished on its strand; if that throws,
// the caller gets the error and no client.
asio::awaitable<std::shared_ptr<KelvoClient>> KelvoClient::login(std::shared_ptr<KelvoClientTransport> transport,
                                                                 std::string username,
                                                                 KelvoLoginCredentials credentials) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  std::shared_ptr<KelvoClient> client(new KelvoClient(std::move(transport), executor));
  co_await client->onStrand(client->authenticate(std::move(username), std::move(credentials)));
  co_return client;
}

// The login stream serves the login only; it is released, never cancelled, on every way out.
asio::awaitable<void> KelvoClient::authenticate(std::string username, KelvoLoginCredentials credentials) {
  std::shared_ptr<KelvoFramedStream> stream = co_await transport_->openStream();
  // Kept after sending, because validate() needs it to judge the server's answer.
  const v1::ClientHello hello = KelvoProtocolNegotiator::clientHello(username);
  v1::WireMessage helloMessage;
  *helloMessage.mutable_client_hello() = hello;
  co_await stream->send(helloMessage, false);

  const v1::WireMessage answer = co_await stream->receive();
  if (answer.body_case() != v1::WireMessage::kServerHello) {
    throw KelvoProtocolError::unexpectedMessage("expected ServerHello");
  }
  const v1::ServerHello& serverHello = answer.server_hello();
  // Runs before anything is signed, so an exception here ends the login without a signature being
  // made.
  KelvoNegotiatedProtocol negotiated = KelvoProtocolNegotiator::validate(serverHello, hello);

  const std::string payload = loginPayload(serverHello.challenge(), username, serverHello.server_instance());
  v1::WireMessage authMessage;
  authMessage.mutable_auth_request()->set_public_key(credentials.authorizedKey);
  // Signing the server's challenge and instance ties the signature to this login.
  authMessage.mutable_auth_request()->set_signature_pem(credentials.signatureForPayload(payload));
  co_await stream->send(authMessage, true);

  const v1::WireMessage result = co_await stream->receive();
  if (result.body_case() != v1::WireMessage::kAuthResult) {
    throw KelvoProtocolError::unexpectedMessage("expected AuthResult");
  }
  if (!result.auth_result().ok()) throw KelvoProtocolError::authenticationFailed(result.auth_result().message());
  // Stored last, so a refused login leaves the member untouched.
  negotiatedProtocol_ = std::move(negotiated);
}

}  // namespace kelvo
