// The xterm sequences of keys the program has not asked the kitty protocol for.

#include <Tervex/Input/KittyKeyboardEncoder.h>

#include <Tervex/Input/KeyEncodingSupport.h>
#include <Tervex/Parser/EscapeSequences.h>

#include <unicode/uchar.h>

namespace tervex {

using namespace keys;

namespace {

namespace Mod = KittyKeyboardModifier;
using Key = KittyFunctionalKey;

// Takes in the digits, the operators and the navigation keys of the keypad, which are declared as
// one run.
bool isKeypadKey(Key key)
{
    return inRange(key, Key::keypad0, Key::keypadBegin);
}

// Legacy sequences know only shift, alt and ctrl: a key held with super, hyper or meta has no form.
bool hasLegacyForm(KittyKeyboardModifiers modifiers)
{
    return modifiers.intersection(Mod::super | Mod::hyper | Mod::meta).isEmpty();
}

// 1 to 8: one plus shift 1, alt 2 and ctrl 4.
int legacyModifierValue(KittyKeyboardModifiers modifiers)
{
    return 1 + (modifiers.contains(Mod::shift) ? 1 : 0) + (modifiers.contains(Mod::alt) ? 2 : 0)
        + (modifiers.contains(Mod::ctrl) ? 4 : 0);
}

// Expects a lower-cased letter; an upper-case one finds no mapping. Letters count from 1, so 'c'
// gives 3. Several digits share the code of a punctuation character: '2' gives 0 like '@', and '8'
// gives 0x7F like '?'.
std::optional<std::uint8_t> asciiControlMapping(char32_t character)
{
    if (character >= 'a' && character <= 'z')
        return std::uint8_t(character - 'a' + 1);
    switch (character) {
    case ' ':
    case '@':
    case '2': return 0x00;
    case '[':
    case '3': return 0x1B;
    case '\\':
    case '4': return 0x1C;
    case ']':
    case '5': return 0x1D;
    case '^':
    case '6':
    case '~': return 0x1E;
    case '_':
    case '7':
    case '/': return 0x1F;
    case '8':
    case '?': return 0x7F;
    // These digits have no control code and stand for themselves, so Control with 1 still sends
    // "1".
    case '0':
    case '1':
    case '9': return std::uint8_t(character);
    default: return std::nullopt;
    }
}

// A modifier value of 1 means none held, and the parameter is then left out: Delete is CSI 3~ and
// Ctrl+Delete is CSI 3;5~.
Bytes legacyTildeSequence(std::int64_t number, int modifier)
{
    return csiSequence(number, modifier == 1 ? std::nullopt : std::optional<std::int64_t>(modifier), std::nullopt, '~');
}

// Modifiers are tested before the mode because the SS3 form has no parameter to hold them: in
// application mode Up is SS3 A, but Ctrl+Up is CSI 1;5A.
Bytes legacyNavigationSequence(char letter, int modifier, bool useApplicationSequence)
{
    if (modifier != 1)
        return csiSequence(1, modifier, std::nullopt, letter);
    if (useApplicationSequence)
        return ss3(letter);
    return csiSequence(std::nullopt, std::nullopt, std::nullopt, letter);
}

// F1 to F12 with a modifier value.
std::optional<Bytes> legacyFunctionSequence(int baseNumber, int modifier)
{
    static constexpr char f1ToF4[] = {'P', 'Q', 'R', 'S'};
    static constexpr std::int64_t f5ToF12[] = {15, 17, 18, 19, 20, 21, 23, 24};
    // The first four keys end in a letter and the others in a tilde, so each group has its own
    // table, indexed from its first key.
    if (baseNumber >= 1 && baseNumber <= 4) {
        const char letter = f1ToF4[baseNumber - 1];
        if (modifier == 1)
            return ss3(letter);
        return csiSequence(1, modifier, std::nullopt, letter);
    }
    if (baseNumber >= 5 && baseNumber <= 12)
        return legacyTildeSequence(f5ToF12[baseNumber - 5], modifier);
    return std::nullopt;
}

// Terminfo numbers function keys in blocks of twelve, one block per modifier combination.
std::optional<Bytes> legacyFunctionCapability(int capability)
{
    // Indexed by block: none, Shift, Ctrl, Ctrl+Shift, Alt, Alt+Shift. The offsets in
    // legacyFunctionKey are the inverse of this order, so the two must change together.
    static constexpr int blockModifiers[] = {1, 2, 5, 6, 3, 4};
    // Six blocks of twelve end at 72; a higher number would index past blockModifiers.
    if (capability < 1 || capability > 72)
        return std::nullopt;
    // Subtracting 1 first keeps the twelfth key in its own block: 24 gives block 1 and key 12,
    // which is Shift+F12, CSI 24;2~.
    const int block = (capability - 1) / 12;
    return legacyFunctionSequence(capability - block * 12, blockModifiers[block]);
}

// Counts from 1, so F1 is 1 and F35 is 35.
std::optional<int> legacyFunctionNumber(Key key)
{
    if (!inRange(key, Key::f1, Key::f35))
        return std::nullopt;
    return int(key) - int(Key::f1) + 1;
}

// Turns F1 to F12 with a modifier into a capability number: Ctrl+F3 is 3 + 24 = 27, which
// legacyFunctionCapability splits back into key 3 and modifier 5. Numbers above 12 already are
// capabilities, so F13 goes out as CSI 1;2P.
std::optional<Bytes> legacyFunctionKey(int number, int modifier)
{
    if (number <= 12) {
        switch (modifier) {
        case 1: break;
        case 2: number += 12; break;
        case 3: number += 48; break;
        case 4: number += 60; break;
        case 5: number += 24; break;
        case 6: number += 36; break;
        // Ctrl+Alt (7) and Ctrl+Alt+Shift (8) have no block, so they are written directly:
        // Ctrl+Alt+F5 is CSI 15;7~.
        default: return legacyFunctionSequence(number, modifier);
        }
    }
    return legacyFunctionCapability(number);
}

// The letter after SS3 in application keypad mode.
char keypadApplicationLetter(Key key)
{
    // A digit and the navigation key on the same cap share a letter, so the program gets the same
    // sequence whether Num Lock is on or off: keypad 7 and keypad Home both give 'w'.
    switch (key) {
    case Key::keypad0:
    case Key::keypadInsert: return 'p';
    case Key::keypad1:
    case Key::keypadEnd: return 'q';
    case Key::keypad2:
    case Key::keypadDown: return 'r';
    case Key::keypad3:
    case Key::keypadPageDown: return 's';
    case Key::keypad4:
    case Key::keypadLeft: return 't';
    case Key::keypad5:
    case Key::keypadBegin: return 'u';
    case Key::keypad6:
    case Key::keypadRight: return 'v';
    case Key::keypad7:
    case Key::keypadHome: return 'w';
    case Key::keypad8:
    case Key::keypadUp: return 'x';
    case Key::keypad9:
    case Key::keypadPageUp: return 'y';
    case Key::keypadDecimal:
    case Key::keypadDelete: return 'n';
    case Key::keypadDivide: return 'o';
    case Key::keypadMultiply: return 'j';
    case Key::keypadSubtract: return 'm';
    case Key::keypadAdd: return 'k';
    case Key::keypadEnter: return 'M';
    case Key::keypadEqual: return 'X';
    default: return 'l'; // keypadSeparator: only keypad keys come here
    }
}

// Keypad arrows, Home and End share the letters of the main ones. None tells the caller to try
// another form.
std::optional<char> navigationLetter(Key key)
{
    switch (key) {
    case Key::up:
    case Key::keypadUp: return 'A';
    case Key::down:
    case Key::keypadDown: return 'B';
    case Key::right:
    case Key::keypadRight: return 'C';
    case Key::left:
    case Key::keypadLeft: return 'D';
    case Key::home:
    case Key::keypadHome: return 'H';
    case Key::end:
    case Key::keypadEnd: return 'F';
    default: return std::nullopt;
    }
}

// Together with navigationLetter this covers the navigation keys except keypadBegin, which has no
// number or letter here.
std::optional<std::int64_t> tildeNumber(Key key)
{
    switch (key) {
    case Key::insert:
    case Key::keypadInsert: return 2;
    case Key::delete_:
    case Key::keypadDelete: return 3;
    case Key::pageUp:
    case Key::keypadPageUp: return 5;
    case Key::pageDown:
    case Key::keypadPageDown: return 6;
    default: return std::nullopt;
    }
}

} // namespace

std::optional<std::uint8_t> KittyKeyboardEncoder::legacyControlMapping(char32_t character)
{
    // Only the first scalar of a lower-cased form counts, and only ASCII has a mapping: the
    // simple mapping gives the same first scalar for every character that lowers to ASCII.
    const char32_t lower = character < 0x80 ? char32_t(character >= 'A' && character <= 'Z' ? character + 32 : character)
                                            : char32_t(u_tolower(UChar32(character)));
    // Lower-casing first makes 'C' and 'c' both give 3. The Kelvin sign U+212A lowers to 'k' and
    // so gives 11.
    if (auto mapped = asciiControlMapping(lower))
        return mapped;
    return asciiControlMapping(character);
}

// None sends the caller, encodeNonText, on to the CSI u form, so each early return here means "not
// expressible in legacy form".
std::optional<KittyKeyboardEncoder::Bytes> KittyKeyboardEncoder::legacyTextKeySequence(const KittyKeyEvent& event) const
{
    if (event.eventType == KittyKeyboardEventType::release)
        return std::nullopt;
    if (event.key.kind != KittyKey::Kind::unicode || !isValidScalar(event.key.codepoint))
        return std::nullopt;
    auto modifiers = event.modifiers;
    // The locks must go before the tests below, or Caps Lock would count as a modifier.
    modifiers.remove(lockModifiers);
    if (!hasLegacyForm(modifiers))
        return std::nullopt;
    const bool ctrl = modifiers.contains(Mod::ctrl);
    const bool shift = modifiers.contains(Mod::shift);
    // The control byte cannot show Shift: Ctrl+Shift+c would be 3, just like Ctrl+c.
    if (ctrl && shift)
        return std::nullopt;

    Bytes out;
    // Alt is an ESC in front of whatever follows, so Ctrl+Alt+c is ESC and then 3.
    if (modifiers.contains(Mod::alt))
        out.push_back(ControlCodes::ESC);
    const auto scalar = char32_t(event.key.codepoint);
    if (ctrl) {
        // Without a mapping Control is ignored and the character itself is sent, as for Ctrl with
        // a semicolon.
        if (auto mapped = legacyControlMapping(scalar)) {
            out.push_back(*mapped);
            return out;
        }
    }
    if (event.text && !event.text->empty()) {
        appendText(out, *event.text);
        return out;
    }
    // The shifted character is used only when the event names one; otherwise Shift+a sends "a".
    appendScalar(out, shift && event.shiftedKey ? *event.shiftedKey : scalar);
    return out;
}

// Serves both the legacy path and the kitty path for keys that keep their single byte. These bytes
// cannot express a release, so one yields none.
std::optional<KittyKeyboardEncoder::Bytes> KittyKeyboardEncoder::legacySpecialKeySequence(KittyFunctionalKey key,
    KittyKeyboardModifiers modifiers, KittyKeyboardEventType eventType) const
{
    if (eventType == KittyKeyboardEventType::release)
        return std::nullopt;
    Bytes out;
    if (modifiers.contains(Mod::alt))
        out.push_back(ControlCodes::ESC);
    switch (key) {
    case Key::escape: out.push_back(ControlCodes::ESC); break;
    case Key::enter: out.push_back(ControlCodes::CR); break;
    case Key::tab:
        // Shift+Tab has a sequence of its own; with Alt, the ESC still comes before it.
        if (modifiers.contains(Mod::shift))
            out.insert(out.end(), EscapeSequences::cmdBackTab.begin(), EscapeSequences::cmdBackTab.end());
        else
            out.push_back(ControlCodes::HT);
        break;
    case Key::backspace:
        // Ctrl+Backspace sends BS under either setting; the setting decides what Backspace sends
        // without Ctrl.
        out.push_back(modifiers.contains(Mod::ctrl) || backspaceSendsControlH ? ControlCodes::BS : ControlCodes::DEL);
        break;
    // Drops the ESC that Alt may already have put into the buffer, so an unknown key never sends a
    // stray ESC.
    default: return std::nullopt;
    }
    return out;
}

std::optional<KittyKeyboardEncoder::Bytes> KittyKeyboardEncoder::legacyFunctionalKeySequence(KittyFunctionalKey key,
    const KittyKeyEvent& event) const
{
    if (event.eventType == KittyKeyboardEventType::release)
        return std::nullopt;
    auto modifiers = event.modifiers;
    modifiers.remove(lockModifiers);
    if (!hasLegacyForm(modifiers))
        return std::nullopt;
    const int modifier = legacyModifierValue(modifiers);

    // Must come before the lookups below: they know the keypad's navigation keys too and would
    // pass over application keypad mode and the key's text.
    if (isKeypadKey(key))
        return legacyKeypadSequence(key, event.text, modifiers);
    if (auto number = legacyFunctionNumber(key))
        return legacyFunctionKey(*number, modifier);
    if (auto number = tildeNumber(key))
        return legacyTildeSequence(*number, modifier);
    if (auto letter = navigationLetter(key))
        return legacyNavigationSequence(*letter, modifier, applicationCursor);
    // Of the keys left, only Escape, Enter, Tab and Backspace produce bytes; others, such as Menu
    // and the media keys, get none.
    return legacySpecialKeySequence(key, modifiers, event.eventType);
}

std::optional<KittyKeyboardEncoder::Bytes> KittyKeyboardEncoder::legacyKeypadSequence(KittyFunctionalKey key,
    const std::optional<std::string>& text, KittyKeyboardModifiers modifiers) const
{
    if (!isKeypadKey(key))
        return std::nullopt;
    // Works only because the caller has removed the lock bits; otherwise Num Lock would switch
    // application mode off. With a real modifier the key takes the ordinary forms below.
    if (applicationKeypad && modifiers.isEmpty())
        return ss3(keypadApplicationLetter(key));
    // Outside application mode this is a plain Enter. The caller has already turned releases away,
    // so press can be passed.
    if (key == Key::keypadEnter)
        return legacySpecialKeySequence(Key::enter, modifiers, KittyKeyboardEventType::press);
    // Text goes before navigation, so a key that types "5" sends that digit, with ESC in front for
    // Alt.
    if (text && !text->empty()) {
        Bytes out;
        if (modifiers.contains(Mod::alt))
            out.push_back(ControlCodes::ESC);
        appendText(out, *text);
        return out;
    }
    const int modifier = legacyModifierValue(modifiers);
    // Application cursor mode is not applied to the keypad: its Up is CSI A even when the main Up
    // is SS3 A.
    if (auto letter = navigationLetter(key))
        return legacyNavigationSequence(*letter, modifier, false);
    if (auto number = tildeNumber(key))
        return legacyTildeSequence(*number, modifier);
    // Reached by a digit or operator without text and by keypadBegin, which then send nothing.
    return std::nullopt;
}

} // namespace tervex
