// How frame payloads, requests and responses answer one another, with the protocol's texts.
#include <KelvoProtocol/KelvoEnvelope.h>
#include <KelvoProtocol/KelvoProtocolError.h>

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

namespace {

namespace v1 = kelvo::v1;
using kelvo::KelvoEnvelope;
using kelvo::KelvoProtocolError;
using Command = v1::Request::CommandCase;
using Result = v1::Response::ResultCase;

// Runs `action` and returns the protocol error it throws.
KelvoProtocolError protocolErrorOf(const std::function<void()>& action)
{
    // Only KelvoProtocolError is caught. Another exception type leaves this helper and fails the
    // calling test through GoogleTest.
    try {
        action();
    } catch (const KelvoProtocolError& error) {
        return error;
    }
    // The failure is recorded without stopping the test, so the function still needs a value to
    // return. The error below is only a filler, and the caller's own checks may then report
    // further mismatches against it.
    ADD_FAILURE() << "no protocol error";
    return KelvoProtocolError::truncatedFrameHeader();
}

TEST(EnvelopeTest, RequestIDsAreFreshLowerCaseRandomUUIDs)
{
    // The third group starts with 4, the version of a random UUID, and the fourth with 8, 9, a or
    // b, the standard variant. Upper-case hex digits do not match.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const auto id = KelvoEnvelope::newRequestID();
        ASSERT_TRUE(std::regex_match(id, uuid)) << id;
        // The set drops repeats, so a single duplicate among the 1000 IDs would leave its size at
        // 999.
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(EnvelopeTest, AReceiverRefusesEveryOtherCase)
{
    v1::WireMessage none;
    v1::WireMessage worker;
    // Calling the mutable accessor is enough to select the oneof case, even though the body stays
    // empty. The message named none has no case selected at all.
    worker.mutable_worker_stream_hello();
    v1::WireMessage request;
    request.mutable_request();

    // The receivers and the texts below are parallel arrays: entry i of one belongs to entry i of
    // the other, so a new receiver needs its text at the same position. With three messages each,
    // the loops check 12 refusals.
    const std::function<void(const v1::WireMessage&)> receivers[] = {
        [](const auto& m) { KelvoEnvelope::expectServerHello(m); },
        [](const auto& m) { KelvoEnvelope::expectAuthResult(m); },
        [](const auto& m) { KelvoEnvelope::expectResponse(m, ""); },
        [](const auto& m) { KelvoEnvelope::expectTerminalEvent(m); },
    };
    const char* texts[] = {"unexpected Kelvo message: expected ServerHello", "unexpected Kelvo message: expected AuthResult",
        "unexpected Kelvo message: expected Response", "unexpected Kelvo message: expected TerminalEvent"};
    for (std::size_t i = 0; i < std::size(receivers); ++i) {
        for (const auto* message : {&none, &worker, &request}) {
            const auto error = protocolErrorOf([&] { receivers[i](*message); });
            EXPECT_EQ(error.errorCase(), KelvoProtocolError::Case::unexpectedMessage);
            EXPECT_EQ(std::string(error.what()), texts[i]);
        }
    }

    // The other half of the rule: a message of the right case is accepted, and the body comes back
    // with its contents.
    v1::WireMessage hello;
    hello.mutable_server_hello()->set_protocol_version(2);
    EXPECT_EQ(KelvoEnvelope::expectServerHello(hello).protocol_version(), 2u);
    v1::WireMessage event;
    event.mutable_terminal_event()->set_terminal_id("t");
    EXPECT_EQ(KelvoEnvelope::expectTerminalEvent(event).terminal_id(), "t");
}

TEST(EnvelopeTest, AResponseMustCarryTheRequestIDExactly)
{
    v1::WireMessage message;
    message.mutable_response()->set_request_id("ab-1");
    message.mutable_response()->mutable_error()->set_code("not_found");

    // Comparing addresses shows that the response is returned by reference from inside the
    // message, not as a copy, so it must not be used after the message is gone. The error result
    // does not throw here; turning it into an exception is left to judgeResult.
    EXPECT_EQ(&KelvoEnvelope::expectResponse(message, "ab-1"), &message.response());
    // Checked before the result is looked at, an error result included.
    const auto error = protocolErrorOf([&] { KelvoEnvelope::expectResponse(message, "AB-1"); });
    EXPECT_EQ(error.errorCase(), KelvoProtocolError::Case::requestIDMismatch);
    EXPECT_EQ(error.expected(), "AB-1");
    EXPECT_EQ(error.actual(), "ab-1");
    EXPECT_EQ(std::string(error.what()), "response request ID mismatch: expected AB-1, got ab-1");
}

// One row of the table below: the command sent, the single result case that answers it, and the
// words that follow the common "unexpected Kelvo message: " prefix when another case arrives.
struct CommandAnswer {
    Command command;
    Result answer;
    const char* words;
};

// Which result answers which command, and the words reported for any other.
const CommandAnswer commandAnswers[] = {
    {Command::kList, Result::kList, "wrong response type for list request"},
    {Command::kSpawn, Result::kSpawn, "wrong response type for spawn request"},
    {Command::kAttach, Result::kAttach, "wrong response type for attach request"},
    {Command::kClose, Result::kAck, "wrong response type for close request"},
    {Command::kFileCapabilities, Result::kFileCapabilities, "wrong response type for file capabilities request"},
    {Command::kFileStat, Result::kFileStat, "wrong response type for file stat request"},
    {Command::kFileList, Result::kFileList, "wrong response type for file list request"},
    {Command::kBeginUpload, Result::kUploadStatus, "wrong response type for upload request"},
    {Command::kWriteFileChunk, Result::kUploadStatus, "wrong response type for upload request"},
    {Command::kQueryUpload, Result::kUploadStatus, "wrong response type for upload request"},
    {Command::kCommitUpload, Result::kUploadStatus, "wrong response type for upload request"},
    {Command::kAbortUpload, Result::kUploadStatus, "wrong response type for upload request"},
    {Command::kBeginDownload, Result::kBeginDownload, "wrong response type for begin download request"},
    {Command::kReadFileChunk, Result::kFileChunk, "wrong response type for file chunk request"},
    {Command::kMakeDirectory, Result::kAck, "wrong response type for file operation"},
    {Command::kRemoveFile, Result::kAck, "wrong response type for file operation"},
    {Command::kRenameFile, Result::kAck, "wrong response type for file operation"},
    {Command::kGitStatus, Result::kGitStatus, "wrong response type for Git status request"},
    {Command::kWatchFiles, Result::kFileChanges, "wrong response type for file watch request"},
    {Command::kRenameTerminal, Result::kAck, "wrong response type for rename terminal request"},
    {Command::kListWorkspaces, Result::kWorkspaceList, "wrong response type for workspace list"},
    {Command::kCreateWorkspace, Result::kWorkspace, "wrong response type for workspace mutation"},
    {Command::kRenameWorkspace, Result::kWorkspace, "wrong response type for workspace mutation"},
    {Command::kDeleteWorkspace, Result::kAck, "wrong response type for workspace deletion"},
    {Command::kListTerminals, Result::kTerminalList, "wrong response type for terminal list"},
    {Command::kListAttachments, Result::kAttachmentList, "wrong response type for attachment list"},
};

// Builds a response whose given result is selected but empty. Protobuf numbers the oneof
// enumerators by field number, so the enum value can be looked up in the descriptor, and
// MutableMessage then selects that field. This works only for fields of message type that exist in
// Response; RESULT_NOT_SET yields a response without a result.
v1::Response responseWith(Result result)
{
    v1::Response response;
    if (result != Result::RESULT_NOT_SET) {
        const auto* field = v1::Response::descriptor()->FindFieldByNumber(static_cast<int>(result));
        response.GetReflection()->MutableMessage(&response, field);
    }
    return response;
}

TEST(EnvelopeTest, EachCommandAcceptsOnlyItsAnswer)
{
    // Pins the number of rows, so a row that is dropped or added has to be noticed here as well.
    ASSERT_EQ(std::size(commandAnswers), 26u);
    for (const auto& row : commandAnswers) {
        SCOPED_TRACE(row.words);
        // The numbers are the field numbers of the results, which makes 17 responses for each row.
        // For kClose, number 13 is the ack and passes, 14 is the error and must give the server
        // case, and the other 15 must give the row's words. A result added beyond 26 is not
        // covered until the bound is raised.
        for (int number = 10; number <= 26; ++number) {
            const auto result = static_cast<Result>(number);
            const auto response = responseWith(result);
            if (result == row.answer) {
                EXPECT_NO_THROW(KelvoEnvelope::judgeResult(row.command, response));
            } else if (result == Result::kError) {
                EXPECT_EQ(protocolErrorOf([&] { KelvoEnvelope::judgeResult(row.command, response); }).errorCase(),
                    KelvoProtocolError::Case::server);
            } else {
                const auto error = protocolErrorOf([&] { KelvoEnvelope::judgeResult(row.command, response); });
                EXPECT_EQ(error.errorCase(), KelvoProtocolError::Case::unexpectedMessage);
                EXPECT_EQ(std::string(error.what()), std::string("unexpected Kelvo message: ") + row.words);
            }
        }
        // A response with no result at all is reported with the same words as a wrong one.
        const auto error = protocolErrorOf([&] { KelvoEnvelope::judgeResult(row.command, v1::Response()); });
        EXPECT_EQ(std::string(error.what()), std::string("unexpected Kelvo message: ") + row.words);
    }
    // Without a command there is no expected answer to judge by, so this is an invalid argument
    // and not a protocol error.
    EXPECT_THROW(KelvoEnvelope::judgeResult(Command::COMMAND_NOT_SET, v1::Response()), std::invalid_argument);
}

TEST(EnvelopeTest, AnErrorResultBecomesTheServersCodeAndMessage)
{
    // Code and message as the server sends them, then the joined text expected from what().
    struct Row {
        const char* code;
        const char* message;
        const char* text;
    };
    // The separator stays even when a part is empty, so two empty parts still give ": ". Code and
    // message are also checked singly, because the joined text alone does not always show where
    // one ends.
    for (const auto& row : {Row{"not_found", "no such file", "not_found: no such file"},
             Row{"lease_conflict", "", "lease_conflict: "}, Row{"", "", ": "}, Row{"", "x", ": x"}}) {
        v1::Response response;
        response.mutable_error()->set_code(row.code);
        response.mutable_error()->set_message(row.message);
        const auto error = protocolErrorOf([&] { KelvoEnvelope::judgeResult(Command::kGitStatus, response); });
        EXPECT_EQ(error.code(), row.code);
        EXPECT_EQ(error.message(), row.message);
        EXPECT_EQ(std::string(error.what()), row.text);
    }
}

TEST(EnvelopeTest, ARefusedLoginFailsWithTheServersMessage)
{
    // A default result has ok false and no message, which already counts as a refusal. The prefix
    // is then followed by nothing.
    v1::AuthResult result;
    EXPECT_EQ(std::string(protocolErrorOf([&] { KelvoEnvelope::requireLoginAccepted(result); }).what()),
        "authentication failed: ");
    result.set_message("denied");
    const auto error = protocolErrorOf([&] { KelvoEnvelope::requireLoginAccepted(result); });
    EXPECT_EQ(error.errorCase(), KelvoProtocolError::Case::authenticationFailed);
    EXPECT_EQ(std::string(error.what()), "authentication failed: denied");

    // The message "denied" is still set at this point, so the check shows that ok alone decides.
    result.set_ok(true);
    EXPECT_NO_THROW(KelvoEnvelope::requireLoginAccepted(result));
}

TEST(ProtocolErrorTest, TextsOfTheTransportCases)
{
    EXPECT_STREQ(KelvoProtocolError::frameTooLarge(4194305).what(), "Kelvo frame is too large: 4194305 bytes");
    EXPECT_EQ(KelvoProtocolError::frameTooLarge(4194305).size(), 4194305u);
    // The first argument is the server's version and the second the client's. Swapping them would
    // still compile and only change the text.
    EXPECT_STREQ(KelvoProtocolError::incompatibleVersion(3, 2).what(),
        "server protocol version 3 is incompatible with client version 2");
    EXPECT_STREQ(KelvoProtocolError::truncatedFrameHeader().what(), "truncated Kelvo frame header");
    EXPECT_STREQ(KelvoProtocolError::missingServerCertificate().what(), "server did not present a TLS certificate");
}

} // namespace
