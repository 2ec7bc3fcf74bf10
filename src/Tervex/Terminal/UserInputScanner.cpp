/*
 * Watches the bytes a user sends and reports whether they submit a command line, telling a real
 * Enter from line breaks inside a bracketed paste. A small state machine follows escape sequences
 * byte by byte, and hands each finished CSI sequence to interpretCsi, which tracks the paste
 * markers and recognises Enter sent as a key code. State and paste flag live in the object, so a
 * sequence may be split over several calls to scan.
 */
#include <Tervex/Terminal/UserInputScanner.h>

#include <string_view>

namespace tervex {

namespace {

constexpr std::uint8_t ESC = 0x1b;

// Field `index` of `text` split at `separator`, keeping empty fields; absent past the end.
bool field(std::string_view text, char separator, std::size_t index, std::string_view& out)
{
    // Splitting "13;1:3" at ';' gives "1:3" for index 1 and returns false for index 2, leaving out
    // untouched.
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        auto next = text.find(separator, start);
        if (next == std::string_view::npos)
            return false;
        start = next + 1;
    }
    auto end = text.find(separator, start);
    out = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    return true;
}

} // namespace

bool UserInputScanner::scan(std::span<const std::uint8_t> bytes)
{
    bool submitted = false;
    for (auto b : bytes) {
        // Tested before the state, so a line ending also abandons an unfinished escape sequence.
        if (b == '\r' || b == '\n') {
            if (!inPaste_)
                submitted = true;
            state_ = State::ground;
            continue;
        }
        switch (state_) {
        case State::ground:
            if (b == ESC)
                state_ = State::escape;
            break;
        case State::escape:
            if (b == '[') {
                params_.clear();
                state_ = State::csi;
            } else if (b == 'O') {
                state_ = State::ss3;
            } else if (b != ESC) {
                state_ = State::ground;
            }
            break;
        case State::ss3:
            // ESC O M is the keypad's Enter in application mode.
            if (b == 'M')
                submitted = true;
            state_ = State::ground;
            break;
        case State::csi:
            if (b >= 0x20 && b <= 0x3f) {
                // Bytes past the limit are dropped, but the sequence is still followed to its
                // final byte.
                if (params_.size() < maximumParameterBytes)
                    params_.push_back(b);
            } else if (b >= 0x40 && b <= 0x7e) {
                if (interpretCsi(b))
                    submitted = true;
                state_ = State::ground;
            } else {
                // An ESC here starts a new sequence; another byte outside the CSI ranges cancels
                // this one.
                state_ = b == ESC ? State::escape : State::ground;
            }
            break;
        }
    }
    return submitted;
}

void UserInputScanner::reset()
{
    state_ = State::ground;
    inPaste_ = false;
    params_.clear();
}

bool UserInputScanner::interpretCsi(std::uint8_t final)
{
    // Parameter bytes are all ASCII (0x20-0x3F), so they read as text unchanged.
    std::string_view text(reinterpret_cast<const char*>(params_.data()), params_.size());
    if (final == '~') {
        if (text == "200")
            inPaste_ = true;
        else if (text == "201")
            inPaste_ = false;
        return false;
    }
    if (final != 'u')
        return false;
    std::string_view keyField, keyCode;
    field(text, ';', 0, keyField);
    // The key code may be followed by alternates after a colon, so only the first part is
    // compared.
    field(keyField, ':', 0, keyCode);
    if (keyCode != "13")
        return false;
    std::string_view modifiers, eventType;
    // Event type 3 is a key release, so one press isn't counted twice: "13;1:3" is ignored, while
    // "13" and "13;1:1" submit.
    if (field(text, ';', 1, modifiers) && field(modifiers, ':', 1, eventType) && eventType == "3")
        return false;
    return true;
}

} // namespace tervex
