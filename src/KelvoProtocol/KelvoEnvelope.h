#pragma once

#include "kelvo.pb.h"

#include <string>
#include <string_view>

namespace kelvo {

// The rules by which frame payloads, requests and responses answer one another. Each check
// throws KelvoProtocolError with the session protocol's own texts.
struct KelvoEnvelope {
    KelvoEnvelope() = delete;

    // A fresh random (version 4) UUID in lower-case 8-4-4-4-12 text, never reused.
    static std::string newRequestID();

    // The payload the receiver waits for, or unexpectedMessage "expected <Name>".
    static const v1::ServerHello& expectServerHello(const v1::WireMessage& message);
    static const v1::AuthResult& expectAuthResult(const v1::WireMessage& message);
    static const v1::TerminalEvent& expectTerminalEvent(const v1::WireMessage& message);
    // A response carrying exactly this request ID (letter case included), else
    // unexpectedMessage "expected Response" or requestIDMismatch; its result is not looked at.
    static const v1::Response& expectResponse(const v1::WireMessage& message, std::string_view requestID);

    // authenticationFailed with the server's message unless the login was accepted.
    static void requireLoginAccepted(const v1::AuthResult& result);

    // Judges the result of a response to a command: returns when it holds the case that
    // answers the command (or ack where ack answers it); an error result becomes
    // KelvoProtocolError::server, any other result or none unexpectedMessage
    // "wrong response type for ...". Throws std::invalid_argument for a request without command.
    static void judgeResult(v1::Request::CommandCase command, const v1::Response& response);
};

} // namespace kelvo
