/*
 * Fills a 128-slot table, indexed by a CSI sequence's final byte, with plain function pointers
 * that run the matching Terminal operation. Most finals go straight to one member function through
 * a small adapter; five first look at the collected bytes, because those select between different
 * commands. Every handler entered here answers true, so a sequence that reaches one does not go on
 * to the unknown-sequence fallback, while a slot left null leads there.
 */
#include <Tervex/Terminal/ControlSequenceCommands.h>

#include <Tervex/Terminal/Terminal.h>
#include <Tervex/Terminal/TerminalCommandSupport.h>

namespace tervex {

namespace {

using Params = std::span<const std::int32_t>;
using Bytes = std::span<const std::uint8_t>;

// The member function is a template argument, not a runtime value, so each instantiation is an
// ordinary function whose address fits CsiCommand. The collected bytes are handed on unexamined,
// so telling variants apart is left to the command.
template <void (Terminal::*command)(Params, Bytes)>
bool call(Terminal& t, Params pars, Bytes collect)
{
    (t.*command)(pars, collect);
    return true;
}

bool finalS(Terminal& t, Params pars, Bytes collect)
{
    if (commands::collected(collect, " "))
        t.cmdSelectPresentationDirection(pars, collect);
    else
        t.cmdScrollUp(pars, collect);
    return true;
}

bool finalK(Terminal& t, Params pars, Bytes collect)
{
    if (commands::collected(collect, " "))
        t.cmdSelectCharacterPath(pars, collect);
    // Reached without a space as well: nothing has run then, yet the sequence counts as handled.
    return true;
}

bool finalQ(Terminal& t, Params pars, Bytes collect)
{
    if (commands::collected(collect, ">"))
        t.cmdXTVERSION(pars, collect);
    else
        t.cmdSetCursorStyle(pars, collect);
    return true;
}

bool finalR(Terminal& t, Params pars, Bytes collect)
{
    if (commands::collected(collect, "?"))
        t.cmdRestorePrivateModes(pars);
    else
        t.cmdSetScrollRegion(pars, collect);
    return true;
}

// With nothing collected this final has two meanings, and t.marginMode picks: margins are set
// while it is on, the cursor is saved while it is off. Collected bytes other than the two tested
// run nothing.
bool finalLowerS(Terminal& t, Params pars, Bytes collect)
{
    if (commands::collected(collect, ">"))
        t.cmdSetShiftEscape(pars);
    else if (commands::collected(collect, "?"))
        t.cmdSavePrivateModes(pars);
    else if (collect.empty() && t.marginMode)
        t.cmdSetMargins(pars, collect);
    else if (collect.empty())
        t.cmdSaveCursor(pars, collect);
    return true;
}

} // namespace

void addControlSequenceCommands(std::array<CsiCommand, 128>& t)
{
    t['@'] = call<&Terminal::cmdInsertChars>;
    t['A'] = call<&Terminal::cmdCursorUp>;
    t['B'] = call<&Terminal::cmdCursorDown>;
    t['C'] = call<&Terminal::cmdCursorForward>;
    t['D'] = call<&Terminal::cmdCursorBackward>;
    t['E'] = call<&Terminal::cmdCursorNextLine>;
    t['F'] = call<&Terminal::cmdCursorPrecedingLine>;
    t['G'] = call<&Terminal::cmdCursorCharAbsolute>;
    // dispatchCsi calls this command directly when nothing was collected, as it does for 'G' and
    // 'd', so these entries must name the same commands as that shortcut.
    t['H'] = call<&Terminal::cmdCursorPosition>;
    t['I'] = call<&Terminal::cmdCursorForwardTab>;
    t['J'] = call<&Terminal::cmdEraseInDisplay>;
    t['K'] = call<&Terminal::cmdEraseInLine>;
    t['L'] = call<&Terminal::cmdInsertLines>;
    t['M'] = call<&Terminal::cmdDeleteLines>;
    t['P'] = call<&Terminal::cmdDeleteChars>;
    t['S'] = finalS;
    t['T'] = call<&Terminal::csiT>;
    t['X'] = call<&Terminal::cmdEraseChars>;
    t['Z'] = call<&Terminal::cmdCursorBackwardTab>;
    t['`'] = call<&Terminal::cmdCharPosAbsolute>;
    t['a'] = call<&Terminal::cmdHPositionRelative>;
    t['b'] = call<&Terminal::cmdRepeatPrecedingCharacter>;
    t['c'] = call<&Terminal::cmdSendDeviceAttributes>;
    t['d'] = call<&Terminal::cmdLinePosAbsolute>;
    t['e'] = call<&Terminal::cmdVPositionRelative>;
    t['f'] = call<&Terminal::cmdHVPosition>;
    t['g'] = call<&Terminal::cmdTabClear>;
    t['h'] = call<&Terminal::cmdSetMode>;
    t['k'] = finalK;
    t['l'] = call<&Terminal::cmdResetMode>;
    t['m'] = call<&Terminal::cmdCsiM>;
    t['n'] = call<&Terminal::cmdDeviceStatus>;
    t['p'] = call<&Terminal::csiPHandler>;
    t['q'] = finalQ;
    t['r'] = finalR;
    t['s'] = finalLowerS;
    t['t'] = call<&Terminal::csit>;
    t['v'] = call<&Terminal::csiCopyRectangularArea>;
    t['x'] = call<&Terminal::csiX>;
    t['y'] = call<&Terminal::cmdDECRQCRA>;
    t['z'] = call<&Terminal::csiZ>;
    t['{'] = call<&Terminal::csiOpenBrace>;
    t['}'] = call<&Terminal::csiCloseBrace>;
    t['~'] = call<&Terminal::cmdDeleteColumns>;
}

} // namespace tervex
