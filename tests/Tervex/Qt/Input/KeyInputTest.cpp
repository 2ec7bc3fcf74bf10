/*
 * Sends Qt key and input method events to a terminal view and compares the bytes that come out
 * with the expected ones. The bytes arrive in a recording delegate whose string grows until it is
 * cleared, so tests clear it before the step they measure. Table tests build a new view for each
 * case, so that terminal modes do not leak from one to the next. Tests on the fixture's view
 * depend on their order instead, because modes fed earlier stay in force. Besides keys they cover
 * composed text, pasting, read-only views, shortcuts and zooming.
 */
#include "../ViewTestSupport.h"

#include <Tervex/Qt/Input/KeyEventMapping.h>
#include <Tervex/Qt/Input/MarkedTextOverlay.h>
#include <Tervex/Qt/View/TerminalView.h>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>

using namespace tervex;

namespace {

// A std::string, so that + can join it to the literals in the tables.
const std::string CSI = "\x1b[";

// One key event as Qt delivers it; the defaults let a case name just the parts it depends on. The
// scan code stands for the physical key: 38 comes with "a", "A" and the Cyrillic letter alike. The
// keysym tells apart keys such as the keypad's 5 and the digit row's.
struct Key {
    int key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QString text{};
    std::uint32_t scanCode = 0;
    std::uint32_t keysym = 0;
    bool autoRepeat = false;
};

struct KeyCase {
    const char* name;
    std::string modes; // fed to the terminal first
    Key key;
    // A std::string because the expected bytes may contain a zero, as for ctrl+2, where a C string
    // would end early.
    std::string bytes;
};

class KeyInput : public ::testing::Test {
protected:
    KeyInput()
        : view(QRect(0, 0, 400, 200), testMonoFont())
    {
        view.setTerminalDelegate(&delegate);
    }

    // Returns the bytes of this one event: earlier output is cleared first, and sendEvent()
    // delivers before it returns.
    std::string press(const Key& k, QEvent::Type type = QEvent::KeyPress)
    {
        delegate.sent.clear();
        QKeyEvent event(type, k.key, k.modifiers, k.scanCode, k.keysym, 0, k.text, k.autoRepeat);
        QCoreApplication::sendEvent(&view, &event);
        return delegate.sent;
    }

    void runCases(const std::vector<KeyCase>& cases)
    {
        for (const auto& c : cases) {
            TerminalView fresh(QRect(0, 0, 400, 200), testMonoFont());
            RecordingViewDelegate recorder;
            fresh.setTerminalDelegate(&recorder);
            fresh.getTerminal().feed(c.modes);
            // Drops anything the terminal answered to the mode sequences, so that only the key's
            // bytes are compared.
            recorder.sent.clear();
            QKeyEvent event(QEvent::KeyPress, c.key.key, c.key.modifiers, c.key.scanCode, c.key.keysym, 0, c.key.text,
                c.key.autoRepeat);
            QCoreApplication::sendEvent(&fresh, &event);
            EXPECT_EQ(recorder.sent, c.bytes) << c.name;
        }
    }

    // Declared before the view that is given its address: members are destroyed in reverse order,
    // so it outlives the view.
    RecordingViewDelegate delegate;
    TerminalView view;
};

constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Alt = Qt::AltModifier;
// Qt reports the Super key as Meta outside macOS.
constexpr auto Super = Qt::MetaModifier;
constexpr auto Keypad = Qt::KeypadModifier;

} // namespace

TEST_F(KeyInput, LegacyKeys)
{
    // In sequences with a modifier the number is 1 plus 1 for Shift, 2 for Alt and 4 for Ctrl:
    // ctrl+left gives 5 and alt+left gives 3. An empty result means the view kept the key. Page up
    // and page down scroll the history on the normal screen, but go to the program on the
    // alternate screen, in application cursor mode or with Ctrl.
    runCases({
        {"letter", "", {Qt::Key_A, {}, "a", 38}, "a"},
        {"shifted letter", "", {Qt::Key_A, Shift, "A", 38}, "A"},
        {"return", "", {Qt::Key_Return, {}, "\r"}, "\r"},
        {"backspace", "", {Qt::Key_Backspace, {}, "\x08"}, "\x7f"},
        {"tab", "", {Qt::Key_Tab, {}, "\t"}, "\t"},
        {"backtab", "", {Qt::Key_Backtab, Shift}, CSI + "Z"},
        {"escape", "", {Qt::Key_Escape, {}, "\x1b"}, "\x1b"},
        {"up", "", {Qt::Key_Up}, CSI + "A"},
        {"up, application cursor", "\x1b[?1h", {Qt::Key_Up}, "\x1bOA"},
        {"home, application cursor", "\x1b[?1h", {Qt::Key_Home}, "\x1bOH"},
        {"ctrl+left", "", {Qt::Key_Left, Ctrl}, CSI + "1;5D"},
        {"alt+left through the encoder", "", {Qt::Key_Left, Alt}, CSI + "1;3D"},
        {"delete", "", {Qt::Key_Delete}, CSI + "3~"},
        {"page up pages the history", "", {Qt::Key_PageUp}, ""},
        {"page down, application cursor, is the page key", "\x1b[?1h", {Qt::Key_PageDown}, CSI + "6~"},
        {"shift+page up pages the history", "", {Qt::Key_PageUp, Shift}, ""},
        {"shift+page down on the alternate screen is the page key", "\x1b[?1049h", {Qt::Key_PageDown, Shift}, CSI + "6~"},
        {"ctrl+page up is a key", "", {Qt::Key_PageUp, Ctrl}, CSI + "5;5~"},
        {"page up on the alternate screen", "\x1b[?1049h", {Qt::Key_PageUp}, CSI + "5~"},
        {"f1", "", {Qt::Key_F1}, "\x1bOP"},
        {"f5", "", {Qt::Key_F5}, CSI + "15~"},
        {"ctrl+c", "", {Qt::Key_C, Ctrl, "\x03", 54}, "\x03"},
        {"ctrl+slash", "", {Qt::Key_Slash, Ctrl, "\x1f", 61}, "\x1f"},
        {"ctrl+2", "", {Qt::Key_2, Ctrl, "", 11}, std::string(1, '\0')},
        {"alt+x is meta", "", {Qt::Key_X, Alt, "x", 53}, "\x1bx"},
        {"keypad 5 in application keypad mode", "\x1b=", {Qt::Key_5, Keypad, "5", 84, 0xffb5}, "\x1bOu"},
        {"keypad enter", "", {Qt::Key_Enter, Keypad, "\r", 104, 0xff8d}, "\r"},
        {"super combinations are the desktop's", "", {Qt::Key_C, Super, "c", 54}, ""},
        {"text of an input method free key", "", {Qt::Key_unknown, {}, "é"}, "é"},
    });
}

TEST_F(KeyInput, KittyFlags)
{
    // The number in "CSI > n u" is a sum of flags: 1 disambiguates, 2 reports event types, 4 adds
    // alternate keys, 8 reports all keys and 16 adds the text, so 12 is 8 + 4 and 24 is 8 + 16.
    // Super adds 8 to the modifier number, hence the 9 in "1;9A". In "97:65;2u" the key is "a",
    // its shifted form "A" and the modifier Shift. "1092::97u" leaves the shifted place empty and
    // names the "a" key of the base layout last.
    runCases({
        {"disambiguate: escape", "\x1b[>1u", {Qt::Key_Escape, {}, "\x1b"}, CSI + "27u"},
        {"disambiguate: ctrl+a", "\x1b[>1u", {Qt::Key_A, Ctrl, "\x01", 38}, CSI + "97;5u"},
        {"disambiguate: alt+a", "\x1b[>1u", {Qt::Key_A, Alt, "a", 38}, CSI + "97;3u"},
        {"disambiguate: plain a", "\x1b[>1u", {Qt::Key_A, {}, "a", 38}, "a"},
        {"disambiguate: super+up", "\x1b[>1u", {Qt::Key_Up, Super}, CSI + "1;9A"},
        {"disambiguate: keypad 5", "\x1b[>1u", {Qt::Key_5, Keypad, "5", 84, 0xffb5}, CSI + "57404u"},
        {"report events: key repeat", "\x1b[>3u", {Qt::Key_F5, {}, {}, 0, 0, true}, CSI + "15;1:2~"},
        {"report all keys: a", "\x1b[>8u", {Qt::Key_A, {}, "a", 38}, CSI + "97u"},
        {"report all keys: enter", "\x1b[>8u", {Qt::Key_Return, {}, "\r"}, CSI + "13u"},
        {"report all keys: backtab", "\x1b[>8u", {Qt::Key_Backtab, Shift}, CSI + "9;2u"},
        {"report all keys: left shift", "\x1b[>8u", {Qt::Key_Shift, Shift, {}, 50, 0xffe1}, CSI + "57441;2u"},
        {"report all keys: right super", "\x1b[>8u", {Qt::Key_Super_R, Super, {}, 134, 0xffec}, CSI + "57450;9u"},
        {"alternates: shift+a", "\x1b[>12u", {Qt::Key_A, Shift, "A", 38}, CSI + "97:65;2u"},
        {"alternates: shift+1", "\x1b[>12u", {Qt::Key_Exclam, Shift, "!", 10}, CSI + "49:33;2u"},
        {"alternates: cyrillic ef on the a key", "\x1b[>12u", {0x0424, {}, "ф", 38}, CSI + "1092::97u"},
        {"report text: a", "\x1b[>24u", {Qt::Key_A, {}, "a", 38}, CSI + "97;;97u"},
        {"altgr text is the character", "\x1b[>8u", {Qt::Key_E, Qt::GroupSwitchModifier, "€", 26}, "€"},
    });
}

TEST_F(KeyInput, ReleasesNeedReportEvents)
{
    view.getTerminal().feed("\x1b[>3u");
    // In "1;1:3" the second 1 means no modifiers and the 3 a release. With flags 1 and 2 the arrow
    // reports its release, while Return and letters stay silent.
    EXPECT_EQ(press({Qt::Key_Up}, QEvent::KeyRelease), CSI + "1;1:3A");
    EXPECT_EQ(press({Qt::Key_Return, {}, "\r"}, QEvent::KeyRelease), "");
    EXPECT_EQ(press({Qt::Key_A, {}, "a", 38}, QEvent::KeyRelease), "");
    EXPECT_EQ(press({Qt::Key_Up, {}, {}, 0, 0, true}, QEvent::KeyRelease), "") << "auto-repeat releases are not keys";
    // Flags 8 + 2: now that all keys are reported as sequences, letters and modifier keys report
    // their releases too.
    view.getTerminal().feed("\x1b[>10u");
    EXPECT_EQ(press({Qt::Key_A, {}, "a", 38}, QEvent::KeyRelease), CSI + "97;1:3u");
    EXPECT_EQ(press({Qt::Key_Shift, {}, {}, 50, 0xffe1}, QEvent::KeyRelease), CSI + "57441;1:3u");
}

TEST_F(KeyInput, ToggleOptionAsMetaAndKeyHidesSelection)
{
    view.getTerminal().feed("hello");
    view.selection().selectAll();
    ASSERT_TRUE(view.selection().active());
    // This shortcut switches Alt's role as meta off and sends nothing. The Alt+X that follows
    // therefore comes without the leading escape, and as a key that types it drops the selection.
    EXPECT_EQ(press({Qt::Key_O, Ctrl | Shift | Alt, "O", 32}), "");
    EXPECT_FALSE(view.optionAsMetaKey);
    EXPECT_TRUE(view.selection().active()) << "shortcuts keep the selection";
    EXPECT_EQ(press({Qt::Key_X, Alt, "x", 53}), "x") << "alt without meta sends the character";
    EXPECT_FALSE(view.selection().active());
}

TEST(KeyEventMapping, UnshiftedShiftedAndBaseLayoutKeys)
{
    // The mapping functions are called directly here, without a view or an event.
    RawKeyInput shiftA{Qt::Key_A, "A", Qt::ShiftModifier, 38};
    auto event = kittyTextEvent(shiftA, KittyKeyboardEventType::press, std::nullopt, true, false);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->key, KittyKey::unicode('a'));
    EXPECT_EQ(event->shiftedKey, U'A');
    // The physical key is "a" in the base layout too, so there is nothing extra to report, unlike
    // for the Cyrillic letter in the table above.
    EXPECT_FALSE(event->baseLayoutKey);
    EXPECT_EQ(event->modifiers, KittyKeyboardModifier::shift);

    RawKeyInput returnKey{Qt::Key_Return, "\r", {}, 36};
    EXPECT_EQ(kittyFunctionalKey(returnKey), KittyFunctionalKey::enter);
    EXPECT_FALSE(kittyBaseLayoutKey(36));
    RawKeyInput clear{Qt::Key_Clear, {}, Qt::KeypadModifier, 84, 0xff9d};
    EXPECT_EQ(kittyFunctionalKey(clear), KittyFunctionalKey::keypadBegin);
    // Qt has no modifier flag for Caps Lock, so its state comes from the native modifiers in the
    // last field, here 0x02.
    RawKeyInput capsLocked{Qt::Key_A, "A", {}, 38, 0x41, 0x02};
    EXPECT_EQ(kittyModifiers(capsLocked, true), KittyKeyboardModifier::capsLock);
    RawKeyInput altA{Qt::Key_A, "a", Qt::AltModifier, 38};
    // With false as the second argument Alt is left out, in keeping with a view where Alt does not
    // act as meta.
    EXPECT_TRUE(kittyModifiers(altA, false).isEmpty());
}

TEST_F(KeyInput, InputMethodPreeditAndCommit)
{
    // The attribute places the cursor after the first of the two letters, which is the 1 that the
    // cursor position query returns.
    QInputMethodEvent preedit("ni", {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 1, 1)});
    delegate.sent.clear();
    QCoreApplication::sendEvent(&view, &preedit);
    EXPECT_TRUE(view.hasMarkedText());
    EXPECT_EQ(view.inputMethodQuery(Qt::ImSurroundingText).toString(), "ni");
    EXPECT_EQ(view.inputMethodQuery(Qt::ImCursorPosition).toLongLong(), 1);
    EXPECT_TRUE(view.inputMethodQuery(Qt::ImCursorRectangle).toRect().isValid());
    EXPECT_EQ(delegate.sent, "") << "marked text is not sent";
    ASSERT_TRUE(view.markedTextOverlay());
    EXPECT_EQ(view.markedTextOverlay()->text(), "ni");
    // Moves the caret to the second row at column 60, where 40 more characters do not fit on the
    // line. The second row starts one cell height down, which is the overlay's expected top.
    view.getTerminal().feed("\x1b[2;60H");
    QInputMethodEvent longer(QString(40, QChar('x')), {});
    QCoreApplication::sendEvent(&view, &longer);
    EXPECT_EQ(view.markedTextOverlay()->lineCount(), 2) << "wraps to the left margin";
    EXPECT_EQ(view.markedTextOverlay()->y(), int(view.cellDimension()->height())) << "top at the caret's row";
    // Goes back to the short preedit, so that the commit below ends a composition that is still
    // active.
    QCoreApplication::sendEvent(&view, &preedit);

    // The event carries a commit string and an empty preedit, so it sends the text and removes the
    // overlay in one go.
    QInputMethodEvent commit;
    commit.setCommitString("你好");
    QCoreApplication::sendEvent(&view, &commit);
    EXPECT_FALSE(view.hasMarkedText());
    EXPECT_FALSE(view.markedTextOverlay());
    EXPECT_EQ(delegate.sent, "你好");

    // A commit of several characters stays text in the kitty protocol unless text is asked for.
    view.getTerminal().feed("\x1b[>8u");
    delegate.sent.clear();
    QCoreApplication::sendEvent(&view, &commit);
    EXPECT_EQ(delegate.sent, "你好");
    // With a preedit the encoder treats keys as composing; a commit ends it.
    QInputMethodEvent again("x", {});
    QCoreApplication::sendEvent(&view, &again);
    EXPECT_TRUE(view.isComposing());
    QCoreApplication::sendEvent(&view, &commit);
    EXPECT_FALSE(view.isComposing());
}

// An input method that takes back committed text sends the program a delete per character; a
// Korean one that moves a final consonant on gets the earlier syllable back.
TEST_F(KeyInput, InputMethodsTakeBackCommittedTextAndKeepResyllabifiedSyllables)
{
    struct Commit {
        QString text;
        int replaced = 0; // UTF-16 units before the caret the commit replaces
    };
    // Runs one case on a new view, since what may be taken back depends on the earlier commits.
    // The recorder is not cleared in between, so the result is the output of the whole series.
    const auto commitAll = [&](const std::vector<Commit>& commits) {
        TerminalView fresh(QRect(0, 0, 400, 200), testMonoFont());
        RecordingViewDelegate recorder;
        fresh.setTerminalDelegate(&recorder);
        for (const auto& c : commits) {
            QInputMethodEvent event;
            // The start is relative to the caret: replacing 2 units becomes start -2, length 2.
            event.setCommitString(c.text, -c.replaced, c.replaced);
            QCoreApplication::sendEvent(&fresh, &event);
        }
        return recorder.sent;
    };
    // In the first case \x7f deletes the syllable; the first one sent after it is the old syllable
    // without its final consonant, the second is the commit. A commit with another lead consonant
    // brings nothing back. In the third case "x" replaces two characters and is sent after two
    // deletes; the next commit then deletes that "x" and sends it again, followed by the restored
    // syllable and itself.
    const struct {
        const char* name;
        std::vector<Commit> commits;
        std::string bytes;
    } cases[] = {
        {"the final consonant moves on", {{"각"}, {"가", 1}}, "각\x7f가가"},
        {"a syllable with another lead is kept as typed", {{"각"}, {"나", 1}}, "각\x7f나"},
        {"the character in front comes back first", {{"x각"}, {"x", 2}, {"가"}}, "x각\x7f\x7fx\x7fx가가"},
        {"a later commit is plain again", {{"각"}, {"가", 1}, {"가"}}, "각\x7f가가가"},
        {"text never committed is not taken back", {{"y", 3}}, "y"},
        {"a take-back without text", {{"ab"}, {"", 1}}, "ab\x7f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commitAll(c.commits), c.bytes) << c.name;

    // A key in between: the input method cannot take back what came before it.
    QInputMethodEvent first;
    first.setCommitString("각");
    QCoreApplication::sendEvent(&view, &first);
    press({Qt::Key_Space, {}, " ", 65});
    delegate.sent.clear();
    QInputMethodEvent replace;
    replace.setCommitString("가", -1, 1);
    QCoreApplication::sendEvent(&view, &replace);
    EXPECT_EQ(delegate.sent, "가");
}

TEST_F(KeyInput, BracketedPaste)
{
    delegate.sent.clear();
    view.insertText("ab", true);
    EXPECT_EQ(delegate.sent, "ab");
    view.getTerminal().feed("\x1b[?2004h");
    // 31 turns on the five kitty flags together; pasted text must still go out as text inside the
    // brackets, not as key sequences.
    for (const char* modes : {"", "\x1b[>31u"}) {
        view.getTerminal().feed(modes);
        delegate.sent.clear();
        view.insertText("ab", true);
        EXPECT_EQ(delegate.sent, CSI + "200~ab" + CSI + "201~") << "kitty flags: " << *modes;
    }
    delegate.sent.clear();
    // The marker inside the text is removed, which joins "a" and "rm" to "arm"; the line break is
    // kept.
    view.insertText("a\x1b[201~rm -rf ~\n", true);
    EXPECT_EQ(delegate.sent, CSI + "200~arm -rf ~\n" + CSI + "201~") << "pasted text cannot end the bracket";
}

// Taking a marker out of pasted text may join the bytes around it into a new one: none is left.
// Without bracketed paste the text goes as it is.
TEST_F(KeyInput, PastedTextHoldsNoBracketMarker)
{
    const std::string start = CSI + "200~";
    const std::string end = CSI + "201~";
    // In the first paste, removing the inner end marker joins "CSI 20" and "1~" into another one,
    // which has to go as well and leaves "touch X\r". The second nests this one level deeper, and
    // the third does it with a start marker inside. The last paste shows that similar sequences
    // which are not these markers pass unchanged.
    const std::vector<std::pair<std::string, std::string>> pastes = {
        {CSI + "20" + end + "1~touch X\r", "touch X\r"},
        {CSI + "2" + CSI + "20" + end + "1~01~touch X\r", "touch X\r"},
        {CSI + "20" + start + "1~touch X\r", "touch X\r"},
        {CSI + "20" + end + "0~" + end + "x", "x"},
        {start + "x" + end + end, "x"},
        {"\x1b\x1b[201~[201~~", "~"},
        {"\u009b201~ and \x1b[202~ stay", "\u009b201~ and \x1b[202~ stay"},
    };
    for (const auto& [pasted, kept] : pastes) {
        // The previous round left bracketed paste on, so it is switched off before the plain paste
        // is checked.
        view.getTerminal().feed("\x1b[?2004l");
        delegate.sent.clear();
        view.insertText(QString::fromStdString(pasted), true);
        EXPECT_EQ(delegate.sent, pasted) << "without bracketed paste: " << pasted;
        view.getTerminal().feed("\x1b[?2004h");
        delegate.sent.clear();
        view.insertText(QString::fromStdString(pasted), true);
        EXPECT_EQ(delegate.sent, start + kept + end) << pasted;
    }
}

TEST_F(KeyInput, ReadOnlySendsNoUserInputButStillReplies)
{
    view.setReadOnly(true);
    // Bracketed paste is on, so the empty output below also means that no bare brackets are sent
    // around the withheld text.
    view.getTerminal().feed("\x1b[?2004h\x1b[?1000h\x1b[?1006h");
    EXPECT_EQ(press({Qt::Key_C, Ctrl, "\x03", 54}), "");
    EXPECT_EQ(press({Qt::Key_Return, {}, "\r"}), "");
    EXPECT_EQ(press({Qt::Key_Up}), "");
    view.insertText("ls", true);
    view.insertText("ls");
    EXPECT_EQ(delegate.sent, "");
    // A status request from the program; the answer is the terminal's own and not user input, so
    // it goes out even when read-only.
    view.getTerminal().feed("\x1b[5n");
    EXPECT_EQ(delegate.sent, CSI + "0n");
}

TEST_F(KeyInput, EditCommandsAndShortcutOwnership)
{
    // With bracketed paste on, the output of the paste shortcuts can be told from typed text.
    view.getTerminal().feed("hello\x1b[?2004h");
    press({Qt::Key_A, Ctrl | Shift, "A", 38});
    EXPECT_TRUE(view.selection().active());
    // Copies what the select-all shortcut just before it selected.
    press({Qt::Key_C, Ctrl | Shift, "C", 54});
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith("hello"));
    QGuiApplication::clipboard()->setText("pasted");
    EXPECT_EQ(press({Qt::Key_V, Ctrl | Shift, "V", 55}), CSI + "200~pasted" + CSI + "201~");
    EXPECT_EQ(press({Qt::Key_Insert, Shift}), CSI + "200~pasted" + CSI + "201~");

    // Qt sends ShortcutOverride before it looks for a matching shortcut. A widget that accepts it
    // gets the key as an ordinary press, and one that does not leaves it to the shortcut.
    auto overridden = [&](int key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::ShortcutOverride, key, modifiers, 0, 0, 0);
        // Events start out accepted, so without this the result would be true even if the view did
        // nothing.
        event.ignore();
        QCoreApplication::sendEvent(&view, &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(overridden(Qt::Key_W, Ctrl)) << "Ctrl+W is the terminal's";
    EXPECT_TRUE(overridden(Qt::Key_C, Ctrl | Shift)) << "its own copy";
    EXPECT_FALSE(overridden(Qt::Key_T, Ctrl | Shift)) << "the application's";
    EXPECT_FALSE(overridden(Qt::Key_L, Super));
    EXPECT_TRUE(overridden(Qt::Key_Comma, Ctrl)) << "a plain view's";
    // A sequence listed here is no longer claimed by the view: Ctrl+comma was taken a moment ago
    // and is now declined.
    view.windowShortcuts = {QKeySequence(Qt::CTRL | Qt::Key_Comma)};
    EXPECT_FALSE(overridden(Qt::Key_Comma, Ctrl)) << "left to the window";
}

TEST_F(KeyInput, TheLinkModifierIsTrackedWithoutSendingInLegacyMode)
{
    EXPECT_EQ(press({Qt::Key_Control, Ctrl, {}, 37, 0xffe3}), "");
    // The state follows the Ctrl key's own press and release, although neither sends a byte.
    EXPECT_TRUE(view.commandActive());
    EXPECT_EQ(press({Qt::Key_Control, {}, {}, 37, 0xffe3}, QEvent::KeyRelease), "");
    EXPECT_FALSE(view.commandActive());
}

namespace {

// Records which zoom methods the view calls, in order, in place of changing a size.
class ZoomingView : public TerminalView {
public:
    using TerminalView::TerminalView;
    bool zoomIn() override { return note("in"); }
    bool zoomOut() override { return note("out"); }
    bool zoomReset() override { return note("reset"); }
    std::vector<std::string> zooms;

private:
    bool note(const char* what)
    {
        zooms.push_back(what);
        // True reports the zoom as handled, so the view does not pass the key on to the program.
        return true;
    }
};

} // namespace

// An owner that zooms takes Ctrl with "=", "-" and "0"; the plain view passes them to the program.
TEST_F(KeyInput, ZoomKeysReachAnOwnerThatZooms)
{
    ZoomingView zooming(QRect(0, 0, 400, 200), testMonoFont());
    RecordingViewDelegate recorder;
    zooming.setTerminalDelegate(&recorder);
    // "+" and "_" stand for the shifted "=" and "-" keys and must zoom like them.
    const struct {
        Key key;
        const char* zoom;
    } cases[] = {
        {{Qt::Key_Equal, Ctrl, "="}, "in"},
        {{Qt::Key_Plus, Ctrl | Shift, "+"}, "in"},
        {{Qt::Key_Minus, Ctrl, "-"}, "out"},
        {{Qt::Key_Underscore, Ctrl | Shift, "_"}, "out"},
        {{Qt::Key_0, Ctrl, "0"}, "reset"},
    };
    for (const auto& c : cases) {
        zooming.zooms.clear();
        recorder.sent.clear();
        QKeyEvent event(QEvent::KeyPress, c.key.key, c.key.modifiers, 0, 0, 0, c.key.text);
        QCoreApplication::sendEvent(&zooming, &event);
        EXPECT_EQ(zooming.zooms, std::vector<std::string>{c.zoom}) << c.zoom;
        EXPECT_EQ(recorder.sent, "") << c.zoom;
        // press() goes to the fixture's plain view, so the same key is checked on both kinds of
        // view.
        EXPECT_NE(press(c.key), "") << "the plain view sends " << c.zoom << "'s key";
    }
}
