/*
 * Declares one exception type for the failures of a session, created by a static factory per case
 * because the constructor is private. Callers read errorCase() first and then the accessors listed
 * for that case. The two string fields are shared between cases under different accessor names, so
 * an accessor of another case returns a default or an unrelated string and does not fail.
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kelvo {

// The session protocol's error; what() is the case's text.
class KelvoProtocolError : public std::runtime_error {
public:
    enum class Case {
        frameTooLarge,
        incompatibleVersion,
        unexpectedMessage,
        requestIDMismatch,
        server,
        authenticationFailed,
        truncatedFrameHeader,
        missingServerCertificate,
    };

    static KelvoProtocolError frameTooLarge(std::uint64_t size);
    static KelvoProtocolError incompatibleVersion(std::uint32_t server, std::uint32_t client);
    static KelvoProtocolError unexpectedMessage(std::string text);
    static KelvoProtocolError requestIDMismatch(std::string expected, std::string actual);
    // An error result of the server, told apart by its code ("lease_conflict", "not_found").
    static KelvoProtocolError server(std::string code, std::string message);
    static KelvoProtocolError authenticationFailed(std::string text);
    static KelvoProtocolError truncatedFrameHeader();
    static KelvoProtocolError missingServerCertificate();

    // Decides which of the accessors below carry a meaning.
    Case errorCase() const noexcept { return case_; }

    // frameTooLarge
    std::uint64_t size() const noexcept { return size_; }
    // incompatibleVersion
    std::uint32_t serverVersion() const noexcept { return serverVersion_; }
    std::uint32_t clientVersion() const noexcept { return clientVersion_; }
    // unexpectedMessage and authenticationFailed: the text after the fixed prefix
    const std::string& text() const noexcept { return first_; }
    // requestIDMismatch
    const std::string& expected() const noexcept { return first_; }
    const std::string& actual() const noexcept { return second_; }
    // server
    const std::string& code() const noexcept { return first_; }
    const std::string& message() const noexcept { return second_; }

private:
    KelvoProtocolError(Case errorCase, const std::string& description);

    Case case_;
    // Stays 0 in errors other than frameTooLarge.
    std::uint64_t size_ = 0;
    std::uint32_t serverVersion_ = 0;
    std::uint32_t clientVersion_ = 0;
    // Text, expected ID or server code, depending on the case.
    std::string first_;
    // Actual ID or server message; empty in the other cases.
    std::string second_;
};

} // namespace kelvo
