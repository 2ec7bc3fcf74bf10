/*
 * Builds each transport failure as a case, a readable message and a number. The factories are the
 * only way in, since the constructor is private. Cases without a number leave code() at 0, so
 * callers tell failures apart by errorCase().
 */
#include <KelvoCore/Transport/KelvoQUICError.h>

namespace kelvo {

KelvoQUICError KelvoQUICError::handshakeFailed(std::uint8_t tlsAlert)
{
    // to_string promotes the 8-bit alert to int, so alert 40 reads "TLS alert 40" rather than a
    // character.
    return {Case::handshakeFailed, "QUIC handshake failed: TLS alert " + std::to_string(tlsAlert), tlsAlert};
}

KelvoQUICError KelvoQUICError::connectionClosed(std::uint64_t code, const std::string& reason)
{
    // Code 7 with reason "busy" gives "QUIC connection closed by the peer (code 7): busy"; an
    // empty reason leaves out the colon.
    std::string text = "QUIC connection closed by the peer (code " + std::to_string(code) + ")";
    if (!reason.empty()) {
        text += ": " + reason;
    }
    return {Case::connectionClosed, text, code};
}

KelvoQUICError KelvoQUICError::timedOut() { return {Case::timedOut, "QUIC connection timed out"}; }

KelvoQUICError KelvoQUICError::unreachable(const std::string& reason)
{
    return {Case::unreachable, "QUIC host unreachable: " + reason};
}

KelvoQUICError KelvoQUICError::streamReset(std::uint64_t code)
{
    return {Case::streamReset, "QUIC stream was reset by the peer (code " + std::to_string(code) + ")", code};
}

KelvoQUICError KelvoQUICError::streamStopped(std::uint64_t code)
{
    return {Case::streamStopped, "QUIC stream was stopped by the peer (code " + std::to_string(code) + ")", code};
}

KelvoQUICError KelvoQUICError::streamCancelled() { return {Case::streamCancelled, "QUIC stream was cancelled"}; }

KelvoQUICError KelvoQUICError::failed(const std::string& reason)
{
    return {Case::failed, "QUIC connection failed: " + reason};
}

} // namespace kelvo
