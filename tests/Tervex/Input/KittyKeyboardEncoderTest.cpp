/*
 * Pins the bytes the encoder writes for a key event as the flags change. Most tests are tables
 * whose rows expectCases runs through encoded; the others loop over ranges of keys, or over flags,
 * keys, modifiers and event types together, to hold general rules. Raw flags are sums of 1 for
 * disambiguate, 2 for report events, 4 for alternate keys, 8 for report all keys and 16 for
 * associated text, so 24 asks for all keys with their text.
 */
#include "KeyEncoderTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace tervex {
namespace {

using namespace keytest;

// Both sides are compared in their visible form, which puts readable text in the failure message.
// EXPECT lets the remaining rows run after one fails, and the row's label and flags tell which one
// it was.
void expectCases(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        auto actual = encoded(c.flags, c.event, c.modes);
        EXPECT_EQ(visible(actual), visible(c.bytes)) << c.what << " (flags " << c.flags << ")";
    }
}

const Modes appCursor{.applicationCursor = true};

// A modified key without a legacy form falls back to CSI u, where the modifier field is the bits
// plus one: C | S is 5 and is written as 6, Super is 8 and is written as 9. Caps and Num would
// make that 201, but lock bits are left out while no flag is set. The fallback does not cover
// arrow keys, so super+up sends nothing.
TEST(KittyKeyboardEncoder, WithoutFlags)
{
    expectCases({
        {"a with text", 0, key(97).text("a"), "a"},
        {"ctrl+a with its control text", 0, key(97).mods(C).text("\x01"), "\x01"},
        {"escape", 0, fn(Key::escape), ESC},
        {"up", 0, fn(Key::up), CSI + "A"},
        {"up, application cursor", 0, fn(Key::up), SS3 + "A", appCursor},
        {"ctrl+shift+a has no legacy form", 0, key(97).mods(C | S), CSI + "97;6u"},
        {"super+a has no legacy form", 0, key(97).mods(Super), CSI + "97;9u"},
        {"locks stay out of the field without flags", 0, key(97).mods(Super | Caps | Num), CSI + "97;9u"},
        {"super+up", 0, fn(Key::up).mods(Super), std::nullopt},
        {"a release", 0, key(97).text("a").release(), std::nullopt},
    });
}

// Enter, tab and backspace keep their single byte only while unmodified. Ctrl or alt turns a text
// key into CSI u, while shift or caps lock alone still sends the text. Lock bits now count in the
// field, so caps lock gives 64 + 1 = 65 and num lock 128 + 1 = 129. Without modifiers the field is
// dropped, as in 27u.
TEST(KittyKeyboardEncoder, Disambiguate)
{
    expectCases({
        {"escape", 1, fn(Key::escape), CSI + "27u"},
        {"shift+escape", 1, fn(Key::escape).mods(S), CSI + "27;2u"},
        {"enter", 1, fn(Key::enter), "\r"},
        {"shift+enter", 1, fn(Key::enter).mods(S), CSI + "13;2u"},
        {"tab", 1, fn(Key::tab), "\t"},
        {"shift+tab", 1, fn(Key::tab).mods(S), CSI + "9;2u"},
        {"backspace", 1, fn(Key::backspace), "\x7f"},
        {"ctrl+backspace", 1, fn(Key::backspace).mods(C), CSI + "127;5u"},
        {"ctrl+a with text", 1, key(97).mods(C).text("\x01"), CSI + "97;5u"},
        {"alt+a with text", 1, key(97).mods(A).text("a"), CSI + "97;3u"},
        {"shift+a with text", 1, key(97).mods(S).text("A"), "A"},
        {"up ignores application cursor", 1, fn(Key::up), CSI + "A", appCursor},
        {"ctrl+up", 1, fn(Key::up).mods(C), CSI + "1;5A"},
        {"f1", 1, fn(Key::f1), CSI + "P"},
        {"f3", 1, fn(Key::f3), CSI + "13~"},
        {"f5", 1, fn(Key::f5), CSI + "15~"},
        {"shift+f5", 1, fn(Key::f5).mods(S), CSI + "15;2~"},
        {"f13", 1, fn(Key::f13), CSI + "57376u"},
        {"left shift", 1, fn(Key::leftShift).mods(S), std::nullopt},
        {"caps lock with escape", 1, fn(Key::escape).mods(Caps), CSI + "27;65u"},
        {"caps lock with a", 1, key(97).mods(Caps).text("A"), "A"},
        {"num lock with up", 1, fn(Key::up).mods(Num), CSI + "1;129A"},
        {"text without a key", 1, textOnly("é"), "é"},
        {"keypad 5 with text", 1, fn(Key::keypad5).text("5"), CSI + "57404u"},
        {"release without report events", 1, fn(Key::up).release(), std::nullopt},
    });
}

// The event type follows the modifiers after a colon, 2 for repeat and 3 for release; a press
// leaves it out. The modifier field must then be written even when it is 1, hence 1;1:3A for a
// plain up release. Escape reports its release only with flag 1 added, since under flag 2 alone it
// is still the bare ESC byte. Releases of enter, tab, backspace and keys with text stay silent
// until report all keys is set.
TEST(KittyKeyboardEncoder, ReportEvents)
{
    expectCases({
        {"up", 2, fn(Key::up), CSI + "A"},
        {"up, application cursor", 2, fn(Key::up), SS3 + "A", appCursor},
        {"escape", 2, fn(Key::escape), ESC},
        {"escape release", 2, fn(Key::escape).release(), std::nullopt},
        {"up release", 2, fn(Key::up).release(), CSI + "1;1:3A"},
        {"f5 repeat", 2, fn(Key::f5).repeat(), CSI + "15;1:2~"},
        {"a release without text", 3, key(97).release(), CSI + "97;1:3u"},
        {"a release with text", 3, key(97).text("a").release(), std::nullopt},
        {"a repeat with text", 3, key(97).text("a").repeat(), "a"},
        {"a repeat without text", 3, key(97).repeat(), CSI + "97;1:2u"},
        {"enter release", 3, fn(Key::enter).release(), std::nullopt},
        {"tab release", 3, fn(Key::tab).release(), std::nullopt},
        {"backspace release", 3, fn(Key::backspace).release(), std::nullopt},
        {"up release", 3, fn(Key::up).release(), CSI + "1;1:3A"},
        {"ctrl+up repeat", 3, fn(Key::up).mods(C).repeat(), CSI + "1;5:2A"},
        {"shift+delete release", 3, fn(Key::delete_).mods(S).release(), CSI + "3;2:3~"},
        {"escape release", 3, fn(Key::escape).release(), CSI + "27;1:3u"},
        {"enter repeat", 3, fn(Key::enter).repeat(), CSI + "13;1:2u"},
        {"f13 release", 3, fn(Key::f13).release(), CSI + "57376;1:3u"},
        {"composing a", 3, key(97).composing(), std::nullopt},
    });
}

// Text keys become key codes here, so caps lock shows up in the field of a plain a, as 65.
// Composing holds back the a but not left shift. Flags 10 are 8 + 2, which lets through the enter
// and text key releases that flags 3 suppress.
TEST(KittyKeyboardEncoder, ReportAllKeys)
{
    expectCases({
        {"a with text", 8, key(97).text("a"), CSI + "97u"},
        {"enter", 8, fn(Key::enter), CSI + "13u"},
        {"tab with text", 8, fn(Key::tab).text("\t"), CSI + "9u"},
        {"shift+tab", 8, fn(Key::tab).mods(S), CSI + "9;2u"},
        {"backspace", 8, fn(Key::backspace), CSI + "127u"},
        {"escape", 8, fn(Key::escape), CSI + "27u"},
        {"up", 8, fn(Key::up), CSI + "A", appCursor},
        {"left shift with shift held", 8, fn(Key::leftShift).mods(S), CSI + "57441;2u"},
        {"left shift while composing", 8, fn(Key::leftShift).mods(S).composing(), CSI + "57441;2u"},
        {"a while composing", 8, key(97).text("a").composing(), std::nullopt},
        {"caps lock counts", 8, key(97).mods(Caps).text("A"), CSI + "97;65u"},
        {"release without report events", 8, key(97).text("a").release(), std::nullopt},
        {"enter release", 10, fn(Key::enter).release(), CSI + "13;1:3u"},
        {"a release", 10, key(97).text("a").release(), CSI + "97;1:3u"},
        {"a repeat", 10, key(97).text("a").repeat(), CSI + "97;1:2u"},
        {"right alt release", 10, fn(Key::rightAlt).release(), CSI + "57449;1:3u"},
    });
}

// The fields are key:shifted:base, then modifiers, then the text as decimal scalars joined by
// colons. An empty field keeps its separator when a later one follows: 97;;97u has no modifiers,
// and 97::113u has no shifted key. The shifted key appears only while shift is held. Ctrl and alt
// drop the text, shift and caps lock keep it. Flags 17 lack bit 8, so the text bit has no effect
// there.
TEST(KittyKeyboardEncoder, AssociatedTextAndAlternates)
{
    expectCases({
        {"a with text", 24, key(97).text("a"), CSI + "97;;97u"},
        {"shift+a with text", 24, key(97).mods(S).text("A"), CSI + "97;2;65u"},
        {"ctrl+a prevents the text", 24, key(97).mods(C).text("\x01"), CSI + "97;5u"},
        {"alt+a prevents the text", 24, key(97).mods(A).text("a"), CSI + "97;3u"},
        {"caps lock keeps the text", 24, key(97).mods(Caps).text("A"), CSI + "97;65;65u"},
        {"text without a key", 24, textOnly("é"), CSI + "0;;233u"},
        {"several scalars", 24, key(0x65).text("e\u0301"), CSI + "101;;101:769u"},
        {"controls are left out of the text", 24, fn(Key::enter).text("\r"), CSI + "13u"},
        {"a release carries no text", 26, key(97).text("a").release(), CSI + "97;1:3u"},
        {"keypad 5 text", 24, fn(Key::keypad5).text("5"), CSI + "57404;;53u"},
        {"shift+a with shifted key", 28, key(97).mods(S).shifted('A').text("A"), CSI + "97:65;2;65u"},
        {"base layout key without shift", 28, key(0x444).base('a').text("ф"), CSI + "1092::97;;1092u"},
        {"shifted key ignored without shift", 12, key(97).shifted('A').base('q'), CSI + "97::113u"},
        {"shifted and base keys", 12, key(0x444).mods(S).shifted(0x424).base('a'), CSI + "1092:1060:97;2u"},
        {"alternates with disambiguate only", 5, key(97).mods(C | S).shifted('A'), CSI + "97:65;6u"},
        {"alternates of a functional key", 12, fn(Key::f13).mods(S).shifted('x'), CSI + "57376:120;2u"},
        {"report text needs report all keys", 17, key(97).text("a"), "a"},
    });
}

TEST(KittyKeyboardEncoder, TextOnEnterAndBackspace)
{
    // Text other than the key's own control byte wins over enter's encoding under each of these
    // flag sets, while the same text on backspace suppresses the key. Only 11 and 31 hold both bit
    // 2 and bit 8, so the release check below runs for those two.
    for (std::int64_t flags : {0, 1, 3, 8, 11, 31}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(encoded(flags, fn(Key::enter).text("x")), "x");
        EXPECT_EQ(encoded(flags, fn(Key::backspace).text("x")), std::nullopt);
        // A release that the flags let through still sends the text.
        if ((flags & 2) && (flags & 8)) {
            EXPECT_EQ(encoded(flags, fn(Key::enter).text("x").release()), "x");
        }
    }
    // Here the text is the very byte the key stands for, so backspace is sent and not swallowed as
    // it is with "x".
    EXPECT_EQ(encoded(0, fn(Key::enter).text("\r")), "\r");
    EXPECT_EQ(encoded(0, fn(Key::backspace).text("\x7f")), "\x7f");
}

// An input method's commit of several characters, or text with line breaks, is sent as it is
// under report all keys unless CSI u carries it whole: key code 0 alone would lose it.
TEST(KittyKeyboardEncoder, TextWithoutAKeyIsNotLost)
{
    // Flags 24 can carry both characters as 20320:22909, so CSI u is used. A line break is a
    // control and would be left out of the text field, so "a\nb" goes out raw instead. Flags 8 and
    // 10 have no text field at all, which also means raw bytes. Key code 0 by itself appears only
    // when there is no text to lose.
    expectCases({
        {"committed text", 8, textOnly("你好"), "你好"},
        {"committed text, event types", 10, textOnly("你好"), "你好"},
        {"text with a line break", 24, textOnly("a\nb"), "a\nb"},
        {"text carried whole", 24, textOnly("你好"), CSI + "0;;20320:22909u"},
        {"a key of no character without text", 8, Ev{KittyKeyEvent(KittyKey::none(), {}, KittyKeyboardEventType::press, std::nullopt, std::nullopt, std::nullopt)}, CSI + "0u"},
        {"text release", 10, textOnly("你好").release(), std::nullopt},
        {"without report all keys", 1, textOnly("你好"), "你好"},
    });
}

TEST(KittyKeyboardEncoder, ModifierKeysOnlyWithReportAllKeys)
{
    // Relies on the modifier keys being consecutive in the enum and in the order of their codes:
    // the key three places after leftShift must be written as 57444u. None of the flag sets in the
    // inner loop contains bit 8; 23, for example, is 16 + 4 + 2 + 1.
    for (int raw = int(Key::leftShift); raw <= int(Key::isoLevel5Shift); ++raw) {
        const auto modifierKey = Key(raw);
        SCOPED_TRACE(raw);
        for (std::int64_t flags : {0, 1, 2, 3, 7, 23})
            EXPECT_EQ(encoded(flags, fn(modifierKey)), std::nullopt);
        EXPECT_EQ(encoded(8, fn(modifierKey)), CSI + std::to_string(57441 + raw - int(Key::leftShift)) + "u");
    }
    // The lock keys are no modifier keys.
    EXPECT_EQ(encoded(1, fn(Key::capsLock)), CSI + "57358u");
    EXPECT_EQ(encoded(0, fn(Key::capsLock)), std::nullopt);
}

// Under report all keys every functional key is written in its kitty form.
TEST(KittyKeyboardEncoder, FunctionalKeyTable)
{
    // One unbroken run of enum values, both ends included, with what follows CSI for each key. The
    // bodies stand in enum order, which is why D comes before C among the arrows.
    struct Form {
        Key first;
        Key last;
        std::vector<std::string> bodies;
    };
    // Spells out consecutive codes: codes(57358, 5) yields 57358u to 57362u.
    auto codes = [](int first, int count) {
        std::vector<std::string> bodies;
        for (int i = 0; i < count; ++i)
            bodies.push_back(std::to_string(first + i) + "u");
        return bodies;
    };
    const std::vector<Form> table = {
        {Key::escape, Key::backspace, {"27u", "13u", "9u", "127u"}},
        {Key::insert, Key::delete_, {"2~", "3~"}},
        {Key::up, Key::end, {"A", "B", "D", "C", "H", "F"}},
        {Key::pageUp, Key::pageDown, {"5~", "6~"}},
        {Key::f1, Key::f4, {"P", "Q", "13~", "S"}},
        {Key::f5, Key::f12, {"15~", "17~", "18~", "19~", "20~", "21~", "23~", "24~"}},
        {Key::f13, Key::f35, codes(57376, 23)},
        {Key::menu, Key::menu, {"57363u"}},
        {Key::capsLock, Key::pause, codes(57358, 5)},
        {Key::keypad0, Key::keypad9, codes(57399, 10)},
        {Key::keypadDecimal, Key::keypadBegin, codes(57409, 19)},
        {Key::mediaPlay, Key::mediaRecord, codes(57428, 10)},
        {Key::volumeDown, Key::volumeMute, codes(57438, 3)},
        {Key::leftShift, Key::rightMeta, codes(57441, 12)},
        {Key::isoLevel3Shift, Key::isoLevel5Shift, codes(57453, 2)},
    };
    int covered = 0;
    for (const auto& form : table) {
        // A run whose length differs from its list would pair keys with the wrong bodies or index
        // past the enum range meant, so the test stops here. Inserting a key inside a run trips
        // this check.
        ASSERT_EQ(int(form.last) - int(form.first) + 1, int(form.bodies.size()));
        for (std::size_t i = 0; i < form.bodies.size(); ++i) {
            const auto functional = Key(int(form.first) + int(i));
            EXPECT_EQ(encoded(8, fn(functional)), CSI + form.bodies[i]) << int(functional);
            ++covered;
        }
    }
    // Ties the table to the enum: if the key count grows without a new row, covered falls short of
    // it. The rows add up to 111.
    EXPECT_EQ(covered, kittyFunctionalKeyCount);
    EXPECT_EQ(kittyFunctionalKeyCount, 111);
}

// Over every flag combination, key, event type and a spread of modifiers: releases need report
// events, composing lets only modifier keys through under report all keys, and an answer is
// never an empty byte string.
TEST(KittyKeyboardEncoder, RulesThatHoldForEveryEvent)
{
    const std::int64_t modifierSets[] = {0, S, A, C, Super, C | S, A | C | S, Caps, Num | Hyper | Meta};
    std::vector<Ev> events = {key(97), key(97).text("a"), key(0x4F60).text("你").shifted('x').base('a'), textOnly("é")};
    // Assumes the functional keys are numbered from 0 without gaps. Each key goes in bare and with
    // text, which makes 222 events besides the four above.
    for (int raw = 0; raw < kittyFunctionalKeyCount; ++raw) {
        events.push_back(fn(Key(raw)));
        events.push_back(fn(Key(raw)).text("5"));
    }
    // 32 flag sets, 226 events, 9 modifier sets and 4 variants come to 260352 encodings. The
    // ASSERTs end the test at the first breach, so one broken rule cannot flood the output.
    for (std::int64_t flags = 0; flags < 32; ++flags) {
        for (const auto& event : events) {
            for (auto mods : modifierSets) {
                for (const auto& variant : {event.mods(mods), event.mods(mods).repeat(), event.mods(mods).release(),
                         event.mods(mods).composing()}) {
                    const auto bytes = encoded(flags, variant);
                    // The comparison works only while the modifier keys are the last values of the
                    // enum; a key added after them would be taken for a modifier key.
                    const bool modifierKey = variant.event.key.kind == KittyKey::Kind::functional
                        && variant.event.key.functionalKey >= Key::leftShift;
                    // Covers events that must give nothing. The check runs one way only: an event
                    // not dropped here may still have no bytes, such as left shift under flags 0.
                    const bool dropped = (variant.event.eventType == KittyKeyboardEventType::release && !(flags & 2))
                        || (variant.event.composing && !(modifierKey && (flags & 8)));
                    ASSERT_TRUE(!dropped || !bytes) << flags << " " << visible(bytes);
                    ASSERT_TRUE(!bytes || !bytes->empty()) << flags;
                }
            }
        }
    }
}

TEST(KittyKeyboardEncoder, BadValuesNeverFail)
{
    // Malformed UTF-8 travels as U+FFFD among the text's code points.
    EXPECT_EQ(encoded(24, key(97).text("a\xff")), CSI + "97;;97:65533u");
    // Sent as plain text, the malformed byte goes out untouched; the replacement happens only when
    // text is broken into code points.
    EXPECT_EQ(encoded(0, key(97).text("\xff")), "\xff");
    // A code point that is no scalar has no legacy form but still a key code.
    EXPECT_EQ(encoded(0, key(0xD800)), CSI + "55296u");
    // 0x110000 is one past the last Unicode code point. Alt is 2, so the modifier field is 3.
    EXPECT_EQ(encoded(0, key(0x110000).mods(A)), CSI + "1114112;3u");
    // With shift held and no text, the legacy form is the shifted key in UTF-8. A surrogate has no
    // such encoding, so the three bytes of U+FFFD take its place.
    EXPECT_EQ(encoded(0, key(97).mods(S).shifted(0xD800)), "\xef\xbf\xbd");
    // Modifier bits the protocol does not know pass into the field unchanged.
    EXPECT_EQ(encoded(1, fn(Key::escape).mods(256)), CSI + "27;257u");
    // An unknown bit does not silence a legacy arrow key, as Super does.
    EXPECT_EQ(encoded(0, fn(Key::up).mods(256)), CSI + "A");
    // Flag bits outside the known ones change nothing.
    EXPECT_EQ(encoded(32, fn(Key::up)), CSI + "A");
}

} // namespace
} // namespace tervex
