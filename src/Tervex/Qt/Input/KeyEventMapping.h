#pragma once

#include <Tervex/Input/KittyKeyEvent.h>

#include <QString>
#include <Qt>

#include <cstdint>
#include <optional>

class QKeyEvent;

namespace tervex {

// What the terminal needs of one Qt key event, copied out so the mapping stays testable.
struct RawKeyInput {
    int key = 0; // Qt::Key
    QString text;
    Qt::KeyboardModifiers modifiers;
    std::uint32_t scanCode = 0; // XKB keycode (evdev + 8); 0 when unknown
    std::uint32_t keysym = 0; // XKB keysym; 0 when unknown
    std::uint32_t nativeModifiers = 0; // X state mask
    bool autoRepeat = false;

    static RawKeyInput from(const QKeyEvent& event);

    bool shift() const { return modifiers.testFlag(Qt::ShiftModifier); }
    bool control() const { return modifiers.testFlag(Qt::ControlModifier); }
    bool alt() const { return modifiers.testFlag(Qt::AltModifier); }
    bool super() const { return modifiers.testFlag(Qt::MetaModifier); }
    bool keypad() const { return modifiers.testFlag(Qt::KeypadModifier); }
};

// Shift, Control, Alt (only when asked), Super and Caps Lock as kitty modifiers.
KittyKeyboardModifiers kittyModifiers(const RawKeyInput& input, bool includeAlt);

// The key as one of the protocol's functional keys: keypad keys first (by keysym, else by the
// keypad flag), then editing, navigation, function, lock and media keys.
std::optional<KittyFunctionalKey> kittyFunctionalKey(const RawKeyInput& input);

// The text a keypad key carries (digits and operators); none for every other key.
std::optional<std::string> kittyTextForFunctionalKey(KittyFunctionalKey key, const RawKeyInput& input);

// Shift, Control, Alt, Super, Hyper, Meta, Caps Lock and the level shifts, left or right.
std::optional<KittyFunctionalKey> kittyModifierKey(const RawKeyInput& input);

// The modifier bit a modifier key stands for.
KittyKeyboardModifiers modifierFor(KittyFunctionalKey key);

// The character of the key at this XKB keycode on the US layout, whatever layout is active.
std::optional<char32_t> kittyBaseLayoutKey(std::uint32_t scanCode);

// A key that stands for a character: the unshifted character, the shifted one and the US
// layout's; none for a key without a character.
std::optional<KittyKeyEvent> kittyTextEvent(const RawKeyInput& input, KittyKeyboardEventType type,
    std::optional<std::string> text, bool includeAlt, bool composing);

// The functional key when there is one, else the character key.
std::optional<KittyKeyEvent> kittyKeyEvent(const RawKeyInput& input, KittyKeyboardEventType type,
    std::optional<std::string> text, bool includeAlt, bool composing);

// Committed text that no key press is tied to.
KittyKeyEvent kittyTextEventFromText(const std::string& text, bool composing);

// True for non-empty text without C0 or C1 controls.
bool isPlainPrintableText(const QString& text);

} // namespace tervex
