#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tervex {

// Watches the bytes the user's side sends to the host for the key that submits a command
// line: CR or LF outside a bracketed paste, keypad Enter (ESC O M) and the kitty Enter key
// (CSI 13 u) unless it reports a release. State carries over between calls, so a sequence
// split across sends is still recognised.
class UserInputScanner {
public:
    static constexpr std::size_t maximumParameterBytes = 32;

    // Whether the bytes hold at least one submission.
    bool scan(std::span<const std::uint8_t> bytes);
    void reset();

    bool inPaste() const { return inPaste_; }

private:
    enum class State : std::uint8_t { ground,
        escape,
        csi,
        ss3 };

    bool interpretCsi(std::uint8_t final);

    State state_ = State::ground;
    bool inPaste_ = false;
    std::vector<std::uint8_t> params_;
};

} // namespace tervex
