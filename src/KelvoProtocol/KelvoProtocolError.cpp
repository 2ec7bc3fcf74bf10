/*
 * Builds each error in two steps: the private constructor makes what() from the description, then
 * the factory fills the fields its case uses. The description goes through KelvoPeerText::shown(),
 * which replaces harmful characters and cuts long text, while the fields keep the words exactly as
 * given. Code that displays a field instead of what() must therefore call shown() itself.
 */
#include <KelvoProtocol/KelvoProtocolError.h>

#include <KelvoProtocol/KelvoPeerText.h>

#include <utility>

namespace kelvo {

// Descriptions carry the server's own words in several cases.
KelvoProtocolError::KelvoProtocolError(Case errorCase, const std::string& description)
    : std::runtime_error(KelvoPeerText::shown(description))
    , case_(errorCase)
{
}

KelvoProtocolError KelvoProtocolError::frameTooLarge(std::uint64_t size)
{
    KelvoProtocolError error(Case::frameTooLarge, "Kelvo frame is too large: " + std::to_string(size) + " bytes");
    error.size_ = size;
    return error;
}

KelvoProtocolError KelvoProtocolError::incompatibleVersion(std::uint32_t server, std::uint32_t client)
{
    KelvoProtocolError error(Case::incompatibleVersion, "server protocol version " + std::to_string(server) + " is incompatible with client version " + std::to_string(client));
    error.serverVersion_ = server;
    error.clientVersion_ = client;
    return error;
}

KelvoProtocolError KelvoProtocolError::unexpectedMessage(std::string text)
{
    // The description is put together before the text is moved into the field; the other way round
    // it could lose everything after the prefix.
    KelvoProtocolError error(Case::unexpectedMessage, "unexpected Kelvo message: " + text);
    error.first_ = std::move(text);
    return error;
}

KelvoProtocolError KelvoProtocolError::requestIDMismatch(std::string expected, std::string actual)
{
    KelvoProtocolError error(Case::requestIDMismatch,
        "response request ID mismatch: expected " + expected + ", got " + actual);
    error.first_ = std::move(expected);
    error.second_ = std::move(actual);
    return error;
}

KelvoProtocolError KelvoProtocolError::server(std::string code, std::string message)
{
    // Code "not_found" with message "no such file" reads "not_found: no such file"; both parts
    // stay apart in the fields, so callers need not split the text.
    KelvoProtocolError error(Case::server, code + ": " + message);
    error.first_ = std::move(code);
    error.second_ = std::move(message);
    return error;
}

KelvoProtocolError KelvoProtocolError::authenticationFailed(std::string text)
{
    KelvoProtocolError error(Case::authenticationFailed, "authentication failed: " + text);
    error.first_ = std::move(text);
    return error;
}

KelvoProtocolError KelvoProtocolError::truncatedFrameHeader()
{
    return {Case::truncatedFrameHeader, "truncated Kelvo frame header"};
}

KelvoProtocolError KelvoProtocolError::missingServerCertificate()
{
    return {Case::missingServerCertificate, "server did not present a TLS certificate"};
}

} // namespace kelvo
