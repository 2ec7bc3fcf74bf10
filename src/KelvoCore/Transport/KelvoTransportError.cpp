/*
 * Builds the QUIC transport's exceptions. Each factory pairs a case with the text that what()
 * returns and passes both to a private constructor, so outside code cannot combine a case with an
 * unrelated message. The byte counts stay 0 except for a truncated stream, so they mean something
 * only for that case.
 */
#include <KelvoCore/Transport/KelvoTransportError.h>

#include <string>

namespace kelvo {

KelvoTransportError::KelvoTransportError(Case errorCase, const char* text, std::uint64_t expected,
    std::uint64_t available)
    : std::runtime_error(text)
    , case_(errorCase)
    , expected_(expected)
    , available_(available)
{
}

KelvoTransportError::KelvoTransportError(Case errorCase, const std::string& text, std::uint64_t expected,
    std::uint64_t available)
    : std::runtime_error(text)
    , case_(errorCase)
    , expected_(expected)
    , available_(available)
{
}

KelvoTransportError KelvoTransportError::truncatedStream(std::uint64_t expected, std::uint64_t available)
{
    return {Case::truncatedStream,
        "QUIC stream ended with " + std::to_string(available) + " bytes available; expected " + std::to_string(expected),
        expected, available};
}

KelvoTransportError KelvoTransportError::cannotCreateStream()
{
    return {Case::cannotCreateStream, "failed to create a QUIC stream"};
}

KelvoTransportError KelvoTransportError::cancelled()
{
    return {Case::cancelled, "QUIC connection was cancelled"};
}

KelvoTransportError KelvoTransportError::noAnswer(const std::string& exchange, std::chrono::milliseconds limit)
{
    // Whole seconds are shown in seconds and anything else in milliseconds, so that nothing is
    // rounded: 5000 ms reads "5 s" and 1500 ms reads "1500 ms".
    const std::string span = limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                                       : std::to_string(limit.count()) + " ms";
    return {Case::noAnswer, "Kelvo host did not answer the " + exchange + " within " + span, 0, 0};
}

} // namespace kelvo
