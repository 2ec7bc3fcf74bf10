/*
 * Builds key events for encoder tests and turns the encoder's answers into comparable strings. A
 * test starts from key, fn or textOnly, varies the event by chaining the Ev setters, and hands it
 * to encoded with raw flag bits and optional terminal modes. The answer is either bytes or nothing
 * at all, and visible renders both for failure messages. A Case bundles such inputs with the
 * expected answer as one table row.
 */
#pragma once

#include <Tervex/Input/KittyKeyboardEncoder.h>

#include <optional>
#include <ostream>
#include <string>

namespace tervex::keytest {

using Key = KittyFunctionalKey;

inline const std::string ESC = "\x1b";
inline const std::string CSI = "\x1b[";
inline const std::string SS3 = "\x1bO";

// Modifier bits as the protocol numbers them.
enum : std::int64_t { S = 1,
    A = 2,
    C = 4,
    Super = 8,
    Hyper = 16,
    Meta = 32,
    Caps = 64,
    Num = 128 };

// A key event built up field by field; a press without modifiers or text to start with.
struct Ev {
    KittyKeyEvent event;

    // Replaces the whole modifier set, so mods(S).mods(C) leaves only C; several modifiers go into
    // one call, as C | S, which is 5.
    Ev mods(std::int64_t raw) const
    {
        return changed([&](KittyKeyEvent& e) { e.modifiers = KittyKeyboardModifiers(raw); });
    }
    Ev text(std::string t) const
    {
        return changed([&](KittyKeyEvent& e) { e.text = t; });
    }
    Ev shifted(char32_t c) const
    {
        return changed([&](KittyKeyEvent& e) { e.shiftedKey = c; });
    }
    Ev base(char32_t c) const
    {
        return changed([&](KittyKeyEvent& e) { e.baseLayoutKey = c; });
    }
    Ev repeat() const
    {
        return changed([](KittyKeyEvent& e) { e.eventType = KittyKeyboardEventType::repeatPress; });
    }
    Ev release() const
    {
        return changed([](KittyKeyEvent& e) { e.eventType = KittyKeyboardEventType::release; });
    }
    Ev composing() const
    {
        return changed([](KittyKeyEvent& e) { e.composing = true; });
    }

    // Works on a copy, so one Ev can be the base of several variants without any of them affecting
    // the others.
    template <typename Change>
    Ev changed(Change change) const
    {
        auto copy = *this;
        change(copy.event);
        return copy;
    }
};

inline Ev key(std::uint32_t codepoint)
{
    return {KittyKeyEvent(KittyKey::unicode(codepoint), {}, KittyKeyboardEventType::press, std::nullopt, std::nullopt,
        std::nullopt)};
}

inline Ev fn(Key functional)
{
    return {KittyKeyEvent(KittyKey::functional(functional), {}, KittyKeyboardEventType::press, std::nullopt, std::nullopt,
        std::nullopt)};
}

inline Ev textOnly(std::string text)
{
    return Ev{KittyKeyEvent(KittyKey::none(), {}, KittyKeyboardEventType::press, std::nullopt, std::nullopt,
                  std::nullopt)}
        .text(std::move(text));
}

struct Modes {
    bool applicationCursor = false;
    bool applicationKeypad = false;
    bool backspaceSendsControlH = false;
};

// Each call makes its own encoder, so no state passes from one event to the next. No value means
// the encoder wrote nothing, which differs from an empty string.
inline std::optional<std::string> encoded(std::int64_t flags, const Ev& ev, Modes modes = {})
{
    KittyKeyboardEncoder encoder(KittyKeyboardFlags(flags), modes.applicationCursor, modes.applicationKeypad,
        modes.backspaceSendsControlH);
    auto bytes = encoder.encode(ev.event);
    if (!bytes)
        return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// Control bytes shown as \xNN so that a failing row reads plainly.
inline std::string visible(const std::optional<std::string>& bytes)
{
    if (!bytes)
        return "none";
    std::string out;
    // The unsigned type keeps bytes from 0x80 up positive; a negative value would index outside
    // the hex digits. 0xc3 gives digits 12 and 3, shown as \xc3.
    for (unsigned char c : *bytes) {
        if (c == 0x1b) {
            out += "ESC ";
        } else if (c < 0x20 || c >= 0x7f) {
            static const char* hex = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

struct Case {
    const char* what;
    std::int64_t flags;
    Ev event;
    std::optional<std::string> bytes;
    Modes modes = {};
};

} // namespace tervex::keytest
