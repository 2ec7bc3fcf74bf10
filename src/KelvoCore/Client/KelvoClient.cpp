/*
 * Sends a command on a newly opened stream under a fresh request ID, and hands back either the one
 * matching response or a stream to read responses from. Entry points hop onto the strand through
 * onStrand, while the methods ending in Here expect to run there already and call each other
 * directly. Unary requests run under KelvoAnswerDeadline, apart from the transfer chunks. The
 * capability helpers read negotiatedProtocol_ and treat it as offering nothing while it is absent.
 */
#include <KelvoCore/Client/KelvoClient.h>

#include <KelvoCore/Client/KelvoAnswerDeadline.h>

#include <KelvoProtocol/KelvoEnvelope.h>
#include <KelvoProtocol/KelvoProtocolCapability.h>
#include <KelvoProtocol/KelvoProtocolError.h>

namespace kelvo {

KelvoClient::KelvoClient(std::shared_ptr<KelvoClientTransport> transport, asio::any_io_executor executor,
    std::chrono::milliseconds answerTimeout)
    : transport_(std::move(transport))
    , strand_(asio::make_strand(std::move(executor)))
    , answerTimeout_(answerTimeout)
{
}

namespace {

// A transfer's chunk moves up to a mebibyte, which a slow link may take longer than any
// fixed limit to carry.
bool movesTransferData(v1::Request::CommandCase command)
{
    return command == v1::Request::kWriteFileChunk || command == v1::Request::kReadFileChunk;
}

} // namespace

std::string KelvoClient::makeRequestID() { return KelvoEnvelope::newRequestID(); }

v1::Request KelvoClient::withRequestID(v1::Request command, const std::string& requestID)
{
    // Replaces an ID the command may already carry, so the response is matched only against the ID
    // made for this exchange.
    command.set_request_id(requestID);
    return command;
}

// ---- Request layer ---------------------------------------------------------------------------

asio::awaitable<v1::Response> KelvoClient::receiveResponse(KelvoFramedStream& stream, const std::string& requestID)
{
    v1::WireMessage message = co_await stream.receive();
    // Must come before the move: on a message of another kind, mutable_response would create an
    // empty response instead of failing.
    KelvoEnvelope::expectResponse(message, requestID);
    co_return std::move(*message.mutable_response());
}

asio::awaitable<v1::Response> KelvoClient::unary(v1::Request command) { return onStrand(unaryHere(std::move(command))); }

// The stream is released, never cancelled, when the request ends: whatever the server sends
// after the first response is not read.
asio::awaitable<v1::Response> KelvoClient::unaryHere(v1::Request command)
{
    // This deadline has no timer and so never expires; it only gives unaryExchange an object to
    // hand its stream to.
    if (movesTransferData(command.command_case())) {
        return unaryExchange(std::move(command), std::make_shared<KelvoAnswerDeadline>());
    }
    // The exchange may outlast the caller's wait after a timeout, so the lambda holds its own
    // reference to the client.
    auto self = shared_from_this();
    return KelvoAnswerDeadline::within(strand_, "request", answerTimeout_,
        [self, command = std::move(command)](std::shared_ptr<KelvoAnswerDeadline> deadline) mutable {
            return self->unaryExchange(std::move(command), std::move(deadline));
        });
}

asio::awaitable<v1::Response> KelvoClient::unaryExchange(v1::Request command,
    std::shared_ptr<KelvoAnswerDeadline> deadline)
{
    std::shared_ptr<KelvoFramedStream> stream = co_await transport_->openStream();
    // If the limit passed while openStream was pending, expire found no stream to cancel. In that
    // case watch cancels this one at once, before anything is sent on it.
    deadline->watch(stream);
    const std::string requestID = makeRequestID();
    v1::WireMessage message;
    *message.mutable_request() = withRequestID(std::move(command), requestID);
    co_await stream->send(message, true);
    co_return co_await receiveResponse(*stream, requestID);
}

asio::awaitable<v1::Response> KelvoClient::request(v1::Request command) { return onStrand(requestHere(std::move(command))); }

asio::awaitable<v1::Response> KelvoClient::requestHere(v1::Request command)
{
    // Read before the command is moved away, since judgeResult needs to know which command the
    // response has to answer.
    const auto commandCase = command.command_case();
    v1::Response response = co_await unaryHere(std::move(command));
    KelvoEnvelope::judgeResult(commandCase, response);
    co_return response;
}

asio::awaitable<std::unique_ptr<KelvoResponseStream>> KelvoClient::streaming(v1::Request command)
{
    return onStrand(streamingHere(std::move(command)));
}

asio::awaitable<std::unique_ptr<KelvoResponseStream>> KelvoClient::streamingHere(v1::Request command)
{
    std::shared_ptr<KelvoFramedStream> stream = co_await transport_->openStream();
    const std::string requestID = makeRequestID();
    v1::WireMessage message;
    *message.mutable_request() = withRequestID(std::move(command), requestID);
    co_await stream->send(message, true);
    // Returns with no response read yet. The request ID goes along with the stream, and the result
    // has not been judged as requestHere would do.
    co_return std::make_unique<KelvoResponseStream>(strand_, std::move(stream), requestID);
}

bool KelvoClient::hasSessionObjects() const
{
    return negotiatedProtocol_ && negotiatedProtocol_->has(KelvoProtocolCapability::sessionObjects);
}

void KelvoClient::requireSessionObjects() const
{
    if (!hasSessionObjects())
        throw KelvoProtocolError::unexpectedMessage("session.objects capability was not negotiated");
}

std::uint32_t KelvoClient::selectedVersion(std::string_view capability) const
{
    // Zero stands for a capability that was not selected, and also for a client whose negotiation
    // has not happened yet.
    if (!negotiatedProtocol_)
        return 0;
    const auto found = negotiatedProtocol_->capabilities.find(capability);
    return found == negotiatedProtocol_->capabilities.end() ? 0 : found->second;
}

asio::awaitable<KelvoServerWorkspaceSummary> KelvoClient::workspaceMutation(v1::Request command)
{
    const v1::Response response = co_await requestHere(std::move(command));
    // The result kind is already judged, but the record inside may still be unset, and protobuf
    // would then return a default one with empty fields.
    if (!response.workspace().has_workspace())
        throw KelvoProtocolError::unexpectedMessage("wrong response type for workspace mutation");
    co_return workspaceSummary(response.workspace().workspace());
}

} // namespace kelvo
