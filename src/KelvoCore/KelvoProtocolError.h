#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kelvo {

// Errors of the session protocol. Unlike transport failures, these are shown to the user
// rather than treated as a lost connection.
class KelvoProtocolError : public std::runtime_error {
public:
    enum class Case {
        frameTooLarge,
        unexpectedMessage,
        requestIDMismatch,
        server,
        authenticationFailed,
        truncatedFrameHeader,
    };

    static KelvoProtocolError frameTooLarge(std::uint64_t size);
    static KelvoProtocolError unexpectedMessage(std::string text);
    static KelvoProtocolError requestIDMismatch(std::string expected, std::string actual);
    static KelvoProtocolError server(std::string code, std::string message);
    static KelvoProtocolError authenticationFailed(std::string text);
    static KelvoProtocolError truncatedFrameHeader();

    Case kind() const { return kind_; }
    // frameTooLarge: the offending size.
    std::uint64_t size() const { return size_; }
    // unexpectedMessage, authenticationFailed: the text; requestIDMismatch: expected; server: code.
    const std::string& first() const { return first_; }
    // requestIDMismatch: actual; server: message.
    const std::string& second() const { return second_; }

private:
    KelvoProtocolError(Case kind, const std::string& text, std::uint64_t size = 0,
                       std::string first = {}, std::string second = {});

    Case kind_;
    std::uint64_t size_;
    std::string first_;
    std::string second_;
};

} // namespace kelvo
