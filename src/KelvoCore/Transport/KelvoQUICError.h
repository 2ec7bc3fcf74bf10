#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kelvo {

// Failures of the QUIC connection and its streams as the network reports them. Like every
// error other than KelvoProtocolError, they count as a lost connection.
class KelvoQUICError : public std::runtime_error {
public:
    enum class Case {
        handshakeFailed,
        connectionClosed,
        timedOut,
        unreachable,
        streamReset,
        streamStopped,
        streamCancelled,
        failed,
    };

    static KelvoQUICError handshakeFailed(std::uint8_t tlsAlert);
    static KelvoQUICError connectionClosed(std::uint64_t code, const std::string& reason);
    static KelvoQUICError timedOut();
    static KelvoQUICError unreachable(const std::string& reason);
    static KelvoQUICError streamReset(std::uint64_t code);
    static KelvoQUICError streamStopped(std::uint64_t code);
    static KelvoQUICError streamCancelled();
    static KelvoQUICError failed(const std::string& reason);

    Case errorCase() const noexcept { return case_; }
    // The TLS alert, the peer's close code or the stream's application error code.
    std::uint64_t code() const { return code_; }

private:
    KelvoQUICError(Case errorCase, const std::string& text, std::uint64_t code = 0)
        : std::runtime_error(text)
        , case_(errorCase)
        , code_(code)
    {
    }

    Case case_;
    std::uint64_t code_;
};

} // namespace kelvo
