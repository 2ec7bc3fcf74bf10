#pragma once

#include <Tervex/Input/KittyKeyboardProtocol.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tervex {

// Keys that stand for no character. The order is the protocol's: the encoder derives the
// key codes of whole runs of cases from it.
enum class KittyFunctionalKey : std::uint8_t {
    escape,
    enter,
    tab,
    backspace,
    insert,
    delete_,
    up,
    down,
    left,
    right,
    home,
    end,
    pageUp,
    pageDown,
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
    f13,
    f14,
    f15,
    f16,
    f17,
    f18,
    f19,
    f20,
    f21,
    f22,
    f23,
    f24,
    f25,
    f26,
    f27,
    f28,
    f29,
    f30,
    f31,
    f32,
    f33,
    f34,
    f35,
    menu,
    capsLock,
    scrollLock,
    numLock,
    printScreen,
    pause,
    keypad0,
    keypad1,
    keypad2,
    keypad3,
    keypad4,
    keypad5,
    keypad6,
    keypad7,
    keypad8,
    keypad9,
    keypadDecimal,
    keypadDivide,
    keypadMultiply,
    keypadSubtract,
    keypadAdd,
    keypadEnter,
    keypadEqual,
    keypadSeparator,
    keypadLeft,
    keypadRight,
    keypadUp,
    keypadDown,
    keypadPageUp,
    keypadPageDown,
    keypadHome,
    keypadEnd,
    keypadInsert,
    keypadDelete,
    keypadBegin,
    mediaPlay,
    mediaPause,
    mediaPlayPause,
    mediaReverse,
    mediaStop,
    mediaFastForward,
    mediaRewind,
    mediaTrackNext,
    mediaTrackPrevious,
    mediaRecord,
    volumeDown,
    volumeUp,
    volumeMute,
    leftShift,
    leftControl,
    leftAlt,
    leftSuper,
    leftHyper,
    leftMeta,
    rightShift,
    rightControl,
    rightAlt,
    rightSuper,
    rightHyper,
    rightMeta,
    isoLevel3Shift,
    isoLevel5Shift,
};

inline constexpr int kittyFunctionalKeyCount = int(KittyFunctionalKey::isoLevel5Shift) + 1;

// What a key event is about: a character's code point, a functional key, or nothing (text
// that no key press can be tied to).
struct KittyKey {
    enum class Kind : std::uint8_t { unicode,
        functional,
        none };

    Kind kind = Kind::none;
    std::uint32_t codepoint = 0;
    KittyFunctionalKey functionalKey = KittyFunctionalKey::escape;

    static constexpr KittyKey unicode(std::uint32_t codepoint) { return {Kind::unicode, codepoint, {}}; }
    static constexpr KittyKey functional(KittyFunctionalKey key) { return {Kind::functional, 0, key}; }
    static constexpr KittyKey none() { return {}; }

    constexpr bool isFunctional(KittyFunctionalKey key) const { return kind == Kind::functional && functionalKey == key; }
    constexpr bool operator==(const KittyKey&) const = default;
};

// One key press, repeat or release as the view describes it; `text` is UTF-8.
struct KittyKeyEvent {
    KittyKey key;
    KittyKeyboardModifiers modifiers;
    KittyKeyboardEventType eventType;
    std::optional<std::string> text;
    std::optional<char32_t> shiftedKey;
    std::optional<char32_t> baseLayoutKey;
    bool composing;

    KittyKeyEvent(KittyKey key, KittyKeyboardModifiers modifiers, KittyKeyboardEventType eventType,
        std::optional<std::string> text, std::optional<char32_t> shiftedKey, std::optional<char32_t> baseLayoutKey,
        bool composing = false)
        : key(key)
        , modifiers(modifiers)
        , eventType(eventType)
        , text(std::move(text))
        , shiftedKey(shiftedKey)
        , baseLayoutKey(baseLayoutKey)
        , composing(composing)
    {
    }
};

} // namespace tervex
