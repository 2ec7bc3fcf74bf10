/*
 * Turns Qt key events into the bytes a terminal program reads. A press is tried as an edit
 * shortcut, a zoom shortcut and a modifier key in turn; what remains takes the kitty path when the
 * terminal has any keyboard enhancement flag set, else the legacy path. Releases produce bytes
 * only when the program asked for event reports. Every path ends in the span overload of send,
 * which checks that input is accepted, brings the caret into view and hands the bytes to the
 * delegate. ShortcutOverride comes before the press and settles whether the terminal or the
 * application gets the key.
 */
#include <Tervex/Qt/Input/KeyEventMapping.h>
#include <Tervex/Qt/Input/MarkedTextOverlay.h>
#include <Tervex/Qt/View/TerminalView.h>

#include <Tervex/Input/TextInputUTF16.h>
#include <Tervex/Render/TerminalBidi.h>
#include <Tervex/Search/SearchService.h>
#include <Tervex/Search/SelectionService.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QStringEncoder>
#include <QStyleHints>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <functional>

namespace tervex {

namespace {

namespace Mod = KittyKeyboardModifier;

namespace Flag = KittyKeyboardFlag;

using K = KittyFunctionalKey;

// What a key stands for with Alt held: its text, or the character Qt names for it.
QString characterOfKey(const RawKeyInput& input)
{
    if (isPlainPrintableText(input.text))
        return input.text;
    // Qt::Key_A to Qt::Key_Z equal the uppercase ASCII codes, so adding 32 gives the lowercase
    // letter: 0x41 becomes 0x61, 'a'. This is reached when the event's text is empty or not
    // printable, as with Control held.
    if (input.key >= Qt::Key_A && input.key <= Qt::Key_Z)
        return QString(QChar(input.shift() ? input.key : input.key + 32));
    if (input.key >= 0x20 && input.key < 0x7f)
        return QString(QChar(input.key));
    return {};
}

// The characters Control applies to: Qt names the key by its unshifted ASCII character.
std::string controlCharacters(const RawKeyInput& input)
{
    if (input.key >= 0x20 && input.key < 0x7f)
        return std::string(1, char(input.key));
    return input.text.toStdString();
}

// Matches Enter, Tab and Backspace both as functional keys and as code points 0x0d, 0x09 and 0x7f.
// sendKeyRelease holds back their releases unless the program wants all keys reported.
bool isReleaseFilteredKey(const KittyKey& key)
{
    if (key.kind == KittyKey::Kind::functional)
        return key.isFunctional(K::enter) || key.isFunctional(K::tab) || key.isFunctional(K::backspace);
    return key.kind == KittyKey::Kind::unicode && (key.codepoint == 0x09 || key.codepoint == 0x0d || key.codepoint == 0x7f);
}

// Alt must be up, which keeps these apart from the Ctrl+Shift+Alt combinations in
// handleEditShortcut.
bool isShortcut(const RawKeyInput& input, int key)
{
    return input.control() && input.shift() && !input.alt() && input.key == key;
}

} // namespace

// terminal_ must exist before this runs, since both services are built on it.
void TerminalView::setupInput()
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
    selection_ = std::make_unique<SelectionService>(*terminal_);
    search_ = std::make_unique<SearchService>(*terminal_);
    // Qt gives the interval in milliseconds and the delay is kept in seconds: 400 becomes 0.4.
    semanticClickCoalescingDelay = QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0;
}

void TerminalView::send(std::string_view text)
{
    send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Built afresh for each use, so that a mode the program has just switched applies to the very next
// key.
KittyKeyboardEncoder TerminalView::kittyEncoder() const
{
    return KittyKeyboardEncoder(terminal_->keyboardEnhancementFlags(), terminal_->applicationCursor,
        terminal_->applicationKeypad, backspaceSendsControlH);
}

// False means the encoder has no bytes for the event, which lets the caller try another form of
// the key. True does not prove delivery, because send drops data while input is not accepted.
bool TerminalView::sendKittyEvent(const KittyKeyEvent& event)
{
    auto bytes = kittyEncoder().encode(event);
    if (!bytes)
        return false;
    send(*bytes);
    return true;
}

bool TerminalView::event(QEvent* event)
{
    // The terminal takes every key before window shortcuts do, except Super combinations and
    // Ctrl+Shift ones that are not its own edit commands: those belong to the application.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const RawKeyInput input = RawKeyInput::from(*key);
        const QKeySequence pressed(key->keyCombination());
        const bool windows = std::any_of(windowShortcuts.begin(), windowShortcuts.end(),
            [&](const QKeySequence& shortcut) { return shortcut == pressed; });
        // With perform false, handleEditShortcut only answers whether the combination is its own.
        // Ctrl+Shift+C is therefore accepted here, unless windowShortcuts lists it, and runs later
        // in keyPressEvent, while Ctrl+Shift+T stays with the application.
        const bool applications = windows || input.super()
            || (input.control() && input.shift() && !handleEditShortcut(input, false));
        if (!applications)
            event->accept();
        // The event's accepted flag carries the answer, not this return value.
        return true;
    }
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)
        updateMetalWindowRecoveryObservers();
    else if (event->type() == QEvent::WindowStateChange && isMetalRendererEligibleForRetry())
        requestMetalDisplay();
    return QWidget::event(event);
}

bool TerminalView::focusNextPrevChild(bool)
{
    return false; // Tab and Backtab are keys of the terminal
}

// Picks the command first and runs it only on request, so that the query in event and the action
// in keyPressEvent share one table and cannot disagree. Ctrl+Shift+E counts as a shortcut only
// while validateFindAction(7) holds; otherwise event leaves it to the application.
bool TerminalView::handleEditShortcut(const RawKeyInput& input, bool perform)
{
    std::function<void()> command;
    if (input.control() && input.shift() && input.alt() && input.key == Qt::Key_O)
        command = [this] { optionAsMetaKey = !optionAsMetaKey; };
    else if (input.control() && input.shift() && input.alt() && input.key == Qt::Key_D)
        command = [this] { setDebugOverlayVisible(!debug_); };
    else if (isShortcut(input, Qt::Key_C))
        command = [this] { copy(); };
    else if (isShortcut(input, Qt::Key_V) || (input.shift() && !input.control() && input.key == Qt::Key_Insert))
        command = [this] { paste(); };
    else if (isShortcut(input, Qt::Key_A))
        command = [this] { selectAll(); };
    else if (isShortcut(input, Qt::Key_F))
        command = [this] { performFindAction(1); };
    else if (isShortcut(input, Qt::Key_G))
        command = [this] { performFindAction(2); };
    else if (isShortcut(input, Qt::Key_H))
        command = [this] { performFindAction(3); };
    else if (isShortcut(input, Qt::Key_E) && validateFindAction(7))
        command = [this] { performFindAction(7); };
    if (command && perform)
        command();
    return bool(command);
}

// Both characters of each key are listed because Shift may or may not be held: Ctrl+= and Ctrl++
// both zoom in. When the zoom call returns false, keyPressEvent goes on and treats the key as
// terminal input.
bool TerminalView::handleZoomShortcut(const RawKeyInput& input)
{
    if (!input.control() || input.alt() || input.super())
        return false;
    switch (input.key) {
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        return zoomIn();
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        return zoomOut();
    case Qt::Key_0:
    case Qt::Key_ParenRight:
        return zoomReset();
    default:
        return false;
    }
}

void TerminalView::keyPressEvent(QKeyEvent* event)
{
    const RawKeyInput input = RawKeyInput::from(*event);
    if (handleEditShortcut(input, true) || handleZoomShortcut(input))
        return;
    // Modifier keys leave before the selection is dropped below; otherwise pressing Control on the
    // way to Ctrl+Shift+C would clear the text to be copied.
    if (kittyModifierKey(input)) {
        if (!input.autoRepeat)
            sendModifierKey(input, true);
        return;
    }
    if (!acceptsUserInput())
        return;
    // Keys move on from what was committed: an input method cannot take it back now.
    recentCommit_.clear();
    hangulTransaction_.reset();
    selection_->setActive(false);
    if (!terminal_->keyboardEnhancementFlags().isEmpty()) {
        sendKittyKey(input);
        return;
    }
    // An ignored key event travels on to the parent widget, so Super combinations stay available
    // to the application on the legacy path.
    if (input.super()) {
        event->ignore();
        return;
    }
    sendLegacyKey(input);
}

void TerminalView::keyReleaseEvent(QKeyEvent* event)
{
    // X11 repeats a held key as release and press pairs; the press is reported as a repeat.
    if (event->isAutoRepeat())
        return;
    const RawKeyInput input = RawKeyInput::from(*event);
    if (kittyModifierKey(input))
        sendModifierKey(input, false);
    else
        sendKeyRelease(input);
}

// The short texts keys carry go out as UTF-8 without a trip through the heap.
void TerminalView::sendText(const QString& text)
{
    constexpr qsizetype shortText = 16;
    if (text.size() > shortText) {
        send(text.toStdString());
        return;
    }
    // One UTF-16 unit takes at most three UTF-8 bytes, and a surrogate pair takes four for its two
    // units, so 16 units fit in 48 bytes.
    std::array<char, 3 * shortText> utf8;
    QStringEncoder encoder(QStringEncoder::Utf8);
    const char* end = encoder.appendToBuffer(utf8.data(), text);
    send(std::span(reinterpret_cast<const std::uint8_t*>(utf8.data()), std::size_t(end - utf8.data())));
}

// Tries the functional key first, then Alt as Meta, then Control, then the plain text. A
// functional key the encoder has no bytes for falls through to the later steps.
bool TerminalView::sendLegacyKey(const RawKeyInput& input)
{
    const auto type = input.autoRepeat ? KittyKeyboardEventType::repeatPress : KittyKeyboardEventType::press;
    if (auto key = kittyFunctionalKey(input)) {
        auto modifiers = kittyModifiers(input, optionAsMetaKey);
        // Qt reports Shift+Tab as a key of its own, so Shift is put in even if the event's
        // modifiers lack it.
        if (input.key == Qt::Key_Backtab)
            modifiers.insert(Mod::shift);
        // Masking leaves Super and Caps Lock out of the decision. Page Up alone scrolls the view
        // unless application cursor mode is on, Shift+Page Up scrolls in either mode, and
        // Ctrl+Page Up goes to the encoder.
        const bool plain = modifiers.intersection(Mod::shift | Mod::alt | Mod::ctrl).isEmpty();
        // Shift with a page key pages through the history as on the Linux console.
        const bool shiftOnly = modifiers.intersection(Mod::shift | Mod::alt | Mod::ctrl) == Mod::shift;
        if ((*key == K::pageUp || *key == K::pageDown) && ((plain && !terminal_->applicationCursor) || shiftOnly)) {
            *key == K::pageUp ? pageUp() : pageDown();
            return true;
        }
        if (sendKittyEvent(KittyKeyEvent(KittyKey::functional(*key), modifiers, type, kittyTextForFunctionalKey(*key, input),
                std::nullopt, std::nullopt, isComposing())))
            return true;
    }
    if (input.alt() && optionAsMetaKey) {
        // The literals are split because a hex escape takes as many hex digits as follow, and b
        // and f are hex digits. Other keys send ESC before their character, so Alt+X gives ESC x;
        // a key without a character sends nothing.
        if (input.key == Qt::Key_Left)
            send("\x1b"
                 "b");
        else if (input.key == Qt::Key_Right)
            send("\x1b"
                 "f");
        else if (QString chars = characterOfKey(input); !chars.isEmpty())
            send("\x1b" + chars.toStdString());
        return true;
    }
    if (input.control()) {
        // The 5 is the xterm modifier parameter, 1 plus 4 for Control. A character without a
        // control byte goes out as its printable text, if it has one.
        if (input.key == Qt::Key_Left)
            send("\x1b[1;5D");
        else if (input.key == Qt::Key_Right)
            send("\x1b[1;5C");
        else if (auto bytes = applyControlToEventCharacters(controlCharacters(input)); !bytes.empty())
            send(bytes);
        else if (isPlainPrintableText(input.text))
            sendText(input.text);
        return true;
    }
    if (!input.text.isEmpty())
        sendText(input.text);
    return true;
}

// Makes up to three attempts: the functional key, then the character key under Control or Meta,
// then the text itself. Each of the first two gives way to the next when the encoder returns no
// bytes.
void TerminalView::sendKittyKey(const RawKeyInput& input)
{
    const auto flags = terminal_->keyboardEnhancementFlags();
    // A held key counts as a repeat only if the program asked for event types; otherwise it looks
    // like another press. Keys sent with their text need reportAllKeys as well.
    const bool repeat = input.autoRepeat && flags.contains(Flag::reportEvents);
    const auto type = repeat ? KittyKeyboardEventType::repeatPress : KittyKeyboardEventType::press;
    const auto textType = repeat && flags.contains(Flag::reportAllKeys) ? KittyKeyboardEventType::repeatPress
                                                                        : KittyKeyboardEventType::press;
    if (kittyFunctionalKey(input)) {
        if (auto event = kittyKeyEvent(input, type, std::nullopt, optionAsMetaKey, isComposing()); event) {
            // The event was built without text; only the keypad's digits and operators gain some
            // here.
            event->text = kittyTextForFunctionalKey(event->key.functionalKey, input);
            if (sendKittyEvent(*event))
                return;
        }
    }
    if (input.control() || (optionAsMetaKey && input.alt())) {
        if (auto event = kittyTextEvent(input, type, std::nullopt, optionAsMetaKey, isComposing()); event && sendKittyEvent(*event))
            return;
    }
    const QString& text = input.text;
    if (text.isEmpty())
        return;
    // A printable character made with AltGr, or with Alt when Alt is not Meta, is the character.
    const bool composedByLayout = input.modifiers.testFlag(Qt::GroupSwitchModifier) || (input.alt() && !optionAsMetaKey);
    if (composedByLayout && !input.control() && !input.super() && isPlainPrintableText(text)) {
        sendText(text);
        return;
    }
    // Counting code points rather than UTF-16 units lets a character stored as a surrogate pair
    // still count as one key. Longer text belongs to no single key and goes out as committed text.
    if (text.toUcs4().size() == 1) {
        if (auto event = kittyTextEvent(input, textType, text.toStdString(), optionAsMetaKey, isComposing())) {
            sendKittyEvent(*event);
            return;
        }
    }
    sendKittyEvent(kittyTextEventFromText(text.toStdString(), isComposing()));
}

void TerminalView::sendKeyRelease(const RawKeyInput& input)
{
    const auto flags = terminal_->keyboardEnhancementFlags();
    if (!flags.contains(Flag::reportEvents) || !acceptsUserInput())
        return;
    const bool allKeys = flags.contains(Flag::reportAllKeys);
    // Without reportAllKeys the release of a plain letter is not reported, but that of Ctrl+A or
    // an arrow key is. Enter, Tab and Backspace are then held back below.
    const bool wanted = allKeys || input.control() || (optionAsMetaKey && input.alt()) || kittyFunctionalKey(input);
    if (!wanted)
        return;
    auto event = kittyKeyEvent(input, KittyKeyboardEventType::release, std::nullopt, optionAsMetaKey, isComposing());
    if (event && (allKeys || !isReleaseFilteredKey(event->key)))
        sendKittyEvent(*event);
}

// Requires an input for which kittyModifierKey has a value, as both callers check first. It
// updates the link display and then, separately, reports the key to the program, so links react
// even when no key report is due.
void TerminalView::sendModifierKey(const RawKeyInput& input, bool pressed)
{
    if (modifierFor(*kittyModifierKey(input)) == KittyKeyboardModifier::ctrl && linkModifier == Qt::ControlModifier) {
        // Holding the link modifier shows the link under the pointer and its target.
        const QPoint pointer = mapFromGlobal(QCursor::pos());
        commandActive_ = pressed;
        if (!pressed)
            removePreviewUrl();
        // In this mode the modifier affects links across the whole screen, not just the one under
        // the pointer, so everything is redrawn.
        if (linkHighlightMode_ == LinkHighlightMode::alwaysWithModifier) {
            terminal_->updateFullScreen();
            update();
        }
        if (rect().contains(pointer)) {
            const Position at = calculateMouseHit(pointer).grid;
            if (pressed)
                previewLinkAt(at);
            // The new state is passed along because the keyboard state Qt holds need not include
            // the key being handled yet.
            updateHoverLink(at, pressed);
        }
    }
    const auto flags = terminal_->keyboardEnhancementFlags();
    if (!flags.contains(Flag::reportAllKeys) || isComposing() || !acceptsUserInput())
        return;
    if (!pressed && !flags.contains(Flag::reportEvents))
        return;
    const KittyFunctionalKey key = *kittyModifierKey(input);
    // The event's modifiers may describe the moment before this key changed, so the key's own bit
    // is set on press and cleared on release. Alt is included whatever optionAsMetaKey says.
    auto modifiers = kittyModifiers(input, true);
    if (pressed)
        modifiers.insert(modifierFor(key));
    else
        modifiers.remove(modifierFor(key));
    sendKittyEvent(KittyKeyEvent(KittyKey::functional(key), modifiers,
        pressed ? KittyKeyboardEventType::press : KittyKeyboardEventType::release, std::nullopt, std::nullopt,
        std::nullopt, false));
}

// Input leaving the view.

void TerminalView::send(std::span<const std::uint8_t> data)
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "TerminalView::send", "must be called on the GUI thread");
    // Data is dropped silently here, and callers are not told. Empty data still passes through the
    // steps below, scrolling included, and stops short of the delegate.
    if (!acceptsUserInput())
        return;
    recordUserInput();
    ensureCaretIsVisible();
    getTerminal().registerUserInput(data);
    // An empty sequence changes nothing for a peer, so it is not handed on.
    if (auto* delegate = terminalDelegate(); delegate && !data.empty())
        delegate->send(*this, data);
}

void TerminalView::ensureCaretIsVisible()
{
    Terminal& terminal = getTerminal();
    if (terminal.synchronizedOutputActive)
        return;
    Buffer& buffer = terminal.displayBuffer();
    // y counts from yBase, and yDisp is the first row shown. With 24 rows, yBase 100 and y 5 the
    // cursor is on row 105: a view from 100 shows it, while a view from 40 ends at row 63 and is
    // scrolled to 100.
    const std::int64_t cursorRow = buffer.y() + buffer.yBase();
    if (cursorRow < buffer.yDisp() || cursorRow > buffer.yDisp() + terminal.rows - 1)
        scrollTo(buffer.yBase());
}

std::vector<std::uint8_t> TerminalView::applyControlToEventCharacters(std::string_view characters)
{
    // Takes exactly one ASCII byte. Empty input, longer input and the multi-byte UTF-8 of other
    // characters give an empty result, which sendLegacyKey reads as having no control byte.
    if (characters.size() != 1 || static_cast<unsigned char>(characters[0]) >= 0x80)
        return {};
    // The encoder's table, so Control does the same with and without the keyboard protocol.
    if (auto byte = KittyKeyboardEncoder::legacyControlMapping(char32_t(characters[0])))
        return {*byte};
    return {};
}

// Application cursor mode changes the introducer from ESC [ to ESC O, here and for the other
// arrows.
void TerminalView::sendKeyUp()
{
    send(std::string(getTerminal().applicationCursor ? "\x1bOA" : "\x1b[A"));
}

void TerminalView::sendKeyDown()
{
    send(std::string(getTerminal().applicationCursor ? "\x1bOB" : "\x1b[B"));
}

void TerminalView::sendKeyLeft()
{
    sendHorizontalKey(true);
}

void TerminalView::sendKeyRight()
{
    sendHorizontalKey(false);
}

void TerminalView::sendHorizontalKey(bool left)
{
    Terminal& terminal = getTerminal();
    Buffer& buffer = terminal.displayBuffer();
    // The direction is that of the cursor's own row, so the swap can differ from one row to the
    // next.
    const auto direction = TerminalBidi::resolvedBaseDirection(buffer.yBase() + buffer.y(), buffer, terminal.cols,
        terminal, fontSet_.identity, bidiHostPolicy_);
    const bool swap = terminal.bidiArrowKeySwap && direction == BidiDirection::rightToLeft;
    // Unequal flags mean left: with the swap on, the left key gives true != true, which is false,
    // and sends the right arrow.
    const bool sendLeft = left != swap;
    const bool app = terminal.applicationCursor;
    send(std::string(sendLeft ? (app ? "\x1bOD" : "\x1b[D") : (app ? "\x1bOC" : "\x1b[C")));
}

} // namespace tervex
