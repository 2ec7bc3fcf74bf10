/*
 * Sends key events through encoded() and compares the bytes with the expected legacy terminal
 * sequences, with flags 0 unless a row sets 2. Individual cases are table rows run by expectCases,
 * and an expected nullopt means that the event must send nothing. Where the rule is regular, as
 * for control characters and function keys, loops work through a whole range instead.
 */
#include "KeyEncoderTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace tervex {
namespace {

using namespace keytest;

// A mismatch does not stop the run, so one pass reports each failing row by its label. Rows that
// give no modes use the default ones.
void expectCases(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        auto actual = encoded(c.flags, c.event, c.modes);
        EXPECT_EQ(visible(actual), visible(c.bytes)) << c.what;
    }
}

// Each constant turns on one mode and leaves the others at their defaults, so a changed result
// comes from that mode alone.
const Modes appCursor{.applicationCursor = true};
const Modes appKeypad{.applicationKeypad = true};
const Modes controlH{.backspaceSendsControlH = true};

TEST(KeyEncoderLegacy, FunctionAndCursorKeys)
{
    // The modifier parameter is 1 plus shift 1, alt 2 and control 4, so ctrl+alt gives 7. Any such
    // modifier forces the CSI form with its parameter, even in application cursor mode, where the
    // plain key uses SS3. F13 and up are sent as lower keys with a modifier: F13 as shift+F1, F25
    // as ctrl+F1 and F35 as ctrl+F11. Super, hyper and meta suppress the key, and a repeat sends
    // the same bytes as a press.
    expectCases({
        {"f1", 0, fn(Key::f1), SS3 + "P"},
        {"shift+f1", 0, fn(Key::f1).mods(S), CSI + "1;2P"},
        {"ctrl+alt+f1", 0, fn(Key::f1).mods(C | A), CSI + "1;7P"},
        {"f5", 0, fn(Key::f5), CSI + "15~"},
        {"ctrl+f12", 0, fn(Key::f12).mods(C), CSI + "24;5~"},
        {"f13", 0, fn(Key::f13), CSI + "1;2P"},
        {"shift+f13", 0, fn(Key::f13).mods(S), CSI + "1;2P"},
        {"f25", 0, fn(Key::f25), CSI + "1;5P"},
        {"f35", 0, fn(Key::f35), CSI + "23;5~"},
        {"up", 0, fn(Key::up), CSI + "A"},
        {"up, application cursor", 0, fn(Key::up), SS3 + "A", appCursor},
        {"shift+up", 0, fn(Key::up).mods(S), CSI + "1;2A"},
        {"shift+up, application cursor", 0, fn(Key::up).mods(S), CSI + "1;2A", appCursor},
        {"home, application cursor", 0, fn(Key::home), SS3 + "H", appCursor},
        {"end", 0, fn(Key::end), CSI + "F"},
        {"right", 0, fn(Key::right), CSI + "C"},
        {"left", 0, fn(Key::left), CSI + "D"},
        {"insert", 0, fn(Key::insert), CSI + "2~"},
        {"ctrl+delete", 0, fn(Key::delete_).mods(C), CSI + "3;5~"},
        {"page up", 0, fn(Key::pageUp), CSI + "5~"},
        {"alt+page down", 0, fn(Key::pageDown).mods(A), CSI + "6;3~"},
        {"locks are no modifiers", 0, fn(Key::up).mods(Caps | Num), CSI + "A"},
        {"super+up", 0, fn(Key::up).mods(Super), std::nullopt},
        {"hyper+f1", 0, fn(Key::f1).mods(Hyper), std::nullopt},
        {"meta+enter", 0, fn(Key::enter).mods(Meta), std::nullopt},
        {"up release", 0, fn(Key::up).release(), std::nullopt},
        {"up repeat", 0, fn(Key::up).repeat(), CSI + "A"},
    });
}

TEST(KeyEncoderLegacy, KeysWithoutLegacyForm)
{
    // These keys send nothing, and adding shift must not make them fall through to another form.
    for (auto functional : {Key::menu, Key::capsLock, Key::scrollLock, Key::numLock, Key::printScreen, Key::pause,
             Key::mediaPlay, Key::volumeMute, Key::leftShift, Key::rightMeta, Key::isoLevel3Shift}) {
        EXPECT_EQ(encoded(0, fn(functional)), std::nullopt) << int(functional);
        EXPECT_EQ(encoded(0, fn(functional).mods(S)), std::nullopt) << int(functional);
    }
}

TEST(KeyEncoderLegacy, EscapeEnterTabBackspace)
{
    // Alt puts one ESC before whatever the key would send, even before a whole sequence, as in
    // alt+shift+tab. Shift changes only tab here; enter and escape ignore it. In the last row
    // super does not silence enter, whereas with flags 0 a modifier such as meta does.
    expectCases({
        {"tab", 0, fn(Key::tab), "\t"},
        {"shift+tab", 0, fn(Key::tab).mods(S), CSI + "Z"},
        {"alt+shift+tab", 0, fn(Key::tab).mods(A | S), ESC + CSI + "Z"},
        {"ctrl+tab", 0, fn(Key::tab).mods(C), "\t"},
        {"backspace", 0, fn(Key::backspace), "\x7f"},
        {"backspace sends control H", 0, fn(Key::backspace), "\x08", controlH},
        {"ctrl+backspace", 0, fn(Key::backspace).mods(C), "\x08"},
        {"alt+backspace", 0, fn(Key::backspace).mods(A), ESC + "\x7f"},
        {"escape", 0, fn(Key::escape), ESC},
        {"alt+escape", 0, fn(Key::escape).mods(A), ESC + ESC},
        {"enter", 0, fn(Key::enter), "\r"},
        {"alt+enter", 0, fn(Key::enter).mods(A), ESC + "\r"},
        {"shift+enter", 0, fn(Key::enter).mods(S), "\r"},
        {"escape release", 0, fn(Key::escape).release(), std::nullopt},
        // With flags set but no disambiguation these four keep their legacy form.
        {"escape, event types", 2, fn(Key::escape).mods(S), ESC},
        {"alt+backspace, event types", 2, fn(Key::backspace).mods(A), ESC + "\x7f"},
        {"super+enter, event types", 2, fn(Key::enter).mods(Super), "\r"},
    });
}

TEST(KeyEncoderLegacy, CharacterKeys)
{
    // Control is tried as a mapping first, and a character without one is sent as itself. Shift
    // uses the shifted key only if the event carries it; otherwise the base character goes out.
    // Ctrl+shift+a has no legacy byte of its own, so it takes the CSI u form even with flags 0: 97
    // is the code of 'a', and 6 is 1 + 1 + 4.
    expectCases({
        {"a", 0, key(97), "a"},
        {"alt+a", 0, key(97).mods(A), ESC + "a"},
        {"ctrl+a", 0, key(97).mods(C), "\x01"},
        {"ctrl+alt+a", 0, key(97).mods(C | A), ESC + "\x01"},
        {"shift+a with shifted key", 0, key(97).mods(S).shifted('A'), "A"},
        {"shift+a without shifted key", 0, key(97).mods(S), "a"},
        {"shifted key ignored without shift", 0, key(97).shifted('A'), "a"},
        {"ctrl+A", 0, key('A').mods(C), "\x01"},
        {"ctrl+0", 0, key('0').mods(C), "0"},
        {"ctrl without a mapping falls to the character", 0, key(0xE9).mods(C), "é"},
        {"alt with a non-ASCII character", 0, key(0x4F60).mods(A), ESC + "你"},
        {"ctrl+shift+a", 0, key(97).mods(C | S), CSI + "97;6u"},
        {"caps lock is no modifier", 0, key(97).mods(Caps | A), ESC + "a"},
        // The mapping applies also where the flags leave character keys in legacy form.
        {"ctrl+/, event types", 2, key('/').mods(C), "\x1f"},
        {"ctrl+2, event types", 2, key('2').mods(C), std::string(1, '\0')},
    });
}

// Control with a character: letters, the C0 punctuation and the digit row.
TEST(KeyEncoderLegacy, ControlMapping)
{
    // The values must be listed, because they do not follow from masking the character: '/' masked
    // with 0x1F would be 0x0F, not 0x1F. Digits 2 to 8 stand in for the control codes 0x00, 0x1B
    // to 0x1F and 0x7F, while 0, 1 and 9 map to themselves.
    std::vector<std::pair<char32_t, std::uint8_t>> table = {
        {' ', 0x00},
        {'@', 0x00},
        {'2', 0x00},
        {'[', 0x1B},
        {'\\', 0x1C},
        {']', 0x1D},
        {'^', 0x1E},
        {'_', 0x1F},
        {'3', 0x1B},
        {'4', 0x1C},
        {'5', 0x1D},
        {'6', 0x1E},
        {'7', 0x1F},
        {'/', 0x1F},
        {'~', 0x1E},
        {'8', 0x7F},
        {'?', 0x7F},
        {'0', 0x30},
        {'1', 0x31},
        {'9', 0x39},
    };
    // Letters map to their place in the alphabet, so 'a' gives 1 and 'z' gives 26.
    for (char32_t letter = 'a'; letter <= 'z'; ++letter)
        table.emplace_back(letter, std::uint8_t(letter - 'a' + 1));
    // 20 listed characters and 26 letters.
    ASSERT_EQ(table.size(), 46u);

    for (auto [character, byte] : table) {
        SCOPED_TRACE(int(character));
        EXPECT_EQ(KittyKeyboardEncoder::legacyControlMapping(character), byte);
        // The string is built with a length because three entries map to byte 0, which a C string
        // would take as its end and turn into empty output.
        EXPECT_EQ(encoded(0, key(character).mods(C)), std::string(1, char(byte)));
        // The event's text does not win over the mapping when no text path is taken.
        EXPECT_EQ(encoded(0, key(character).mods(C | A)), ESC + std::string(1, char(byte)));
    }
    // Upper case gives the same byte as lower case, so 'Z' is 26 as well.
    for (char32_t upper = 'A'; upper <= 'Z'; ++upper)
        EXPECT_EQ(KittyKeyboardEncoder::legacyControlMapping(upper), std::uint8_t(upper - 'A' + 1));
    // Characters that lower-case to an ASCII letter map like it.
    EXPECT_EQ(KittyKeyboardEncoder::legacyControlMapping(U'\u212A'), 0x0B);
    // nullopt is distinct from a mapping to byte 0: a space maps to 0x00, while U+0000 has no
    // mapping at all.
    for (char32_t unmapped : {U'!', U'-', U'=', U'\'', U'é', U'\u0000', U'\uFFFD'})
        EXPECT_EQ(KittyKeyboardEncoder::legacyControlMapping(unmapped), std::nullopt) << int(unmapped);
    // With no mapping for '-', control adds nothing and the character goes out unchanged.
    EXPECT_EQ(encoded(0, key('-').mods(C).text("-")), "-");
}

TEST(KeyEncoderLegacy, FunctionKeysUnderEveryModifier)
{
    // The first four keys end in a letter, the others in a number and a tilde. The numbers skip 16
    // and 22, so they cannot be computed from the key.
    static const char* const f1ToF12[] = {"P", "Q", "R", "S", "15~", "17~", "18~", "19~", "20~", "21~", "23~", "24~"};
    // F1 to F12 under a modifier value m.
    auto base = [](int n, int m) {
        std::string body = f1ToF12[n - 1];
        // Without modifiers the parameter is left out, and only F1 to F4 use SS3.
        if (m == 1)
            return (n <= 4 ? SS3 : CSI) + body;
        if (n <= 4)
            return CSI + "1;" + std::to_string(m) + body;
        // The parameter goes between the number and the tilde: F5 with m = 5 turns "15~" into
        // "15;5~".
        return CSI + body.substr(0, 2) + ";" + std::to_string(m) + "~";
    };
    // Covers the eight combinations of shift, alt and control, whose bits are the three lowest.
    for (std::int64_t mods = 0; mods < 8; ++mods) {
        const int m = int(mods) + 1;
        for (int n = 1; n <= 35; ++n) {
            SCOPED_TRACE(testing::Message() << "F" << n << " modifier " << m);
            std::string expected;
            // Above F12 the expected bytes do not depend on m. The modifier standing for the
            // higher key, 2 or 5, is sent alone, and held modifiers are not merged into it.
            if (n <= 12)
                expected = base(n, m);
            else if (n <= 24)
                expected = base(n - 12, 2);
            else
                expected = base(n - 24, 5);
            // Stepping from f1 by number relies on the enumerators f1 to f35 being consecutive.
            EXPECT_EQ(visible(encoded(0, fn(Key(int(Key::f1) + n - 1)).mods(mods))), visible(expected));
        }
    }
}

TEST(KeyEncoderLegacy, Keypad)
{
    // Digits 0 to 9 take 'p' to 'y' in order. A navigation key shares the letter of the digit on
    // the same physical key, so keypadLeft and keypad4 both send 't'.
    const std::vector<std::pair<Key, char>> letters = {
        {Key::keypad0, 'p'},
        {Key::keypad1, 'q'},
        {Key::keypad2, 'r'},
        {Key::keypad3, 's'},
        {Key::keypad4, 't'},
        {Key::keypad5, 'u'},
        {Key::keypad6, 'v'},
        {Key::keypad7, 'w'},
        {Key::keypad8, 'x'},
        {Key::keypad9, 'y'},
        {Key::keypadDecimal, 'n'},
        {Key::keypadDivide, 'o'},
        {Key::keypadMultiply, 'j'},
        {Key::keypadSubtract, 'm'},
        {Key::keypadAdd, 'k'},
        {Key::keypadEnter, 'M'},
        {Key::keypadEqual, 'X'},
        {Key::keypadSeparator, 'l'},
        {Key::keypadLeft, 't'},
        {Key::keypadRight, 'v'},
        {Key::keypadUp, 'x'},
        {Key::keypadDown, 'r'},
        {Key::keypadPageUp, 'y'},
        {Key::keypadPageDown, 's'},
        {Key::keypadHome, 'w'},
        {Key::keypadEnd, 'q'},
        {Key::keypadInsert, 'p'},
        {Key::keypadDelete, 'n'},
        {Key::keypadBegin, 'u'},
    };
    ASSERT_EQ(letters.size(), 29u);
    for (auto [keypadKey, letter] : letters) {
        // In application mode the letter wins over the event's text, and Num Lock does not count
        // as a modifier that would prevent it.
        EXPECT_EQ(encoded(0, fn(keypadKey).text("5"), appKeypad), SS3 + letter) << int(keypadKey);
        EXPECT_EQ(encoded(0, fn(keypadKey).mods(Num), appKeypad), SS3 + letter) << int(keypadKey);
    }

    // Any real modifier leaves application mode, so shift+5 sends its text again. Outside that
    // mode a digit needs text to send anything, while enter falls back to a carriage return.
    // Navigation keys borrow the sequences of the main cursor keys but stay in CSI form even with
    // application cursor on. Super and release silence a key even when it has text.
    expectCases({
        {"shift+keypad 5 with text, application keypad", 0, fn(Key::keypad5).mods(S).text("5"), "5", appKeypad},
        {"keypad 5 with text", 0, fn(Key::keypad5).text("5"), "5"},
        {"alt+keypad 5 with text", 0, fn(Key::keypad5).mods(A).text("5"), ESC + "5"},
        {"keypad 5 without text", 0, fn(Key::keypad5), std::nullopt},
        {"keypad enter", 0, fn(Key::keypadEnter), "\r"},
        {"alt+keypad enter", 0, fn(Key::keypadEnter).mods(A), ESC + "\r"},
        {"shift+keypad enter, application keypad", 0, fn(Key::keypadEnter).mods(S), "\r", appKeypad},
        {"keypad left ignores application cursor", 0, fn(Key::keypadLeft), CSI + "D", appCursor},
        {"keypad home", 0, fn(Key::keypadHome), CSI + "H"},
        {"shift+keypad up", 0, fn(Key::keypadUp).mods(S), CSI + "1;2A"},
        {"ctrl+keypad page up", 0, fn(Key::keypadPageUp).mods(C), CSI + "5;5~"},
        {"keypad insert", 0, fn(Key::keypadInsert), CSI + "2~"},
        {"keypad delete", 0, fn(Key::keypadDelete), CSI + "3~"},
        {"keypad begin", 0, fn(Key::keypadBegin), std::nullopt},
        {"keypad equal", 0, fn(Key::keypadEqual), std::nullopt},
        {"super+keypad 5", 0, fn(Key::keypad5).mods(Super).text("5"), std::nullopt},
        {"keypad release", 0, fn(Key::keypad5).text("5").release(), std::nullopt},
    });
}

} // namespace
} // namespace tervex
