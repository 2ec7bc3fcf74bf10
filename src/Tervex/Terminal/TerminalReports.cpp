/*
 * Answers a program's questions about the terminal and carries out its window and title requests.
 * Each handler takes the parsed parameters, some also the collected prefix bytes, chooses a reply
 * or state change by exact values, and sends replies through sendResponse. Window requests go to
 * the delegate first, and where it has no answer to a size question, a reply is built from rows,
 * cols and the cell size. Titles are saved on two stacks, one for the window title and one for the
 * icon title, so that a later request can restore them.
 */
#include <Tervex/Terminal/Terminal.h>

#include <Tervex/Input/MouseReport.h>
#include <Tervex/Support/TervexBuildInfo.h>
#include <Tervex/Terminal/TerminalCommandSupport.h>
#include <Tervex/Terminal/WindowManipulationCommand.h>

namespace tervex {

// Device and status reports.

void Terminal::cmdDeviceStatus(Params pars, Bytes collect)
{
    auto& b = *buffer;
    std::int64_t ps = commands::first(pars);
    // In origin mode rows are counted from the top of the scroll region. With scrollTop 4 and y 9
    // the reported row is 9 + 1 - 4 = 6, and without origin mode it is 10.
    std::int64_t rowOffset = originMode ? b.scrollTop() : 0;
    if (collect.empty()) {
        if (ps == 5) {
            sendResponse(cc.CSI(), "0n");
        } else if (ps == 6) {
            // Replies count from 1 while the buffer counts from 0. The lower bound keeps a cursor
            // that stands above or left of the origin from being reported as 0 or less.
            std::int64_t row = std::max<std::int64_t>(1, b.y() + 1 - rowOffset);
            std::int64_t col = std::max<std::int64_t>(1, b.x() + 1 - (originMode ? b.marginLeft() : 0));
            sendResponse(cc.CSI(), std::to_string(row) + ";" + std::to_string(col) + "R");
        }
        return;
    }
    if (!commands::collected(collect, "?"))
        return;
    switch (ps) {
    case 6: {
        std::int64_t row = b.y() + 1 - rowOffset;
        std::int64_t col = std::max<std::int64_t>(1, b.x() + 1 - (usingMargins() ? b.marginLeft() : 0));
        sendResponse(cc.CSI(), "?" + std::to_string(row) + ";" + std::to_string(col) + ";1R");
        break;
    }
    case 15: sendResponse(cc.CSI(), "?10n"); break;
    case 25: sendResponse(cc.CSI(), "?21n"); break;
    case 26: sendResponse(cc.CSI(), "?27;1;0;0n"); break;
    case 55: sendResponse(cc.CSI(), "?53n"); break;
    case 56: sendResponse(cc.CSI(), "?57;1n"); break;
    case 62: sendResponse(cc.CSI(), "0*{"); break;
    // The second parameter is echoed so that the program can match the reply to its request: 63;7
    // is answered with 7!~0000, and a request without one gets 0.
    case 63: sendResponse(cc.DCS(), std::to_string(pars.size() > 1 ? pars[1] : 0) + "!~0000", cc.ST()); break;
    case 75: sendResponse(cc.CSI(), "?70n"); break;
    case 85: sendResponse(cc.CSI(), "?83n"); break;
    default: break;
    }
}

void Terminal::cmdSendDeviceAttributes(Params pars, Bytes collect)
{
    // Only a missing or zero first parameter asks for attributes. Anything above zero is logged
    // and gets no reply.
    if (!pars.empty() && pars[0] > 0) {
        log("SendDeviceAttributes got " + commands::decimalList(pars) + " and " + std::string(collect.begin(), collect.end()));
        return;
    }
    if (commands::collected(collect, ">")) {
        sendResponse(cc.CSI(), ">65;20;1c");
        return;
    }
    if (!collect.empty())
        return;
    // The reply follows the configured terminal name by prefix, so "xterm-256color" takes the
    // xterm branch. A name that matches no prefix gets no reply.
    const std::string& name = options.termName;
    if (name.starts_with("xterm"))
        sendResponse(cc.CSI(), std::string("?65") + (options.enableSixelReported ? ";4" : "") + ";1;2;6;21;22;17;28c");
    else if (name.starts_with("screen") || name.starts_with("rxvt-unicode"))
        sendResponse(cc.CSI(), "?1;2c");
    else if (name.starts_with("linux"))
        sendResponse(cc.CSI(), "?6c");
}

void Terminal::cmdXTVERSION(Params pars, Bytes collect)
{
    // The request must carry exactly one parameter, 0. An empty list is ignored too.
    if (!commands::collected(collect, ">") || pars.size() != 1 || pars[0] != 0)
        return;
    auto identity = xtVersionIdentity(TervexBuildInfo::tag, TervexBuildInfo::branch, TervexBuildInfo::version);
    // Always the 7-bit forms: the identity reply is read before a program knows our controls.
    sendResponse(std::string_view("\x1bP"), ">|" + identity, std::string_view("\x1b\\"));
}

// Joins the parts that are present, each with its own separator: tag "v1.2", branch "main" and
// version "abc" give "Tervex 1.2-main+abc:". With none of them the result is "Tervex:".
std::string Terminal::xtVersionIdentity(const std::optional<std::string>& tag, const std::optional<std::string>& branch,
    const std::optional<std::string>& version)
{
    // Keeps printable ASCII only. The text is sent inside a DCS string, where an escape byte would
    // end the reply early.
    auto printable = [](const std::optional<std::string>& text) -> std::optional<std::string> {
        if (!text)
            return std::nullopt;
        std::string kept;
        for (unsigned char c : *text)
            if (c >= 0x20 && c <= 0x7e)
                kept += char(c);
        // Text with nothing left counts as missing, so no separator is added without a part behind
        // it.
        if (kept.empty())
            return std::nullopt;
        return kept;
    };
    std::string identity = "Tervex";
    if (auto t = printable(tag)) {
        // One leading v is dropped. A tag that is just "v" leaves nothing and adds no space.
        std::string rest = t->starts_with('v') ? t->substr(1) : *t;
        if (!rest.empty())
            identity += " " + rest;
    }
    if (auto b = printable(branch))
        identity += "-" + *b;
    if (auto v = printable(version); v && *v != "unknown")
        identity += "+" + *v;
    identity += ":";
    // Caps the identity at 256 characters and still ends it with the colon: 255 are kept and the
    // colon is put back. Cutting by bytes splits no character, since the parts are ASCII by now.
    if (identity.size() > 256)
        identity = identity.substr(0, 255) + ":";
    return identity;
}

// Mouse reports.

int Terminal::encodeButton(int button, bool release, bool shift, bool meta, bool control) const
{
    return encodeMouseButton(mouseMode(), button, release, shift, meta, control);
}

void Terminal::sendEvent(int buttonFlags, int x, int y, int pixelX, int pixelY)
{
    // Only the CSI lead is added here; the body is built for the mouse protocol in force at the
    // time of the call.
    sendResponse(cc.CSI(), mouseReportBody(mouseProtocol(), buttonFlags, x, y, pixelX, pixelY));
}

void Terminal::cmdSetShiftEscape(Params pars)
{
    // Values other than 0 and 1 leave the flag as it was.
    switch (commands::first(pars)) {
    case 0: mouseShiftCapture = false; break;
    case 1: mouseShiftCapture = true; break;
    default: break;
    }
}

// Window operations and title modes.

void Terminal::csit(Params pars, Bytes collect)
{
    // The prefix decides the meaning of the same final byte: none is a window operation, ">"
    // switches title modes on, and others are only logged.
    if (collect.empty())
        cmdWindowOptions(pars);
    else if (commands::collected(collect, ">"))
        cmdXtermTitleModeSet(pars);
    else
        log("Unhandled csiT " + commands::decimalList(collect));
}

namespace {

using W = WindowManipulationCommand::Case;

// Translates the requests that need no further arguments. The parameter count must fit exactly, so
// 1;0 is not read as 1; nullopt sends cmdWindowOptions on to its other forms.
std::optional<W> simpleWindowCommand(std::span<const std::int32_t> pars)
{
    if (pars.size() == 1) {
        switch (pars[0]) {
        case 1: return W::deiconifyWindow;
        case 2: return W::iconifyWindow;
        case 5: return W::bringToFront;
        case 6: return W::sendToBack;
        case 7: return W::refreshWindow;
        default: return std::nullopt;
        }
    }
    if (pars.size() == 2 && pars[0] == 9 && pars[1] <= 3) {
        // Indexed by the second parameter, so the order of entries matters: 9;1 gives
        // maximizeWindow.
        static constexpr W maximize[] = {W::restoreMaximizedWindow, W::maximizeWindow, W::maximizeWindowVertically,
            W::maximizeWindowHorizontally};
        return maximize[pars[1]];
    }
    if (pars.size() == 2 && pars[0] == 10 && pars[1] <= 2) {
        static constexpr W fullScreen[] = {W::undoFullScreen, W::switchToFullScreen, W::toggleFullScreen};
        return fullScreen[pars[1]];
    }
    return std::nullopt;
}

bool matches(std::span<const std::int32_t> pars, std::initializer_list<std::int32_t> row)
{
    // The four-iterator form also compares lengths, so 14 does not match 14;2.
    return std::equal(pars.begin(), pars.end(), row.begin(), row.end());
}

} // namespace

void Terminal::cmdWindowOptions(Params pars)
{
    auto* d = delegate();
    // Without a delegate nothing below happens, including size replies and saving or restoring
    // titles.
    if (!d)
        return;
    auto command = [&](W kind, std::int64_t a = 0, std::int64_t b = 0) { return d->windowCommand(*this, {kind, a, b}); };
    if (auto simple = simpleWindowCommand(pars)) {
        command(*simple);
        return;
    }
    if (pars.size() == 3 && pars[0] == 3) {
        command(W::moveWindowTo, pars[1], pars[2]);
        return;
    }
    if (pars.size() == 3 && pars[0] == 4) {
        // The two sizes are swapped on the way to the delegate: 4;600;800 is passed on as 800,
        // 600. The row and column form below keeps its order.
        command(W::resizeWindowTo, pars[2], pars[1]);
        return;
    }
    if (pars.size() == 3 && pars[0] == 8) {
        command(W::resizeTerminal, pars[1], pars[2]);
        return;
    }
    // The delegate's answer is sent as it is, so it must be a complete sequence. Only the fallback
    // gets the CSI lead added.
    auto report = [&](W kind, const std::string& fallback) {
        if (auto answer = command(kind))
            sendResponse(*answer);
        else
            sendResponse(cc.CSI(), fallback);
    };
    auto cell = d->cellSizeInPixels(*this);
    // A cell of 10 by 16 pixels is assumed when the delegate gives no size.
    std::int64_t cellWidth = cell ? cell->first : 10;
    std::int64_t cellHeight = cell ? cell->second : 16;
    // Height comes before width: 24 rows and 80 columns of the assumed cell give "384;800t". The
    // window and screen pixel reports fall back to this same area.
    std::string area = std::to_string(rows * cellHeight) + ";" + std::to_string(cols * cellWidth) + "t";
    std::string size = std::to_string(rows) + ";" + std::to_string(cols) + "t";
    if (matches(pars, {14}))
        report(W::reportTextAreaPixelDimension, "4;" + area);
    else if (matches(pars, {14, 2}))
        report(W::reportTerminalWindowPixelDimension, "4;" + area);
    else if (matches(pars, {15}))
        report(W::reportSizeOfScreenInPixels, "5;" + area);
    else if (matches(pars, {16}))
        report(W::reportCellSizeInPixels, "6;" + std::to_string(cellHeight) + ";" + std::to_string(cellWidth) + "t");
    else if (matches(pars, {18}))
        report(W::reportTextAreaCharacters, "8;" + size);
    else if (matches(pars, {19}))
        report(W::reportScreenSizeCharacters, "9;" + size);
    else if (matches(pars, {20}))
        sendResponse(cc.OSC(), "L", cc.ST());
    else if (matches(pars, {21}))
        sendResponse(cc.OSC(), "l", cc.ST());
    else if (matches(pars, {22, 0}) || matches(pars, {22, 0, 0})) {
        // A second parameter of 0 saves both titles, 1 only the icon title and 2 only the window
        // title. The restoring requests below use the same numbers.
        pushTitle(terminalTitleStack, savedTitle(terminalTitle, lastSavedTitle_));
        pushTitle(terminalIconStack, savedTitle(iconTitle, lastSavedIconTitle_));
    } else if (matches(pars, {22, 1}))
        pushTitle(terminalIconStack, savedTitle(iconTitle, lastSavedIconTitle_));
    else if (matches(pars, {22, 2}))
        pushTitle(terminalTitleStack, savedTitle(terminalTitle, lastSavedTitle_));
    else if (matches(pars, {23, 0}) || matches(pars, {23, 0, 0})) {
        popTitle(terminalTitleStack, false);
        popTitle(terminalIconStack, true);
    } else if (matches(pars, {23, 1}))
        popTitle(terminalIconStack, true);
    else if (matches(pars, {23, 2}))
        popTitle(terminalTitleStack, false);
    else
        log("Unhandled Window command: " + commands::decimalList(pars));
}

// The icon flag only picks the setter, so the caller must pass the stack that belongs to it. An
// empty stack leaves the current title alone.
void Terminal::popTitle(std::vector<SavedTitle>& stack, bool icon)
{
    if (stack.empty())
        return;
    // The entry is moved out before it is popped, so the reference taken below points into the
    // local copy and not into a removed slot. Every stack entry must hold a title, as it is
    // dereferenced unchecked.
    SavedTitle saved = std::move(stack.back());
    stack.pop_back();
    const std::string& title = *saved;
    if (icon)
        setIconTitle(title);
    else
        setTitle(title);
}

void Terminal::cmdXtermTitleModeSet(Params pars)
{
    // One request can switch several modes on: 0;2 sets two flags. Modes not listed keep their
    // state, and unknown numbers are skipped.
    for (auto p : pars) {
        switch (p) {
        case 0: xtermTitleSetHex = true; break;
        case 1: xtermTitleQueryHex = true; break;
        case 2: xtermTitleSetUtf = true; break;
        case 3: xtermTitleQueryUtf = true; break;
        default: break;
        }
    }
}

void Terminal::cmdXtermTitleModeReset(Params pars)
{
    // Clears just the listed flags, with the same numbering as the setter. An empty list changes
    // nothing.
    for (auto p : pars) {
        switch (p) {
        case 0: xtermTitleSetHex = false; break;
        case 1: xtermTitleQueryHex = false; break;
        case 2: xtermTitleSetUtf = false; break;
        case 3: xtermTitleQueryUtf = false; break;
        default: break;
        }
    }
}

} // namespace tervex
