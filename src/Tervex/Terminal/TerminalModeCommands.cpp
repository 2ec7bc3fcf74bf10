/*
 * Switches terminal behaviour on and off for control sequences, restores defaults on a soft reset,
 * and answers queries about which modes are on. Parameters of set and reset sequences go through
 * setMode and resetMode, which write plain flags directly and use setters or helpers where the
 * buffers, the scroll area or the delegate must follow. The status functions read the same state
 * back. Changes to the bidi presentation state pass through setCurrentBidiState, which updates
 * both buffers and may rewrite the paragraph at the cursor.
 */
#include <Tervex/Terminal/Terminal.h>

#include <Tervex/Terminal/SgrInterpreter.h>
#include <Tervex/Terminal/TerminalCommandSupport.h>

namespace tervex {

namespace {

// Turns a property's enumerator value into its own bit of a mask: value 0 gives 1, value 2 gives
// 4. The enumerators must stay distinct for this.
constexpr Terminal::BidiStateProperties bit(Terminal::BidiStateProperty property)
{
    return Terminal::BidiStateProperties(1u << unsigned(property));
}

} // namespace

// SGR.

void Terminal::cmdCsiM(Params pars, Bytes collect)
{
    // Any collected byte makes this something other than a rendition change, so CSI ? 4 m is
    // ignored while CSI 4 m is applied.
    if (collect.empty())
        applyGraphicRendition(pars, parser.parsTxt());
}

void Terminal::applyGraphicRendition(Params pars, Bytes separators)
{
    applySgr(curAttr, pars, separators);
}

// SM / RM, DECSET / DECRST.

void Terminal::cmdSetMode(Params pars, Bytes collect)
{
    // Modes take effect from left to right, and earlier ones can matter to later ones: CSI ? 40 ;
    // 3 h first allows the column switch and then makes it.
    for (auto mode : pars)
        setMode(mode, collect);
}

void Terminal::cmdResetMode(Params pars, Bytes collect)
{
    for (auto mode : pars)
        resetMode(mode, collect);
}

namespace {

// Shared by modes 47, 1047 and 1049. The delegate is told last, after the new buffer is active and
// the scroll area and cursor have been brought in line with it.
void enterAlternateScreen(Terminal& t)
{
    t.activateAltBuffer(std::nullopt);
    t.refresh(0, t.rows - 1);
    t.syncScrollArea();
    t.showCursor();
    if (auto* d = t.delegate())
        d->bufferActivated(t);
}

// Mode 47 passes false for both flags, 1047 sets only clear, and 1049 sets both. The cursor is
// restored only once the normal buffer is active, and before the refresh and the delegate call.
void leaveAlternateScreen(Terminal& t, bool clear, bool restoreCursor)
{
    t.activateNormalBuffer(clear);
    if (restoreCursor)
        t.cmdRestoreCursor({}, {});
    t.refresh(0, t.rows - 1);
    t.syncScrollArea();
    t.showCursor();
    if (auto* d = t.delegate())
        d->bufferActivated(t);
}

} // namespace

// The same number means different things with and without the question mark: CSI 4 h turns on
// insert mode, CSI ? 4 h smooth scrolling. With other collected bytes the mode is logged and
// nothing changes.
void Terminal::setMode(std::int64_t mode, Bytes collect)
{
    if (collect.empty()) {
        switch (mode) {
        case 2: break;
        case 4: setInsertMode(true); break;
        case 8:
            updateCurrentBidiState(BidiStateProperty::supportMode, [](auto& s) { s.supportMode = BidiSupportMode::implicit; });
            break;
        case 20: lineFeedMode = true; break;
        default: log("Unhandled verbatim setMode with " + std::to_string(mode) + " and []"); break;
        }
        return;
    }
    if (!commands::collected(collect, "?")) {
        log("Unhandled setMode (SM) with " + std::to_string(mode) + " and " + commands::decimalList(collect));
        return;
    }
    switch (mode) {
    case 1: applicationCursor = true; break;
    case 2:
        for (std::uint8_t slot = 0; slot < 4; ++slot)
            setgCharset(slot, CharSets::defaultCharset);
        break;
    case 3:
        if (allow80To132) {
            switchColumns(132);
            resetToInitialState();
            // The reset disallows the switch; it stays allowed so that the way back works.
            allow80To132 = true;
            if (auto* d = delegate())
                d->sizeChanged(*this);
        }
        break;
    case 4: smoothScroll = true; break;
    case 5: setReverseColors(true); break;
    case 6: originMode = true; break;
    case 7: setWraparound(true); break;
    case 9: setMouseMode(MouseMode::x10); break;
    case 12: cursorBlink = true; break;
    case 25: showCursor(); break;
    case 40: allow80To132 = true; break;
    case 45:
        // Reverse wraparound is refused while wraparound is off, so mode 7 has to be on before
        // mode 45 is set. Switching it off in resetMode has no such condition.
        if (wraparound)
            reverseWraparound = true;
        break;
    case 47:
    case 1047: enterAlternateScreen(*this); break;
    case 63: break;
    case 66:
        applicationKeypad = true;
        syncScrollArea();
        break;
    case 69: setMarginMode(true); break;
    case 95: break;
    case 1000: setMouseMode(MouseMode::vt200); break;
    case 1002: setMouseMode(MouseMode::buttonEventTracking); break;
    case 1003: setMouseMode(MouseMode::anyEvent); break;
    case 1004:
        sendFocus = true;
        // A report goes out as soon as the mode is set, so the program need not wait for the next
        // focus change to hear from the terminal.
        sendFocusReport();
        break;
    case 1005: setMouseProtocol(MouseProtocolEncoding::utf8); break;
    case 1006: setMouseProtocol(MouseProtocolEncoding::sgr); break;
    case 1007: alternateScrollMode = true; break;
    case 1015: setMouseProtocol(MouseProtocolEncoding::urxvt); break;
    case 1016: setMouseProtocol(MouseProtocolEncoding::sgrPixel); break;
    case 1034: break;
    case 1048: cmdSaveCursor({}, {}); break;
    case 1049:
        cmdSaveCursor({}, {});
        enterAlternateScreen(*this);
        break;
    case 1243: bidiArrowKeySwap = true; break;
    case 2004: bracketedPasteMode = true; break;
    case 2026: beginSynchronizedOutput(); break;
    case 2500: updateCurrentBidiState(BidiStateProperty::boxMirroring, [](auto& s) { s.boxMirroring = true; }); break;
    case 2501: updateCurrentBidiState(BidiStateProperty::autodetectDirection, [](auto& s) { s.autodetectDirection = true; }); break;
    default: log("Unhandled DEC Private Mode Set (DECSET) with " + std::to_string(mode)); break;
    }
}

void Terminal::resetMode(std::int64_t mode, Bytes collect)
{
    if (collect.empty()) {
        switch (mode) {
        case 4: setInsertMode(false); break;
        case 8:
            updateCurrentBidiState(BidiStateProperty::supportMode, [](auto& s) { s.supportMode = BidiSupportMode::explicit_; });
            break;
        case 20: lineFeedMode = false; break;
        default: break;
        }
        return;
    }
    if (!commands::collected(collect, "?"))
        return;
    switch (mode) {
    case 1: applicationCursor = false; break;
    case 3:
        if (allow80To132) {
            switchColumns(80);
            if (auto* d = delegate())
                d->sizeChanged(*this);
            resetToInitialState();
            allow80To132 = true;
        }
        break;
    case 4: smoothScroll = false; break;
    case 5: setReverseColors(false); break;
    case 6: originMode = false; break;
    case 7: setWraparound(false); break;
    // Resetting any of these turns mouse reporting off, whichever one is on: after 1003 was set,
    // resetting 1000 stops it as well.
    case 9:
    case 1000:
    case 1002:
    case 1003: setMouseMode(MouseMode::off); break;
    case 12: cursorBlink = false; break;
    case 25: hideCursor(); break;
    case 40: allow80To132 = false; break;
    case 41: break;
    case 45: reverseWraparound = false; break;
    case 47: leaveAlternateScreen(*this, false, false); break;
    case 66:
        applicationKeypad = false;
        syncScrollArea();
        break;
    case 69: setMarginMode(false); break;
    case 95: break;
    case 1004: sendFocus = false; break;
    case 1005:
    case 1006:
    case 1015:
    case 1016: setMouseProtocol(MouseProtocolEncoding::x10); break;
    case 1007: alternateScrollMode = false; break;
    case 1034: break;
    case 1047: leaveAlternateScreen(*this, true, false); break;
    case 1048: cmdRestoreCursor({}, {}); break;
    case 1049: leaveAlternateScreen(*this, true, true); break;
    case 1243: bidiArrowKeySwap = false; break;
    case 2004: bracketedPasteMode = false; break;
    case 2026: endSynchronizedOutput(); break;
    case 2500: updateCurrentBidiState(BidiStateProperty::boxMirroring, [](auto& s) { s.boxMirroring = false; }); break;
    case 2501: updateCurrentBidiState(BidiStateProperty::autodetectDirection, [](auto& s) { s.autodetectDirection = false; }); break;
    default: log("Unhandled DEC Private Mode Reset (DECRST) with " + std::to_string(mode)); break;
    }
}

// Remembers just the three bidi modes; other numbers are skipped. A second save of the same mode
// overwrites the first, and cmdSoftReset discards them.
void Terminal::cmdSavePrivateModes(Params pars)
{
    for (auto mode : pars) {
        switch (mode) {
        case 1243: savedBidiPrivateModes[1243] = bidiArrowKeySwap; break;
        case 2500: savedBidiPrivateModes[2500] = currentBidiState.boxMirroring; break;
        case 2501: savedBidiPrivateModes[2501] = currentBidiState.autodetectDirection; break;
        default: break;
        }
    }
}

void Terminal::cmdRestorePrivateModes(Params pars)
{
    // Changes are gathered in a copy and applied in one go, so restoring 2500 and 2501 together
    // updates the screen once instead of twice.
    BidiPresentationState state = currentBidiState;
    BidiStateProperties changed = 0;
    for (auto mode : pars) {
        auto saved = savedBidiPrivateModes.find(mode);
        if (saved == savedBidiPrivateModes.end())
            continue;
        if (mode == 1243) {
            bidiArrowKeySwap = saved->second;
        } else if (mode == 2500) {
            state.boxMirroring = saved->second;
            changed |= bit(BidiStateProperty::boxMirroring);
        } else if (mode == 2501) {
            state.autodetectDirection = saved->second;
            changed |= bit(BidiStateProperty::autodetectDirection);
        }
    }
    if (changed)
        setCurrentBidiState(state, changed);
}

// DECSTR, DECSCL, DECRQM.

void Terminal::csiPHandler(Params pars, Bytes collect)
{
    if (commands::collected(collect, "!"))
        cmdSoftReset();
    else if (commands::collected(collect, "\""))
        cmdSetConformanceLevel(pars, collect);
    else if (commands::collected(collect, "?$"))
        cmdDecRqm(pars, true);
    else if (commands::collected(collect, "$"))
        cmdDecRqm(pars, false);
    else {
        std::string bytes;
        // The byte values are run together without a separator, so the bytes ! and $ appear in the
        // log as 3336.
        for (auto b : collect)
            bytes += std::to_string(b);
        log("Unhandled CSI " + bytes + " with pars=" + commands::decimalList(pars));
    }
}

namespace {

// Reply values for a mode that can be changed: 1 for set, 2 for reset. The status functions also
// return 0 for an unknown mode and 4 for one that is permanently off.
int flag(bool on) { return on ? 1 : 2; }

int decPrivateModeStatus(const Terminal& t, std::int64_t mode)
{
    switch (mode) {
    case 1: return flag(t.applicationCursor);
    case 2: return 1;
    case 3: return flag(t.buffer->cols() == 132);
    case 4: return flag(t.smoothScroll);
    case 5: return flag(t.reverseColors);
    case 6: return flag(t.originMode);
    case 7: return flag(t.wraparound);
    case 8: return 1;
    case 9: return flag(t.mouseMode() == MouseMode::x10);
    case 10: return 4;
    case 12: return flag(t.cursorBlink);
    case 13:
    case 14: return 2;
    case 18:
    case 19: return 1;
    case 25: return flag(!t.cursorHidden);
    case 30: return 2;
    case 40: return flag(t.allow80To132);
    case 41: return 2;
    case 42:
    case 44: return 4;
    case 45: return flag(t.reverseWraparound);
    case 46: return 4;
    case 47: return flag(t.isCurrentBufferAlternate());
    case 66: return flag(t.applicationKeypad);
    case 67: return 4;
    case 69: return flag(t.marginMode);
    case 80: return 4;
    case 95: return 1;
    case 1000: return flag(t.mouseMode() == MouseMode::vt200);
    case 1001: return 2;
    case 1002: return flag(t.mouseMode() == MouseMode::buttonEventTracking);
    case 1003: return flag(t.mouseMode() == MouseMode::anyEvent);
    case 1004: return flag(t.sendFocus);
    case 1005: return flag(t.mouseProtocol() == MouseProtocolEncoding::utf8);
    case 1006: return flag(t.mouseProtocol() == MouseProtocolEncoding::sgr);
    case 1007: return flag(t.alternateScrollMode);
    case 1015: return flag(t.mouseProtocol() == MouseProtocolEncoding::urxvt);
    case 1016: return flag(t.mouseProtocol() == MouseProtocolEncoding::sgrPixel);
    case 1034: return 4;
    case 1243: return flag(t.bidiArrowKeySwap);
    case 2004: return flag(t.bracketedPasteMode);
    case 2026: return flag(t.synchronizedOutputActive);
    case 2500: return flag(t.currentBidiState.boxMirroring);
    case 2501: return flag(t.currentBidiState.autodetectDirection);
    default: return 0;
    }
}

int ansiModeStatus(const Terminal& t, std::int64_t mode)
{
    switch (mode) {
    case 1: return 4;
    case 2:
    case 3: return 2;
    case 4: return flag(t.insertMode);
    case 5:
    case 7: return 4;
    case 8: return flag(t.currentBidiState.supportMode == BidiSupportMode::implicit);
    case 10:
    case 11: return 4;
    case 12: return 1;
    case 20: return flag(t.lineFeedMode);
    default: return mode >= 13 && mode <= 19 ? 4 : 0;
    }
}

} // namespace

// Only the first parameter is answered. With the cursor visible, CSI ? 25 $ p is answered with
// ?25;1$y after the introducer; the ANSI form leaves out the question mark.
void Terminal::cmdDecRqm(Params pars, bool decMode)
{
    if (pars.empty()) {
        sendResponse(cc.CSI(), ";0$y");
        return;
    }
    std::int64_t mode = pars[0];
    int status = decMode ? decPrivateModeStatus(*this, mode) : ansiModeStatus(*this, mode);
    sendResponse(cc.CSI(), std::string(decMode ? "?" : "") + std::to_string(mode) + ";" + std::to_string(status) + "$y");
}

// Level 61 forces 7-bit replies and ignores a second parameter. For other levels 62;0 or 62;2
// turns send8bit on and 62;1 turns it off; with one parameter it stays as it was.
void Terminal::cmdSetConformanceLevel(Params pars, Bytes)
{
    if (pars.empty())
        return;
    switch (pars[0]) {
    case 61:
        conformance = TerminalConformance::vt100;
        cc.send8bit = false;
        break;
    case 62: conformance = TerminalConformance::vt200; break;
    case 63: conformance = TerminalConformance::vt300; break;
    case 64: conformance = TerminalConformance::vt400; break;
    default: conformance = TerminalConformance::vt500; break;
    }
    if (pars.size() >= 2 && conformance != TerminalConformance::vt100)
        cc.send8bit = pars[1] == 0 || pars[1] == 2;
}

// Leaves the choice of buffer alone: whichever is active stays active, and the margins are set on
// that one. Values with a counterpart in options go back to the option, not to a fixed default.
void Terminal::cmdSoftReset()
{
    setCurrentBidiState(options.initialBidiState);
    bidiArrowKeySwap = options.initialBidiArrowKeySwap;
    savedBidiPrivateModes.clear();
    // Only the flag changes here; the delegate hears of the visible cursor at the end, when the
    // other state has been reset.
    cursorHidden = false;
    // Through the setter: the print path reads the buffers' copies of the flag.
    setInsertMode(false);
    originMode = false;
    reverseWraparound = false;
    setWraparound(true);
    applicationKeypad = false;
    syncScrollArea();
    applicationCursor = false;
    buffer->setScrollTop(0);
    buffer->setScrollBottom(rows - 1);
    curAttr = CharData::defaultAttr;
    buffer->softReset();
    resetSemanticPromptState(true);
    setActiveCharset(nullptr);
    setgLevel(0);
    conformance = TerminalConformance::vt500;
    activeHyperlink.reset();
    lineFeedMode = options.convertEol;
    resetAllColors();
    if (auto* d = delegate())
        d->showCursor(*this);
}

// Bidirectional text.

void Terminal::setCurrentBidiState(BidiPresentationState state, BidiStateProperties applying)
{
    // The state goes to both buffers, so it holds across a screen switch, but only the active
    // buffer's paragraph at the cursor can be rewritten, and there only in the properties named by
    // applying.
    currentBidiState = state;
    normalBuffer->defaultBidiState = state;
    altBuffer->defaultBidiState = state;
    applyCurrentBidiStateAtParagraphStart(applying);
    updateFullScreen();
}

// The change runs on a copy, so setCurrentBidiState gets one complete new state. The property must
// name the field that the callback edits, since only that field is carried into the paragraph at
// the cursor.
void Terminal::updateCurrentBidiState(BidiStateProperty property, const std::function<void(BidiPresentationState&)>& change)
{
    BidiPresentationState state = currentBidiState;
    change(state);
    setCurrentBidiState(state, bit(property));
}

// Gives the paragraph at the cursor the chosen properties of the current state, but only when the
// cursor is on its very first cell; anywhere further in, the paragraph keeps the state it has.
void Terminal::applyCurrentBidiStateAtParagraphStart(BidiStateProperties properties)
{
    auto& b = *buffer;
    auto& lines = b.lines();
    std::int64_t r = b.yBase() + b.y();
    if (b.x() != 0 || r < 0 || r >= lines.count())
        return;
    // A wrapped row continues the paragraph above, so it is not a start. Row 0 has nothing above
    // it and counts as a start even when marked wrapped.
    if (r > 0 && lines[r].isWrapped())
        return;
    // Finds the paragraph's last row: from r = 10 with rows 11 and 12 wrapped and 13 not, end
    // becomes 12, and rows 10 to 12 get the same state.
    std::int64_t end = r;
    while (end + 1 < lines.count() && lines[end + 1].isWrapped())
        ++end;
    BidiPresentationState state = lines[r].bidiState();
    if (properties & bit(BidiStateProperty::supportMode))
        state.supportMode = currentBidiState.supportMode;
    if (properties & bit(BidiStateProperty::autodetectDirection))
        state.autodetectDirection = currentBidiState.autodetectDirection;
    if (properties & bit(BidiStateProperty::fallbackDirection))
        state.fallbackDirection = currentBidiState.fallbackDirection;
    if (properties & bit(BidiStateProperty::boxMirroring))
        state.boxMirroring = currentBidiState.boxMirroring;
    for (std::int64_t row = r; row <= end; ++row)
        lines[row].setBidiState(state);
}

// Parameter 0 means the configured initial direction, not a fixed one, and an unsupported value
// leaves everything as it was.
void Terminal::cmdSelectCharacterPath(Params pars, Bytes)
{
    BidiDirection direction;
    switch (commands::first(pars)) {
    case 0: direction = options.initialBidiState.fallbackDirection; break;
    case 1: direction = BidiDirection::leftToRight; break;
    case 2: direction = BidiDirection::rightToLeft; break;
    default: return;
    }
    updateCurrentBidiState(BidiStateProperty::fallbackDirection, [&](auto& s) { s.fallbackDirection = direction; });
}

// Accepts only 0 and 3. Unlike in the character path, 0 here is left to right whatever the options
// say.
void Terminal::cmdSelectPresentationDirection(Params pars, Bytes)
{
    BidiDirection direction;
    switch (commands::first(pars)) {
    case 0: direction = BidiDirection::leftToRight; break;
    case 3: direction = BidiDirection::rightToLeft; break;
    default: return;
    }
    updateCurrentBidiState(BidiStateProperty::fallbackDirection, [&](auto& s) { s.fallbackDirection = direction; });
}

} // namespace tervex
