/*
 * Builds the session protocol's errors. Each factory composes the text for what() and also stores
 * the raw parts, so callers can act on kind(), size(), first() and second() without parsing the
 * text.
 */
#include <KelvoCore/KelvoProtocolError.h>

#include <utility>

namespace kelvo {

KelvoProtocolError::KelvoProtocolError(Case kind, const std::string& text, std::uint64_t size,
                                       std::string first, std::string second)
    : std::runtime_error(text), kind_(kind), size_(size), first_(std::move(first)),
      second_(std::move(second)) {}

KelvoProtocolError KelvoProtocolError::frameTooLarge(std::uint64_t size) {
    return {Case::frameTooLarge, "Kelvo frame is too large: " + std::to_string(size) + " bytes", size};
}

KelvoProtocolError KelvoProtocolError::unexpectedMessage(std::string text) {
    // Braced arguments are evaluated from left to right, so the text is read for the message
    // before it is moved from. A call in parentheses would not promise that order.
    return {Case::unexpectedMessage, "unexpected Kelvo message: " + text, 0, std::move(text)};
}

KelvoProtocolError KelvoProtocolError::requestIDMismatch(std::string expected, std::string actual) {
    return {Case::requestIDMismatch,
            "response request ID mismatch: expected " + expected + ", got " + actual, 0,
            std::move(expected), std::move(actual)};
}

KelvoProtocolError KelvoProtocolError::server(std::string code, std::string message) {
    // The code goes to first() and the message to second().
    return {Case::server, code + ": " + message, 0, std::move(code), std::move(message)};
}

KelvoProtocolError KelvoProtocolError::authenticationFailed(std::string text) {
    return {Case::authenticationFailed, "authentication failed: " + text, 0, std::move(text)};
}

KelvoProtocolError KelvoProtocolError::truncatedFrameHeader() {
    return {Case::truncatedFrameHeader, "truncated Kelvo frame header"};
}

} // namespace kelvo
