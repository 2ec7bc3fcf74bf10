#pragma once

#include <stdexcept>
#include <string>

namespace kelvo {

// A chunk of a state or history-page transfer that does not fit the transfer, or a joined
// payload whose size or digest is not the declared one. Decoding and validation errors of
// the joined message are not wrapped in it.
class KelvoTerminalStateChunkError : public std::runtime_error {
public:
    enum class Case { invalid };

    static KelvoTerminalStateChunkError invalid(const std::string& message)
    {
        return KelvoTerminalStateChunkError(message);
    }

    Case errorCase() const noexcept { return Case::invalid; }
    std::string message() const { return what(); }

    friend bool operator==(const KelvoTerminalStateChunkError& a, const KelvoTerminalStateChunkError& b)
    {
        return a.message() == b.message();
    }

private:
    explicit KelvoTerminalStateChunkError(const std::string& message)
        : std::runtime_error(message)
    {
    }
};

} // namespace kelvo
