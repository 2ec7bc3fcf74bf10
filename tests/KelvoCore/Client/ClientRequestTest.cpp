/*
 * Tests how requests travel: one QUIC stream per request, a request ID that the response must
 * repeat, and length-prefixed frames. unary() sends a command and reads one response, while
 * streaming() returns a stream whose next() yields responses until it ends. Most tests script the
 * host over a logged-in connection. The last two wire a response stream directly to one end of an
 * in-memory pair, so that they can watch the other end for resets and count the chunks not yet
 * read.
 */
#include "ClientTestSupport.h"
#include "peers/KelvoTestHostFrames.h"
#include "peers/KelvoTestHostMemoryStream.h"

#include <KelvoCore/Transport/KelvoFramedQUICStream.h>

#include <KelvoCore/Transport/KelvoTransportError.h>
#include <KelvoProtocol/KelvoProtocolError.h>

#include <asio/experimental/awaitable_operators.hpp>

#include <regex>

namespace kelvo::test {
namespace {

using ClientRequestTest = ClientTest;
using namespace asio::experimental::awaitable_operators;

// Touching the empty sub-message is enough to select the command. No request ID is set here; the
// client supplies it.
v1::Request capabilitiesCommand()
{
    v1::Request command;
    command.mutable_file_capabilities();
    return command;
}

TEST_F(ClientRequestTest, EachRequestHasItsOwnStreamAndLowerCaseIdentifier)
{
    auto client = login();
    auto both = run([](std::shared_ptr<KelvoClient> c) -> asio::awaitable<std::tuple<v1::Response, v1::Response>> {
        // The && operator runs both requests at the same time and completes when both have
        // answered, so their streams overlap.
        co_return co_await (c->unary(capabilitiesCommand()) && c->unary(capabilitiesCommand()));
    }(client));
    const auto requests = host_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].requestID, requests[1].requestID);
    const std::regex canonical("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    for (const auto& request : requests) {
        EXPECT_TRUE(std::regex_match(request.requestID, canonical)) << request.requestID;
        EXPECT_TRUE(request.endOfStream);
    }
    // Compared as sets, because the order in which the host saw the two requests need not be the
    // order of the results.
    const std::set<std::string> answered{std::get<0>(both).request_id(), std::get<1>(both).request_id()};
    EXPECT_EQ(answered, (std::set<std::string>{requests[0].requestID, requests[1].requestID}));
    EXPECT_EQ(host_->streamsOpened(), 3); // the login's and one per request
}

// unary() hands an error result back as an ordinary response, while the typed operations turn it
// into an exception.
TEST_F(ClientRequestTest, ErrorResultIsReturnedByUnaryAndRaisedByOperations)
{
    auto client = login();
    host_->setResponseEdit(v1::Request::kFileCapabilities, [](v1::Response& response) {
        // Selecting the error replaces the capabilities result that the host had filled in, as a
        // response holds one result at a time.
        response.mutable_error()->set_code("lease_conflict");
        response.mutable_error()->set_message("");
    });
    const v1::Response response = run(client->unary(capabilitiesCommand()));
    EXPECT_EQ(response.error().code(), "lease_conflict");
    // An empty message still leaves the code, colon and space in the text.
    EXPECT_EQ(errorOf(client->fileCapabilities()), "lease_conflict: ");
}

// Each fault spoils one stream of the same client, so every further case also shows that the
// connection survived the one before.
TEST_F(ClientRequestTest, ScriptedStreamFaultsGiveTheirExactErrors)
{
    auto client = login();
    struct Case {
        KelvoTestHost::Fault fault;
        std::string text; // a regular expression when it names a request identifier
    };
    const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
    // The response ID has to match letter for letter: the same identifier in upper case counts as
    // another one.
    const std::string upper = "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";
    const Case cases[] = {
        {KelvoTestHost::Fault::upperCaseRequestID,
            "response request ID mismatch: expected " + uuid + ", got " + upper},
        {KelvoTestHost::Fault::otherRequestID, "response request ID mismatch: expected " + uuid + ", got " + uuid},
        {KelvoTestHost::Fault::closeWithoutAnswer, "QUIC stream ended with 0 bytes available; expected 4"},
        {KelvoTestHost::Fault::terminalEventInstead, "unexpected Kelvo message: expected Response"},
        {KelvoTestHost::Fault::oversizedFrameHeader, "Kelvo frame is too large: 4194305 bytes"},
        {KelvoTestHost::Fault::truncatedFrameHeader, "QUIC stream ended with 2 bytes available; expected 4"},
        {KelvoTestHost::Fault::truncatedPayload, "QUIC stream ended with [0-9]+ bytes available; expected [0-9]+"},
    };
    for (const auto& c : cases) {
        host_->setFault(v1::Request::kFileCapabilities, c.fault);
        const std::string text = errorOf(client->fileCapabilities());
        // The whole text must match, not just a part of it. The cases without an identifier
        // contain no special characters and match literally.
        EXPECT_TRUE(std::regex_match(text, std::regex(c.text))) << text;
    }
    // The connection and later requests go on after each failure.
    host_->setFault(v1::Request::kFileCapabilities, KelvoTestHost::Fault::resetStream);
    // The wording for a reset stream is left open; it only has to fail.
    EXPECT_NE(errorOf(client->fileCapabilities()), "no error");
    EXPECT_TRUE(run(client->listTerminals()).empty());
}

TEST_F(ClientRequestTest, UnaryReadsOnlyTheFirstOfTwoResponses)
{
    auto client = login();
    host_->setFault(v1::Request::kFileCapabilities, KelvoTestHost::Fault::twoResponses);
    // The second response is neither an error nor a replacement for the first.
    EXPECT_EQ(run(client->fileCapabilities()).maximumChunkSize, 1024u * 1024u);
}

TEST_F(ClientRequestTest, StreamingDeliversEveryResponseThenTheServersClose)
{
    auto client = login();
    std::vector<v1::FileChangesResponse> batches(3);
    for (int i = 0; i < 3; ++i)
        batches[static_cast<std::size_t>(i)].add_changes()->set_path("/f" + std::to_string(i));
    // The script has to be in place before the request, since the host plays it as its answer.
    host_->setWatch(batches, KelvoTestHost::WatchEnding::closeStream);
    v1::Request command;
    command.mutable_watch_files()->add_paths("/");
    auto stream = run(client->streaming(command));
    for (int i = 0; i < 3; ++i) {
        auto response = run(stream->next());
        ASSERT_TRUE(response);
        EXPECT_EQ(response->file_changes().changes(0).path(), "/f" + std::to_string(i));
    }
    // Three batches were sent, so the fourth read meets the close while waiting for a 4-byte frame
    // header. That error is raised once, and the next call reports the end.
    EXPECT_EQ(errorOf(stream->next()), "QUIC stream ended with 0 bytes available; expected 4");
    EXPECT_FALSE(run(stream->next()));
}

TEST_F(ClientRequestTest, StoppingAStreamingRequestResetsItsStream)
{
    auto client = login();
    // One empty batch is enough to prove that the stream is running before it is stopped; the host
    // would then keep it open.
    host_->setWatch(std::vector<v1::FileChangesResponse>(1), KelvoTestHost::WatchEnding::stayOpen);
    v1::Request command;
    command.mutable_watch_files()->add_paths("/");
    auto stream = run(client->streaming(command));
    ASSERT_TRUE(run(stream->next()));
    stream->cancel();
    EXPECT_FALSE(run(stream->next()));
    // The end is lasting: asking again neither waits nor raises an error.
    EXPECT_FALSE(run(stream->next()));
    // The connection goes on.
    EXPECT_TRUE(run(client->listTerminals()).empty());
}

// Cancelling before the first next() must still reach the peer, or it would go on sending to a
// stream that nobody reads.
TEST_F(ClientRequestTest, StoppedResponseStreamCancelsItsQUICStream)
{
    auto [clientEnd, serverEnd] = KelvoTestHostMemoryStream::pair();
    auto stream = std::make_unique<KelvoResponseStream>(asio::make_strand(io_.get_executor()),
        std::make_shared<KelvoFramedQUICStream>(clientEnd), "id");
    stream->cancel();
    EXPECT_FALSE(run(stream->next()));
    EXPECT_TRUE(serverEnd->resetByPeerSeen());
}

// A peer that sends responses faster than they are read is held back once the buffer is full,
// and everything still arrives, in order, as the consumer catches up.
TEST_F(ClientRequestTest, UnreadStreamingResponsesHoldBackThePeer)
{
    auto [clientEnd, serverEnd] = KelvoTestHostMemoryStream::pair();
    const std::string requestID = KelvoClient::makeRequestID();
    // Five more than the buffer takes, so the reader is bound to stop before the end.
    const std::size_t flood = KelvoResponseStream::maximumBufferedResponses + 5;
    // All responses are queued in the pair before a reader exists. The false keeps the sending
    // side open, so no end of stream follows the last one.
    run([](std::shared_ptr<KelvoTestHostMemoryStream> server, std::string id, std::size_t n) -> asio::awaitable<void> {
        for (std::size_t i = 0; i < n; ++i) {
            v1::WireMessage message;
            message.mutable_response()->set_request_id(id);
            message.mutable_response()->mutable_file_changes()->add_changes()->set_path(std::to_string(i));
            co_await server->send(KelvoTestHostFrames::frame(message), false);
        }
    }(serverEnd, requestID, flood));
    KelvoResponseStream stream(asio::make_strand(io_.get_executor()),
        std::make_shared<KelvoFramedQUICStream>(clientEnd), requestID);
    // The reader fills the buffer and holds the next response, one frame per chunk.
    const std::size_t unread = flood - KelvoResponseStream::maximumBufferedResponses - 1;
    const auto deadline = std::chrono::steady_clock::now() + liveWaitLimit;
    // The reader works in the background while this thread only polls. The wait stops at the
    // expected count, at a reset or at the deadline, and the checks below tell which it was.
    while (clientEnd->chunksWaiting() > unread && !serverEnd->resetByPeerSeen() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(serverEnd->resetByPeerSeen());
    EXPECT_EQ(clientEnd->chunksWaiting(), unread) << "reading pauses while the buffer is full";
    // Each next() makes room in the buffer, which lets the reader fetch the chunks it had left
    // waiting. The numbered paths prove that none is lost or out of order.
    for (std::size_t i = 0; i < flood; ++i) {
        auto response = run(stream.next());
        ASSERT_TRUE(response) << i;
        EXPECT_EQ(response->file_changes().changes(0).path(), std::to_string(i));
    }
    // Holding the peer back must not turn into cancelling it, even after everything was read.
    EXPECT_FALSE(serverEnd->resetByPeerSeen());
}

} // namespace
} // namespace kelvo::test
