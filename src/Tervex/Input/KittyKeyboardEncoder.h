#pragma once

// The input folder: key encoders (kitty and legacy xterm), Hangul input, mouse reports and UTF-16
// offsets.

#include <Tervex/Input/KittyKeyEvent.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tervex {

// Turns one key event into the bytes the program in the terminal reads: the kitty keyboard
// protocol as far as the program's flags ask for it, the legacy xterm sequences elsewhere.
// The view makes a fresh encoder from the terminal's modes for every event, so a mode change
// takes effect with the next key.
struct KittyKeyboardEncoder {
    using Bytes = std::vector<std::uint8_t>;

    const KittyKeyboardFlags flags;
    const bool applicationCursor;
    const bool applicationKeypad;
    const bool backspaceSendsControlH;

    KittyKeyboardEncoder(KittyKeyboardFlags flags, bool applicationCursor, bool applicationKeypad,
        bool backspaceSendsControlH)
        : flags(flags)
        , applicationCursor(applicationCursor)
        , applicationKeypad(applicationKeypad)
        , backspaceSendsControlH(backspaceSendsControlH)
    {
    }

    // The bytes to send; none when the event sends nothing.
    std::optional<Bytes> encode(const KittyKeyEvent& event) const;

    // The byte that Control with `character` sends, on every road that applies Control to a
    // typed character, so that all of them agree.
    static std::optional<std::uint8_t> legacyControlMapping(char32_t character);

private:
    struct Options {
        bool text = false;
        bool alternates = false;
        bool eventType = false;
        bool locks = false;
    };

    Bytes encodeCsiU(const KittyKeyEvent& event, std::optional<std::int64_t> overrideKeyCode, Options options) const;
    std::optional<Bytes> encodeFunctionalKey(KittyFunctionalKey key, const KittyKeyEvent& event, bool disambiguate,
        Options options) const;
    std::optional<Bytes> encodeNonText(const KittyKeyEvent& event, bool disambiguate, Options options) const;
    bool usesSs3InLegacy(KittyFunctionalKey key) const;

    std::optional<Bytes> legacyTextKeySequence(const KittyKeyEvent& event) const;
    std::optional<Bytes> legacyFunctionalKeySequence(KittyFunctionalKey key, const KittyKeyEvent& event) const;
    std::optional<Bytes> legacySpecialKeySequence(KittyFunctionalKey key, KittyKeyboardModifiers modifiers,
        KittyKeyboardEventType eventType) const;
    std::optional<Bytes> legacyKeypadSequence(KittyFunctionalKey key, const std::optional<std::string>& text,
        KittyKeyboardModifiers modifiers) const;
};

} // namespace tervex
