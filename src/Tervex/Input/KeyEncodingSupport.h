/*
 * Builds terminal key sequences as byte vectors. The append functions add to a caller's buffer,
 * while the others return a new one; csiSequence joins the two by starting with csiStart and
 * appending decimal fields and a terminator.
 */
#pragma once

// Byte writing shared by the kitty and the legacy halves of the key encoder.

#include <Tervex/Input/KittyKeyEvent.h>
#include <Tervex/Parser/ControlCodes.h>
#include <Tervex/Screen/CharData.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tervex::keys {

using Bytes = std::vector<std::uint8_t>;

// Both ends count, and the result depends on the order of the enum's values.
inline constexpr bool inRange(KittyFunctionalKey key, KittyFunctionalKey first, KittyFunctionalKey last)
{
    return key >= first && key <= last;
}

inline constexpr KittyKeyboardModifiers lockModifiers = KittyKeyboardModifier::capsLock | KittyKeyboardModifier::numLock;

inline void appendNumber(Bytes& out, std::int64_t value)
{
    // A 64-bit integer needs at most 20 characters with its sign, so the conversion cannot run out
    // of room. No terminating zero is written, hence the use of the end pointer.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.insert(out.end(), digits, end);
}

// A value that is no scalar is written as U+FFFD rather than as malformed UTF-8.
inline void appendScalar(Bytes& out, char32_t scalar)
{
    if (!isValidScalar(scalar))
        scalar = U'\uFFFD';
    // Each branch puts the high bits in the lead byte and six bits in each byte after it: U+20AC
    // becomes E2 82 AC.
    if (scalar < 0x80) {
        out.push_back(std::uint8_t(scalar));
    } else if (scalar < 0x800) {
        out.push_back(std::uint8_t(0xC0 | (scalar >> 6)));
        out.push_back(std::uint8_t(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(std::uint8_t(0xE0 | (scalar >> 12)));
        out.push_back(std::uint8_t(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(std::uint8_t(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(std::uint8_t(0xF0 | (scalar >> 18)));
        out.push_back(std::uint8_t(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(std::uint8_t(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(std::uint8_t(0x80 | (scalar & 0x3F)));
    }
}

inline void appendText(Bytes& out, std::string_view utf8)
{
    out.insert(out.end(), utf8.begin(), utf8.end());
}

inline Bytes textBytes(std::string_view utf8)
{
    return Bytes(utf8.begin(), utf8.end());
}

inline Bytes csiStart()
{
    Bytes out;
    out.reserve(16);
    out.push_back(ControlCodes::ESC);
    out.push_back('[');
    return out;
}

inline Bytes ss3(char letter)
{
    return {ControlCodes::ESC, 'O', std::uint8_t(letter)};
}

// CSI [number] [; field [: eventType]] terminator
inline Bytes csiSequence(std::optional<std::int64_t> number, std::optional<std::int64_t> field,
    std::optional<KittyKeyboardEventType> eventType, char terminator)
{
    // Number 97, field 5, an event type of value 2 and 'u' give ESC [97;5:2u. The event type is
    // written only along with a field, and a field without a number leaves the first place empty,
    // as in ESC [;5A.
    auto out = csiStart();
    if (number)
        appendNumber(out, *number);
    if (field) {
        out.push_back(';');
        appendNumber(out, *field);
        if (eventType) {
            out.push_back(':');
            appendNumber(out, std::int64_t(*eventType));
        }
    }
    out.push_back(std::uint8_t(terminator));
    return out;
}

} // namespace tervex::keys
