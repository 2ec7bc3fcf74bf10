/*
 * Checks that a received message is the one the receiver waits for, and makes the IDs that tie
 * responses to requests. The expect functions test the body case and then return a reference into
 * the caller's message, which must outlive it. A response is judged in two steps: expectResponse()
 * matches body and request ID, then judgeResult() weighs the result against the command through
 * the table in answerOf(). The second step does not look at the ID, so it relies on the first. No
 * state is kept between calls.
 */
#include <KelvoProtocol/KelvoEnvelope.h>

#include <KelvoProtocol/KelvoProtocolError.h>

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace kelvo {

namespace {

using Command = v1::Request::CommandCase;
using Result = v1::Response::ResultCase;

struct Answer {
    Result result;
    const char* wrongResponseWords;
};

// Pairs a command with the single result case that answers it. There is no default label, so a
// compiler that checks enum switches can point out a command added to the protocol but not here;
// at run time such a command ends in the throw below.
Answer answerOf(Command command)
{
    switch (command) {
    case Command::kList: return {Result::kList, "wrong response type for list request"};
    case Command::kSpawn: return {Result::kSpawn, "wrong response type for spawn request"};
    case Command::kAttach: return {Result::kAttach, "wrong response type for attach request"};
    case Command::kClose: return {Result::kAck, "wrong response type for close request"};
    case Command::kFileCapabilities:
        return {Result::kFileCapabilities, "wrong response type for file capabilities request"};
    case Command::kFileStat: return {Result::kFileStat, "wrong response type for file stat request"};
    case Command::kFileList: return {Result::kFileList, "wrong response type for file list request"};
    // These five share one result case, so a matching case does not show which upload step was
    // answered; only the request ID does.
    case Command::kBeginUpload:
    case Command::kWriteFileChunk:
    case Command::kQueryUpload:
    case Command::kCommitUpload:
    case Command::kAbortUpload: return {Result::kUploadStatus, "wrong response type for upload request"};
    case Command::kBeginDownload: return {Result::kBeginDownload, "wrong response type for begin download request"};
    case Command::kReadFileChunk: return {Result::kFileChunk, "wrong response type for file chunk request"};
    case Command::kMakeDirectory:
    case Command::kRemoveFile:
    case Command::kRenameFile: return {Result::kAck, "wrong response type for file operation"};
    case Command::kGitStatus: return {Result::kGitStatus, "wrong response type for Git status request"};
    case Command::kWatchFiles: return {Result::kFileChanges, "wrong response type for file watch request"};
    case Command::kRenameTerminal: return {Result::kAck, "wrong response type for rename terminal request"};
    case Command::kListWorkspaces: return {Result::kWorkspaceList, "wrong response type for workspace list"};
    case Command::kCreateWorkspace:
    case Command::kRenameWorkspace: return {Result::kWorkspace, "wrong response type for workspace mutation"};
    case Command::kDeleteWorkspace: return {Result::kAck, "wrong response type for workspace deletion"};
    case Command::kListTerminals: return {Result::kTerminalList, "wrong response type for terminal list"};
    case Command::kListAttachments: return {Result::kAttachmentList, "wrong response type for attachment list"};
    case Command::COMMAND_NOT_SET: break;
    }
    throw std::invalid_argument("a request without command has no answer");
}

// Has to run before the body is read: protobuf getters return a default instance for a oneof
// member that is not set, so a wrong message would otherwise pass for an empty one.
void expectBody(const v1::WireMessage& message, v1::WireMessage::BodyCase body, const char* expected)
{
    if (message.body_case() != body) {
        throw KelvoProtocolError::unexpectedMessage(expected);
    }
}

} // namespace

std::string KelvoEnvelope::newRequestID()
{
    std::array<unsigned char, 16> bytes{};
    // On any return but 1 the bytes cannot be relied on to be random, and an ID made from them
    // could repeat.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("the system's random number generator failed");
    }
    // Keeps the low four bits and fixes the high ones: 0xAB becomes 0x4B, so the third group
    // starts with 4.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant

    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10; 32 digits and 4 hyphens fill the 36 characters
        // reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

const v1::ServerHello& KelvoEnvelope::expectServerHello(const v1::WireMessage& message)
{
    expectBody(message, v1::WireMessage::kServerHello, "expected ServerHello");
    return message.server_hello();
}

const v1::AuthResult& KelvoEnvelope::expectAuthResult(const v1::WireMessage& message)
{
    expectBody(message, v1::WireMessage::kAuthResult, "expected AuthResult");
    return message.auth_result();
}

const v1::TerminalEvent& KelvoEnvelope::expectTerminalEvent(const v1::WireMessage& message)
{
    expectBody(message, v1::WireMessage::kTerminalEvent, "expected TerminalEvent");
    return message.terminal_event();
}

const v1::Response& KelvoEnvelope::expectResponse(const v1::WireMessage& message, std::string_view requestID)
{
    expectBody(message, v1::WireMessage::kResponse, "expected Response");
    const v1::Response& response = message.response();
    // newRequestID() writes lower-case digits, so an ID echoed in upper case is refused.
    if (response.request_id() != requestID) {
        throw KelvoProtocolError::requestIDMismatch(std::string(requestID), response.request_id());
    }
    return response;
}

void KelvoEnvelope::requireLoginAccepted(const v1::AuthResult& result)
{
    if (!result.ok()) {
        throw KelvoProtocolError::authenticationFailed(result.message());
    }
}

void KelvoEnvelope::judgeResult(v1::Request::CommandCase command, const v1::Response& response)
{
    // Looked up before the response is read, so a missing command throws std::invalid_argument
    // even when the server sent an error.
    const Answer answer = answerOf(command);
    if (response.result_case() == answer.result) {
        return;
    }
    if (response.result_case() == Result::kError) {
        throw KelvoProtocolError::server(response.error().code(), response.error().message());
    }
    throw KelvoProtocolError::unexpectedMessage(answer.wrongResponseWords);
}

} // namespace kelvo
