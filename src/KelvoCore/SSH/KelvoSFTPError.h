#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace kelvo {

// Errors of the SFTP client; what() is the user text.
class KelvoSFTPError : public std::runtime_error {
public:
    enum class Case { unsupportedVersion,
        server,
        invalidResponse,
        noAnswer,
        connectionLost,
        destinationExists,
        tooSlow,
        tooLarge };

    static KelvoSFTPError unsupportedVersion(std::uint32_t version);
    // The code is never shown; an empty message shows a general text.
    static KelvoSFTPError server(std::uint32_t code, std::string message);
    static KelvoSFTPError invalidResponse();
    // The server left a request unanswered for `limit`.
    static KelvoSFTPError noAnswer(std::chrono::milliseconds limit);
    // The channel or the connection under it ended while the operation needed it.
    static KelvoSFTPError connectionLost();
    // An upload that must not replace an existing remote file met one.
    static KelvoSFTPError destinationExists();
    // A transfer moved fewer than `bytes` in `interval` although the server answered in time.
    static KelvoSFTPError tooSlow(std::uint64_t bytes, std::chrono::seconds interval);
    // A file read to its end went on past `limit` bytes.
    static KelvoSFTPError tooLarge(std::uint64_t limit);

    Case errorCase() const { return case_; }
    // The server's version for unsupportedVersion, the status code for server.
    std::uint32_t code() const { return code_; }
    const std::string& message() const { return message_; }

private:
    KelvoSFTPError(Case errorCase, std::uint32_t code, std::string message, const std::string& text);

    Case case_;
    std::uint32_t code_;
    std::string message_;
};

} // namespace kelvo
