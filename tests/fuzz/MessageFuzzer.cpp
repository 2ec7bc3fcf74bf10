// Decodes a WireMessage the way it arrives from a server and runs it through the checks the
// client applies to it. What decodes must re-encode to an equal message.
#include <KelvoCore/Attachment/KelvoTerminalAttachment.h>
#include <KelvoCore/Client/KelvoClient.h>
#include <KelvoProtocol/KelvoEnvelope.h>
#include <KelvoProtocol/KelvoMessageCoding.h>
#include <KelvoProtocol/KelvoProtocolError.h>
#include <KelvoProtocol/KelvoProtocolNegotiationError.h>
#include <KelvoProtocol/KelvoProtocolNegotiator.h>
#include <KelvoProtocol/KelvoTerminalStateV2ValidationError.h>
#include <KelvoProtocol/KelvoTerminalStateV2Validator.h>

#include "FuzzSupport.h"

namespace {

using namespace kelvo;

// Runs one check and drops its result. Only the two protocol errors count as a refusal; another
// exception type escapes and ends the run. Wrapping each check separately lets the following ones
// run after a refusal.
template <class Check>
void refusedOrPassed(Check check)
{
    try {
        check();
    } catch (const KelvoProtocolError&) {
    } catch (const KelvoProtocolNegotiationError&) {
    }
}

// Goes through every record getter below whatever result the response holds. Protobuf returns a
// default instance for an unset submessage, so the converters also meet empty records, while unset
// lists simply loop zero times.
void checkRecords(const v1::Response& response)
{
    const auto terminals = [](const auto& list) {
        for (const v1::TerminalInfo& info : list) {
            refusedOrPassed([&] { KelvoClient::summary(info); });
        }
    };
    terminals(response.list().terminals());
    terminals(response.terminal_list().terminals());
    refusedOrPassed([&] { KelvoClient::summary(response.spawn().terminal()); });
    refusedOrPassed([&] { KelvoClient::summary(response.attach().terminal()); });
    for (const v1::WorkspaceInfo& info : response.workspace_list().workspaces()) {
        refusedOrPassed([&] { KelvoClient::workspaceSummary(info); });
    }
    refusedOrPassed([&] { KelvoClient::workspaceSummary(response.workspace().workspace()); });
    for (const v1::AttachmentInfo& info : response.attachment_list().attachments()) {
        // The identifiers passed along are the record's own, so they agree with it on every input.
        refusedOrPassed([&] { KelvoClient::attachmentSummary(info, info.workspace_id(), info.terminal_id()); });
    }
    for (const v1::FileMetadata& metadata : response.file_list().entries()) {
        refusedOrPassed([&] { KelvoClient::remoteFile(metadata); });
    }
    refusedOrPassed([&] { KelvoClient::remoteFile(response.file_stat().metadata()); });
    refusedOrPassed([&] { KelvoClient::remoteFile(response.begin_download().metadata()); });
}

void checkResponse(const v1::WireMessage& message)
{
    const v1::Response& response = message.response();
    // The expected identifier is taken from the response itself, so a random input need not guess
    // a matching one.
    refusedOrPassed([&] { KelvoEnvelope::expectResponse(message, response.request_id()); });
    // Every command the response could be judged against.
    const google::protobuf::OneofDescriptor* commands = v1::Request::descriptor()->FindOneofByName("command");
    for (int i = 0; i < commands->field_count(); ++i) {
        // The index i is a position within the oneof, while the enum's values are field numbers,
        // hence the lookup. A command at position 0 with field number 10 has the case value 10.
        const auto command = static_cast<v1::Request::CommandCase>(commands->field(i)->number());
        refusedOrPassed([&] { KelvoEnvelope::judgeResult(command, response); });
    }
    checkRecords(response);
}

// Accepts a message or its validation error. Other exceptions pass through to the caller.
template <class Message>
void validated(const Message& message)
{
    try {
        KelvoTerminalStateV2Validator::validate(message);
    } catch (const KelvoTerminalStateV2ValidationError&) {
    }
}

void checkTerminalEvent(const v1::WireMessage& message)
{
    refusedOrPassed([&] { KelvoEnvelope::expectTerminalEvent(message); });
    const v1::TerminalEvent& event = message.terminal_event();
    if (event.has_clipboard_write()) {
        // Each version is wrapped on its own, so a refusal under 0 still leaves 1 and 2 to be
        // tried.
        for (const std::uint32_t version : {0u, 1u, 2u}) {
            refusedOrPassed([&] { KelvoTerminalAttachment::clipboardEvent(event.clipboard_write(), 2, version); });
        }
    }
    // A chunk that is a whole transfer carries its state or page directly.
    for (const std::string* data : {&event.semantic_state_chunk().data(), &event.history_page_chunk().data()}) {
        // Both payloads are tried as both message types, whichever chunk they came from. A state
        // that decodes but fails validation does not stop the page attempt, because validated
        // absorbs that error. The try is inside the loop so that undecodable data in one chunk
        // leaves the other to be tested.
        try {
            validated(decodeMessage<terminal::v2::State>(*data));
            validated(decodeMessage<terminal::v2::HistoryPage>(*data));
        } catch (const KelvoMessageDecodingError&) {
        }
    }
}

void checkServerHello(const v1::WireMessage& message)
{
    refusedOrPassed([&] { KelvoEnvelope::expectServerHello(message); });
    // Made once and shared by later inputs, as the client's side of the negotiation does not
    // depend on the input.
    static const v1::ClientHello client = KelvoProtocolNegotiator::clientHello("fuzz");
    refusedOrPassed([&] { KelvoProtocolNegotiator::validate(message.server_hello(), client); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    v1::WireMessage message;
    try {
        message = decodeMessage<v1::WireMessage>(bytes);
    } catch (const KelvoMessageDecodingError&) {
        // Bytes that do not decode are an ordinary refusal, and nothing further can be checked.
        return 0;
    }
    // The encoding is compared with a second encoding, not with the input, since the wire format
    // allows several encodings of one message. The second decode stands outside the try block:
    // refusing the program's own output is a failure.
    const std::string encoded = encodeMessage(message);
    const auto again = decodeMessage<v1::WireMessage>(encoded);
    fuzz::require(encodeMessage(again) == encoded, "a decoded message re-encodes to an equal message");

    // A message with another body, or with none, gets only the round trip above.
    switch (message.body_case()) {
    case v1::WireMessage::kServerHello: checkServerHello(message); break;
    case v1::WireMessage::kAuthResult:
        // The inner call's result feeds the outer one, so a refusal by either ends up in the same
        // wrapper.
        refusedOrPassed([&] { KelvoEnvelope::requireLoginAccepted(KelvoEnvelope::expectAuthResult(message)); });
        break;
    case v1::WireMessage::kResponse: checkResponse(message); break;
    case v1::WireMessage::kTerminalEvent: checkTerminalEvent(message); break;
    default: break;
    }
    return 0;
}
