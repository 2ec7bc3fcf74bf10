/*
 * Translates Qt key events into the key, modifiers and text of the kitty keyboard protocol.
 * `RawKeyInput::from` copies what is needed out of the event, and `kittyKeyEvent` then looks for a
 * functional key first and falls back to `kittyTextEvent` for keys that type a character. Native X
 * keysyms are preferred where present, since they tell keypad keys and left and right modifiers
 * apart; Qt's own key codes fill in otherwise. Apart from one constant table nothing is kept
 * between calls.
 */
#include <Tervex/Qt/Input/KeyEventMapping.h>

#include <QKeyEvent>

#include <array>
#include <unordered_map>

namespace tervex {

namespace {

using K = KittyFunctionalKey;

// X state mask bit of Caps Lock.
constexpr std::uint32_t nativeLockMask = 0x02;

// Digits are mapped by offset, so the enum must keep keypad 0 to 9 in a row: 0xffb3 is `keypad0` +
// 3. The keypad's arrows and editing keys have keysyms of their own, so they are not confused with
// the main ones.
std::optional<K> keypadKeyFromKeysym(std::uint32_t keysym)
{
    if (keysym >= 0xffb0 && keysym <= 0xffb9)
        return K(int(K::keypad0) + int(keysym - 0xffb0));
    switch (keysym) {
    case 0xffae: return K::keypadDecimal;
    case 0xffaf: return K::keypadDivide;
    case 0xffaa: return K::keypadMultiply;
    case 0xffad: return K::keypadSubtract;
    case 0xffab: return K::keypadAdd;
    case 0xff8d: return K::keypadEnter;
    case 0xffbd: return K::keypadEqual;
    case 0xffac: return K::keypadSeparator;
    case 0xff9d: return K::keypadBegin;
    case 0xff97: return K::keypadUp;
    case 0xff99: return K::keypadDown;
    case 0xff96: return K::keypadLeft;
    case 0xff98: return K::keypadRight;
    case 0xff95: return K::keypadHome;
    case 0xff9c: return K::keypadEnd;
    case 0xff9a: return K::keypadPageUp;
    case 0xff9b: return K::keypadPageDown;
    case 0xff9e: return K::keypadInsert;
    case 0xff9f: return K::keypadDelete;
    default: return std::nullopt;
    }
}

// Qt marks keypad keys with a flag when the native keysym is not at hand.
std::optional<K> keypadKeyFromQt(int key)
{
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return K(int(K::keypad0) + (key - Qt::Key_0));
    switch (key) {
    case Qt::Key_Period:
    // Either decimal mark gives the same key here; only a keysym can yield `keypadSeparator`.
    case Qt::Key_Comma: return K::keypadDecimal;
    case Qt::Key_Slash: return K::keypadDivide;
    case Qt::Key_Asterisk: return K::keypadMultiply;
    case Qt::Key_Minus: return K::keypadSubtract;
    case Qt::Key_Plus: return K::keypadAdd;
    case Qt::Key_Enter: return K::keypadEnter;
    case Qt::Key_Equal: return K::keypadEqual;
    case Qt::Key_Clear: return K::keypadBegin;
    case Qt::Key_Up: return K::keypadUp;
    case Qt::Key_Down: return K::keypadDown;
    case Qt::Key_Left: return K::keypadLeft;
    case Qt::Key_Right: return K::keypadRight;
    case Qt::Key_Home: return K::keypadHome;
    case Qt::Key_End: return K::keypadEnd;
    case Qt::Key_PageUp: return K::keypadPageUp;
    case Qt::Key_PageDown: return K::keypadPageDown;
    case Qt::Key_Insert: return K::keypadInsert;
    case Qt::Key_Delete: return K::keypadDelete;
    default: return std::nullopt;
    }
}

std::optional<K> functionalKeyFromQt(int key)
{
    // F1 to F35 are mapped by offset and must stay consecutive in the enum: F5 is `f1` + 4.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return K(int(K::f1) + (key - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Escape: return K::escape;
    case Qt::Key_Return: return K::enter;
    case Qt::Key_Enter: return K::keypadEnter;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Backtab. Here it becomes plain tab, and `kittyKeyEvent` puts the
    // shift back.
    case Qt::Key_Backtab: return K::tab;
    case Qt::Key_Backspace: return K::backspace;
    case Qt::Key_Insert: return K::insert;
    case Qt::Key_Delete: return K::delete_;
    case Qt::Key_Up: return K::up;
    case Qt::Key_Down: return K::down;
    case Qt::Key_Left: return K::left;
    case Qt::Key_Right: return K::right;
    case Qt::Key_Home: return K::home;
    case Qt::Key_End: return K::end;
    case Qt::Key_PageUp: return K::pageUp;
    case Qt::Key_PageDown: return K::pageDown;
    case Qt::Key_Print: return K::printScreen;
    case Qt::Key_ScrollLock: return K::scrollLock;
    case Qt::Key_Pause: return K::pause;
    case Qt::Key_Menu: return K::menu;
    case Qt::Key_MediaPlay: return K::mediaPlay;
    case Qt::Key_MediaPause: return K::mediaPause;
    case Qt::Key_MediaTogglePlayPause: return K::mediaPlayPause;
    case Qt::Key_MediaStop: return K::mediaStop;
    case Qt::Key_AudioForward: return K::mediaFastForward;
    case Qt::Key_AudioRewind: return K::mediaRewind;
    case Qt::Key_MediaNext: return K::mediaTrackNext;
    case Qt::Key_MediaPrevious: return K::mediaTrackPrevious;
    case Qt::Key_MediaRecord: return K::mediaRecord;
    case Qt::Key_VolumeDown: return K::volumeDown;
    case Qt::Key_VolumeUp: return K::volumeUp;
    case Qt::Key_VolumeMute: return K::volumeMute;
    default: return std::nullopt;
    }
}

std::optional<char32_t> firstScalar(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Going through UCS-4 joins a surrogate pair, so an emoji stored as two QChars comes back as
    // one code point.
    return char32_t(text.toUcs4().value(0));
}

char32_t lowerCased(char32_t c)
{
    return char32_t(QChar::toLower(c));
}

// Qt gives character keys their Unicode value and numbers special keys from 0x01000000, above the
// limit tested here. Zero, an unknown key, and lone surrogates are refused as well.
bool isCharacterKey(int key)
{
    return key > 0 && key < 0x110000 && !(key >= 0xd800 && key <= 0xdfff);
}

} // namespace

// Copies the values, so the input can be used after the event is gone.
RawKeyInput RawKeyInput::from(const QKeyEvent& event)
{
    RawKeyInput input;
    input.key = event.key();
    input.text = event.text();
    input.modifiers = event.modifiers();
    input.scanCode = event.nativeScanCode();
    input.keysym = event.nativeVirtualKey();
    input.nativeModifiers = event.nativeModifiers();
    input.autoRepeat = event.isAutoRepeat();
    return input;
}

KittyKeyboardModifiers kittyModifiers(const RawKeyInput& input, bool includeAlt)
{
    KittyKeyboardModifiers modifiers;
    if (input.shift())
        modifiers.insert(KittyKeyboardModifier::shift);
    if (input.control())
        modifiers.insert(KittyKeyboardModifier::ctrl);
    // With `includeAlt` false a held Alt is left out of the report.
    if (includeAlt && input.alt())
        modifiers.insert(KittyKeyboardModifier::alt);
    if (input.super())
        modifiers.insert(KittyKeyboardModifier::super);
    // Qt's modifier flags do not include Caps Lock, so it is read from the native state.
    if (input.nativeModifiers & nativeLockMask)
        modifiers.insert(KittyKeyboardModifier::capsLock);
    return modifiers;
}

std::optional<KittyFunctionalKey> kittyFunctionalKey(const RawKeyInput& input)
{
    // A keysym, when there is one, decides alone whether the key is on the keypad; Qt's keypad
    // flag counts only without it. With no keysym, Key_7 with the flag is `keypad7`, while without
    // it no functional key is found and the key is treated as text.
    if (input.keysym != 0) {
        if (auto key = keypadKeyFromKeysym(input.keysym))
            return key;
    } else if (input.keypad()) {
        if (auto key = keypadKeyFromQt(input.key))
            return key;
    }
    return functionalKeyFromQt(input.key);
}

std::optional<std::string> kittyTextForFunctionalKey(KittyFunctionalKey key, const RawKeyInput& input)
{
    // The range test depends on the enum's order: any key placed between `keypad0` and `keypadAdd`
    // counts as one that carries text.
    const bool carriesText = (key >= K::keypad0 && key <= K::keypadAdd) || key == K::keypadEqual || key == K::keypadSeparator;
    if (!carriesText || input.text.isEmpty())
        return std::nullopt;
    return input.text.toStdString();
}

// The keysym is tried first because it names the side. Qt's Shift, Control and Alt codes do not,
// so the fallback reports the left key for them.
std::optional<KittyFunctionalKey> kittyModifierKey(const RawKeyInput& input)
{
    switch (input.keysym) {
    case 0xffe1: return K::leftShift;
    case 0xffe2: return K::rightShift;
    case 0xffe3: return K::leftControl;
    case 0xffe4: return K::rightControl;
    case 0xffe5: return K::capsLock;
    case 0xffe7: return K::leftMeta;
    case 0xffe8: return K::rightMeta;
    case 0xffe9: return K::leftAlt;
    case 0xffea: return K::rightAlt;
    case 0xffeb: return K::leftSuper;
    case 0xffec: return K::rightSuper;
    case 0xffed: return K::leftHyper;
    case 0xffee: return K::rightHyper;
    case 0xfe03: return K::isoLevel3Shift;
    case 0xfe11: return K::isoLevel5Shift;
    default: break;
    }
    switch (input.key) {
    case Qt::Key_Shift: return K::leftShift;
    case Qt::Key_Control: return K::leftControl;
    case Qt::Key_Alt: return K::leftAlt;
    // Qt's Meta is reported as super here, whereas the keysym for meta above keeps its own key.
    case Qt::Key_Meta:
    case Qt::Key_Super_L: return K::leftSuper;
    case Qt::Key_Super_R: return K::rightSuper;
    case Qt::Key_Hyper_L: return K::leftHyper;
    case Qt::Key_Hyper_R: return K::rightHyper;
    case Qt::Key_CapsLock: return K::capsLock;
    case Qt::Key_AltGr: return K::isoLevel3Shift;
    default: return std::nullopt;
    }
}

// Left and right keys give the same modifier. Keys that are not listed, the level shifts among
// them, give an empty set.
KittyKeyboardModifiers modifierFor(KittyFunctionalKey key)
{
    switch (key) {
    case K::leftShift:
    case K::rightShift: return KittyKeyboardModifier::shift;
    case K::leftControl:
    case K::rightControl: return KittyKeyboardModifier::ctrl;
    case K::leftAlt:
    case K::rightAlt: return KittyKeyboardModifier::alt;
    case K::leftSuper:
    case K::rightSuper: return KittyKeyboardModifier::super;
    case K::leftHyper:
    case K::rightHyper: return KittyKeyboardModifier::hyper;
    case K::leftMeta:
    case K::rightMeta: return KittyKeyboardModifier::meta;
    case K::capsLock: return KittyKeyboardModifier::capsLock;
    default: return {};
    }
}

// Gives the character at a key's position on a US keyboard, whatever layout is active, from its X
// key code. A code outside the table gives none.
std::optional<char32_t> kittyBaseLayoutKey(std::uint32_t scanCode)
{
    // Built once, on the first call.
    static const std::unordered_map<std::uint32_t, char32_t> map = [] {
        std::unordered_map<std::uint32_t, char32_t> m;
        auto run = [&m](std::uint32_t first, std::u32string_view chars) {
            // Each character takes the next code, so the order and number of characters matter: in
            // the run starting at 24, code 26 is `e`. The runs leave out codes such as 22, 23, 36,
            // 37 and 50, which have no entry.
            for (char32_t c : chars)
                m.emplace(first++, c);
        };
        run(10, U"1234567890-=");
        run(24, U"qwertyuiop[]");
        run(38, U"asdfghjkl;'`");
        run(51, U"\\zxcvbnm,./");
        run(65, U" ");
        return m;
    }();
    auto found = map.find(scanCode);
    if (found == map.end())
        return std::nullopt;
    return found->second;
}

std::optional<KittyKeyEvent> kittyTextEvent(const RawKeyInput& input, KittyKeyboardEventType type,
    std::optional<std::string> text, bool includeAlt, bool composing)
{
    const std::optional<char32_t> base = kittyBaseLayoutKey(input.scanCode);
    std::optional<char32_t> key;
    if (isCharacterKey(input.key)) {
        char32_t k = lowerCased(char32_t(input.key));
        // Qt names the shifted symbol of a key that is not a letter; the unshifted one is the
        // key's own.
        if (input.shift() && k == char32_t(input.key) && QChar::toUpper(k) == k && base)
            k = *base;
        key = k;
    } else if (auto first = firstScalar(input.text); first && *first >= 0x20) {
        // Reached when Qt's key code is no character, and the typed text has to name the key.
        // Control characters do not qualify.
        key = lowerCased(*first);
    }
    // Without a key there is no event, so callers must expect none.
    if (!key)
        return std::nullopt;
    std::optional<char32_t> shifted;
    // Shift+A thus reports the key `a` with `A` as its shifted form.
    if (input.shift())
        shifted = firstScalar(input.text);
    // The US position is passed on only when it differs from the key: on a French AZERTY layout
    // scan code 24 types `a` and adds the base `q`, while on a US layout both are `q` and the base
    // is left out.
    return KittyKeyEvent(KittyKey::unicode(*key), kittyModifiers(input, includeAlt), type, std::move(text), shifted,
        base == key ? std::nullopt : base, composing);
}

// A modifier pressed on its own, such as Shift, has no functional key here and no text, so the
// result is none; `kittyModifierKey` recognises those.
std::optional<KittyKeyEvent> kittyKeyEvent(const RawKeyInput& input, KittyKeyboardEventType type,
    std::optional<std::string> text, bool includeAlt, bool composing)
{
    if (auto key = kittyFunctionalKey(input)) {
        auto modifiers = kittyModifiers(input, includeAlt);
        // Inserted even if the event's own modifiers lack shift, since otherwise this would look
        // like plain Tab.
        if (input.key == Qt::Key_Backtab)
            modifiers.insert(KittyKeyboardModifier::shift);
        return KittyKeyEvent(KittyKey::functional(*key), modifiers, type, std::move(text), std::nullopt, std::nullopt,
            composing);
    }
    return kittyTextEvent(input, type, std::move(text), includeAlt, composing);
}

// For text that belongs to no particular key: it is sent as a press with no key and no modifiers.
KittyKeyEvent kittyTextEventFromText(const std::string& text, bool composing)
{
    return KittyKeyEvent(KittyKey::none(), {}, KittyKeyboardEventType::press, text, std::nullopt, std::nullopt,
        composing);
}

bool isPlainPrintableText(const QString& text)
{
    if (text.isEmpty())
        return false;
    // Whole code points are tested, and a single control character, DEL included, makes the answer
    // false: `a` followed by a newline is refused. Characters from 0xa0 up pass.
    for (char32_t c : text.toUcs4())
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
            return false;
    return true;
}

} // namespace tervex
