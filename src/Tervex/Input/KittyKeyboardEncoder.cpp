/*
 * Turns one key event into the bytes for the terminal program. Events that send nothing are
 * dropped first; the rest leave as plain text, as a functional key's own sequence or in the CSI u
 * form that encodeCsiU writes. With reportAllKeys set, a key is reported as an escape sequence
 * even where it has text; without it, text goes out unchanged unless disambiguate meets Alt or
 * Ctrl. Functional keys take the legacy sequences when no flag is set at all. The booleans worked
 * out at the top of encode travel on as an Options value, so the helpers need not read those flags
 * again.
 */
#include <Tervex/Input/KittyKeyboardEncoder.h>

#include <Tervex/Input/KeyEncodingSupport.h>

#include <unicode/utf8.h>

namespace tervex {

using namespace keys;

namespace {

namespace Flag = KittyKeyboardFlag;
namespace Mod = KittyKeyboardModifier;
using Key = KittyFunctionalKey;

// How a functional key is written in the kitty protocol.
struct FunctionalEncoding {
    // The form decides what value means: the final letter's character code, the number before the
    // tilde, or the key code before the final u.
    enum class Form : std::uint8_t { csiLetter,
        csiTilde,
        csiU };
    Form form;
    std::int64_t value;
};

constexpr FunctionalEncoding letter(char l) { return {FunctionalEncoding::Form::csiLetter, l}; }
constexpr FunctionalEncoding tilde(std::int64_t n) { return {FunctionalEncoding::Form::csiTilde, n}; }
constexpr FunctionalEncoding csiU(std::int64_t code) { return {FunctionalEncoding::Form::csiU, code}; }

// Distance in declaration order, so inserting or moving an enum case shifts every code computed
// from it.
constexpr int offset(Key key, Key first) { return int(key) - int(first); }

// None for escape, enter, tab and backspace: every path handles them before asking.
std::optional<FunctionalEncoding> functionalEncoding(Key key)
{
    // The numbers skip 16 and 22, so they need a table: F5 at offset 0 gives 15, F6 gives 17 and
    // F12 at offset 7 gives 24.
    static constexpr std::int64_t f5ToF12[] = {15, 17, 18, 19, 20, 21, 23, 24};
    switch (key) {
    case Key::escape:
    case Key::enter:
    case Key::tab:
    case Key::backspace: return std::nullopt;
    case Key::insert: return tilde(2);
    case Key::delete_: return tilde(3);
    case Key::up: return letter('A');
    case Key::down: return letter('B');
    case Key::left: return letter('D');
    case Key::right: return letter('C');
    case Key::home: return letter('H');
    case Key::end: return letter('F');
    case Key::pageUp: return tilde(5);
    case Key::pageDown: return tilde(6);
    case Key::f1: return letter('P');
    case Key::f2: return letter('Q');
    // F3 breaks the run P, Q, S because CSI R is also the form of a cursor position report; the
    // tilde form keeps the two apart.
    case Key::f3: return tilde(13);
    case Key::f4: return letter('S');
    // Menu is declared before capsLock but its code follows that of pause (57358 + 4 = 57362), so
    // no run can cover it.
    case Key::menu: return csiU(57363);
    default: break;
    }
    if (inRange(key, Key::f5, Key::f12))
        return tilde(f5ToF12[offset(key, Key::f5)]);
    // F13 gives 57376 and F35 gives 57376 + 22 = 57398, right below the code of keypad0.
    if (inRange(key, Key::f13, Key::f35))
        return csiU(57376 + offset(key, Key::f13));
    if (inRange(key, Key::capsLock, Key::pause))
        return csiU(57358 + offset(key, Key::capsLock));
    // The keypad, media, volume and modifier keys have consecutive codes in case order.
    return csiU(57399 + offset(key, Key::keypad0));
}

std::optional<std::int64_t> specialKeyCode(Key key)
{
    switch (key) {
    case Key::escape: return 27;
    case Key::enter: return 13;
    case Key::tab: return 9;
    case Key::backspace: return 127;
    default: return std::nullopt;
    }
}

// The four special keys must be asked first, since functionalEncoding has nothing for them. Keys
// in letter or tilde form, such as Up, have no code point and yield none.
std::optional<std::int64_t> functionalUnicodeCodepoint(Key key)
{
    if (auto code = specialKeyCode(key))
        return code;
    auto encoding = functionalEncoding(key);
    if (encoding && encoding->form == FunctionalEncoding::Form::csiU)
        return encoding->value;
    return std::nullopt;
}

// Relies on the modifier keys being one unbroken run. A case added inside it would be withheld by
// encode unless reportAllKeys is set.
bool isModifierFunctionalKey(Key key)
{
    return inRange(key, Key::leftShift, Key::isoLevel5Shift);
}

bool isEnterTabOrBackspace(const KittyKey& key)
{
    return key.isFunctional(Key::enter) || key.isFunctional(Key::tab) || key.isFunctional(Key::backspace);
}

// Shift and the locks are left out on purpose: they choose which character is typed, while the
// others turn the key into a command.
bool modifiersPreventText(KittyKeyboardModifiers modifiers)
{
    constexpr auto textBlocking = Mod::alt | Mod::ctrl | Mod::super | Mod::hyper | Mod::meta;
    return !modifiers.intersection(textBlocking).isEmpty();
}

// The set is a copy, so the event keeps its lock bits. Shift with Num Lock gives 1 + 128 = 129
// with locks and 1 without.
std::int64_t modifiersValue(KittyKeyboardModifiers modifiers, bool includeLocks)
{
    if (!includeLocks)
        modifiers.remove(lockModifiers);
    return modifiers.rawValue;
}

// Covers the C0 controls, DEL and the C1 controls.
constexpr bool isControlScalar(char32_t scalar)
{
    return scalar <= 31 || (scalar >= 127 && scalar <= 159);
}

// Malformed UTF-8 counts as U+FFFD, which is no control character.
template <typename Visit>
void forEachScalar(std::string_view text, Visit visit)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t at = 0;
    while (at < text.size()) {
        UChar32 scalar;
        // U8_NEXT moves the index past at least one byte even on malformed input, so the loop
        // ends, and it reports such input as a negative value.
        U8_NEXT(bytes, at, text.size(), scalar);
        visit(scalar < 0 ? U'\uFFFD' : char32_t(scalar));
    }
}

bool containsControlScalars(std::string_view text)
{
    bool found = false;
    forEachScalar(text, [&](char32_t scalar) { found = found || isControlScalar(scalar); });
    return found;
}

bool hasText(const KittyKeyEvent& event)
{
    return event.text && !event.text->empty();
}

// CSI [number] [; modifiers+1 [: eventType]] terminator; omitDefaultNumber drops a lone 1.
Bytes buildCsiWithModifier(std::int64_t number, std::int64_t modifiers, std::optional<KittyKeyboardEventType> eventType,
    char terminator, bool omitDefaultNumber)
{
    // The event type is a subfield of the modifier field, so a release without modifiers still
    // writes that field: Up released becomes CSI 1;1:3A, while a plain press is CSI A.
    const bool wantsField = modifiers != 0 || eventType;
    std::optional<std::int64_t> written = number;
    // The 1 may go only when no field follows it; with one, it holds the first position.
    if (omitDefaultNumber && !wantsField && number == 1)
        written.reset();
    return csiSequence(written, wantsField ? std::optional(modifiers + 1) : std::nullopt, eventType, terminator);
}

} // namespace

std::optional<KittyKeyboardEncoder::Bytes> KittyKeyboardEncoder::encode(const KittyKeyEvent& event) const
{
    const bool reportAllKeys = flags.contains(Flag::reportAllKeys);
    // Reporting all keys implies disambiguation, so setting that flag alone is enough.
    const bool disambiguate = flags.contains(Flag::disambiguate) || reportAllKeys;
    const bool reportEvents = flags.contains(Flag::reportEvents);
    const bool reportAlternates = flags.contains(Flag::reportAlternates);
    // Associated text has a place only in the CSI u form, so reportText has no effect without
    // reportAllKeys.
    const bool reportText = reportAllKeys && flags.contains(Flag::reportText);
    const bool release = event.eventType == KittyKeyboardEventType::release;
    const bool includeText = reportText && !release && !modifiersPreventText(event.modifiers);
    const auto& key = event.key;
    const bool functional = key.kind == KittyKey::Kind::functional;
    const bool modifierKey = functional && isModifierFunctionalKey(key.functionalKey);

    if (release && !reportEvents)
        return std::nullopt;
    // These three stay silent on release even with reportEvents. A repeat is still marked under
    // disambiguate: Enter held down gives CSI 13;1:2u.
    if (release && !reportAllKeys && isEnterTabOrBackspace(key))
        return std::nullopt;
    // During composition the input method owns the keys; only modifier keys are still reported,
    // and only when all keys are.
    if (event.composing && !(reportAllKeys && modifierKey))
        return std::nullopt;
    if (modifierKey && !reportAllKeys)
        return std::nullopt;
    // Text that an input method attached to Enter or Backspace replaces the key.
    if (hasText(event) && (key.isFunctional(Key::enter) || key.isFunctional(Key::backspace))
        && !containsControlScalars(*event.text)) {
        // Only Enter lets the text through. Control text such as a carriage return does not get
        // here, so an ordinary Enter goes on as a key.
        if (key.isFunctional(Key::backspace))
            return std::nullopt;
        return textBytes(*event.text);
    }

    if (reportAllKeys) {
        const Options options{.text = includeText, .alternates = reportAlternates, .eventType = reportEvents, .locks = true};
        if (functional) {
            // Bypasses encodeFunctionalKey, which would write an unmodified press as its legacy
            // byte; here Enter is CSI 13u.
            if (isEnterTabOrBackspace(key))
                return encodeCsiU(event, specialKeyCode(key.functionalKey), options);
            return encodeFunctionalKey(key.functionalKey, event, true, options);
        }
        // Text without a key (an input method's commit) is sent as it is unless the CSI u form
        // carries it whole; key code 0 alone would lose it.
        if (key.kind == KittyKey::Kind::none && hasText(event) && !(includeText && !containsControlScalars(*event.text))) {
            if (release)
                return std::nullopt;
            return textBytes(*event.text);
        }
        // Also carries text without a key under code 0: a committed U+00E9 is CSI 0;;233u.
        return encodeCsiU(event, std::nullopt, options);
    }

    if (hasText(event) && !functional) {
        const bool altOrCtrl = !event.modifiers.intersection(Mod::alt | Mod::ctrl).isEmpty();
        // Without Alt or Ctrl the text itself is unambiguous, so typing stays plain even under
        // disambiguate. With either held, the event goes on to the CSI u form.
        if (!disambiguate || !altOrCtrl) {
            if (release)
                return std::nullopt;
            return textBytes(*event.text);
        }
    }
    return encodeNonText(event, disambiguate,
        {.alternates = reportAlternates, .eventType = reportEvents, .locks = !flags.isEmpty()});
}

std::optional<KittyKeyboardEncoder::Bytes> KittyKeyboardEncoder::encodeNonText(const KittyKeyEvent& event,
    bool disambiguate, Options options) const
{
    // This path runs without reportAllKeys, which associated text requires.
    options.text = false;
    switch (event.key.kind) {
    case KittyKey::Kind::functional: return encodeFunctionalKey(event.key.functionalKey, event, disambiguate, options);
    case KittyKey::Kind::none: return encodeCsiU(event, 0, options);
    case KittyKey::Kind::unicode: break;
    }
    // None from the legacy function means that the key has no such form, not that it is silent, so
    // it falls through to CSI u: Ctrl+Shift+a without text gives CSI 97;6u.
    if (!disambiguate) {
        if (auto legacy = legacyTextKeySequence(event))
            return legacy;
    }
    return encodeCsiU(event, std::nullopt, options);
}

std::optional<KittyKeyboardEncoder::Bytes> KittyKeyboardEncoder::encodeFunctionalKey(KittyFunctionalKey key,
    const KittyKeyEvent& event, bool disambiguate, Options options) const
{
    // Any flag at all switches to the kitty forms: Ctrl+F3 is CSI 1;5R here but CSI 13;5~ once a
    // flag is set.
    if (flags.isEmpty())
        return legacyFunctionalKeySequence(key, event);

    const auto modifiers = modifiersValue(event.modifiers, options.locks);
    const bool nonPress = options.eventType && event.eventType != KittyKeyboardEventType::press;
    const bool needsField = nonPress || modifiers != 0;
    std::optional<KittyKeyboardEventType> reportedType;
    // A press is the default and stays unwritten; only a repeat or release gets a type.
    if (nonPress)
        reportedType = event.eventType;

    auto withoutText = options;
    withoutText.text = false;
    switch (key) {
    case Key::escape:
        // A lone ESC byte also begins every escape sequence, so a disambiguated Escape is sent as
        // CSI 27u.
        if (disambiguate)
            return encodeCsiU(event, 27, withoutText);
        return legacySpecialKeySequence(key, event.modifiers, event.eventType);
    case Key::enter:
    case Key::tab:
    case Key::backspace:
        // A plain press keeps its single byte, so that ordinary line input goes on working;
        // Shift+Enter becomes CSI 13;2u.
        if (disambiguate && needsField)
            return encodeCsiU(event, specialKeyCode(key), withoutText);
        return legacySpecialKeySequence(key, event.modifiers, event.eventType);
    default: break;
    }

    // The dereference depends on the switch above having returned for the four keys without an
    // encoding.
    const auto encoding = *functionalEncoding(key);
    switch (encoding.form) {
    case FunctionalEncoding::Form::csiLetter:
        // Only here does application cursor mode matter once flags are set: Up may be SS3 A,
        // whereas under disambiguate it is CSI A.
        if (!disambiguate && !needsField) {
            if (usesSs3InLegacy(key))
                return ss3(char(encoding.value));
            return csiSequence(std::nullopt, std::nullopt, std::nullopt, char(encoding.value));
        }
        return buildCsiWithModifier(1, modifiers, reportedType, char(encoding.value), true);
    case FunctionalEncoding::Form::csiTilde:
        return buildCsiWithModifier(encoding.value, modifiers, reportedType, '~', false);
    case FunctionalEncoding::Form::csiU: break;
    }
    // Passes the full options, since keypad keys can carry text: keypad 5 with text reporting is
    // CSI 57404;;53u.
    return encodeCsiU(event, encoding.value, options);
}

// Layout is code:shifted:base;modifiers:type;text u, with unused parts left out. An override wins
// over the event's key, and a key without any code is written as 0.
KittyKeyboardEncoder::Bytes KittyKeyboardEncoder::encodeCsiU(const KittyKeyEvent& event,
    std::optional<std::int64_t> overrideKeyCode, Options options) const
{
    std::int64_t keyCode = 0;
    if (overrideKeyCode)
        keyCode = *overrideKeyCode;
    else if (event.key.kind == KittyKey::Kind::unicode)
        keyCode = event.key.codepoint;
    else if (event.key.kind == KittyKey::Kind::functional)
        keyCode = functionalUnicodeCodepoint(event.key.functionalKey).value_or(0);

    const auto modifiers = modifiersValue(event.modifiers, options.locks);
    const bool nonPress = options.eventType && event.eventType != KittyKeyboardEventType::press;
    const bool modifierField = nonPress || modifiers != 0;

    auto out = csiStart();
    appendNumber(out, keyCode);
    if (options.alternates) {
        // The shifted key is reported only while Shift is held, even if the event carries one.
        const auto shifted = event.modifiers.contains(Mod::shift) ? event.shiftedKey : std::nullopt;
        const auto& base = event.baseLayoutKey;
        if (shifted || base) {
            out.push_back(':');
            if (shifted)
                appendNumber(out, *shifted);
            // The second colon is written even when the shifted key is absent, so the base key
            // stays in third place: Ctrl with Cyrillic U+0441 on the c key gives CSI 1089::99;5u.
            if (base) {
                out.push_back(':');
                appendNumber(out, *base);
            }
        }
    }
    if (modifierField) {
        out.push_back(';');
        appendNumber(out, modifiers + 1);
        if (nonPress) {
            out.push_back(':');
            appendNumber(out, std::int64_t(event.eventType));
        }
    }
    if (options.text && event.text) {
        bool first = true;
        forEachScalar(*event.text, [&](char32_t scalar) {
            if (isControlScalar(scalar))
                return;
            // The separator waits for the first scalar that is kept, so text made only of controls
            // leaves no empty field. Without modifiers the doubled semicolon holds their place:
            // "ab" adds ;;97:98.
            if (first)
                appendText(out, modifierField ? ";" : ";;");
            else
                out.push_back(':');
            appendNumber(out, scalar);
            first = false;
        });
    }
    out.push_back('u');
    return out;
}

// F1 to F4 use SS3 in either mode. Arrows, Home and End, an unbroken run in the enum, do so only
// in application cursor mode.
bool KittyKeyboardEncoder::usesSs3InLegacy(KittyFunctionalKey key) const
{
    if (inRange(key, Key::f1, Key::f4))
        return true;
    return applicationCursor && inRange(key, Key::up, Key::end);
}

} // namespace tervex
