#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace kelvo {

// Errors of the QUIC transport; like every failure other than KelvoProtocolError, they
// count as a lost connection.
class KelvoTransportError : public std::runtime_error {
public:
    enum class Case { truncatedStream,
        cannotCreateStream,
        cancelled,
        noAnswer };

    static KelvoTransportError truncatedStream(std::uint64_t expected, std::uint64_t available);
    static KelvoTransportError cannotCreateStream();
    static KelvoTransportError cancelled();
    // A login or a request the host left unanswered for `limit`; `exchange` names it.
    static KelvoTransportError noAnswer(const std::string& exchange, std::chrono::milliseconds limit);

    Case errorCase() const noexcept { return case_; }
    std::uint64_t expected() const { return expected_; }
    std::uint64_t available() const { return available_; }

private:
    KelvoTransportError(Case errorCase, const char* text, std::uint64_t expected = 0, std::uint64_t available = 0);
    KelvoTransportError(Case errorCase, const std::string& text, std::uint64_t expected, std::uint64_t available);

    Case case_;
    std::uint64_t expected_;
    std::uint64_t available_;
};

} // namespace kelvo
