/*
 * Replaces a terminal's screens, cursor and modes with a state received from a peer, and looks
 * after the atom codes that link cells to hyperlinks. importState builds both buffers on the side,
 * where bad input throws, and only then swaps them in and sets the modes. While cells are filled,
 * hyperlinkAtom may call makePayload, which may start a collection. The collector frees each
 * recorded code that no cell holds, so half-built buffers and the line in progress are registered
 * where forEachLiveCell finds them.
 */
#include <Tervex/Screen/GraphemeBreak.h>
#include <Tervex/Support/UTF8.h>
#include <Tervex/Support/VisibleText.h>
#include <Tervex/Terminal/Terminal.h>

#include <algorithm>

namespace tervex {

namespace {

// importState catches exactly this type to undo its registrations, so a failure inside
// importedBuffer has to be raised this way.
[[noreturn]] void fail(const char* message)
{
    throw TerminalStateImportError(message);
}

// Red sits in bits 16 to 23: 0x112233 gives 0x11, 0x22, 0x33. The top byte is ignored.
Attribute::Color rgb(std::uint32_t value)
{
    return Attribute::Color::trueColor(static_cast<std::uint8_t>((value >> 16) & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF),
        static_cast<std::uint8_t>(value & 0xFF));
}

// Colours come in as fixed RGB values, so an imported cell has no tie to a palette entry or to the
// default colours.
Attribute attribute(const TerminalStateImport::Style& style)
{
    CharacterStyle bits;
    if (style.bold)
        bits.insert(CharacterStyle::bold);
    if (style.faint)
        bits.insert(CharacterStyle::dim);
    if (style.italic)
        bits.insert(CharacterStyle::italic);
    if (style.reverse)
        bits.insert(CharacterStyle::inverse);
    if (style.invisible)
        bits.insert(CharacterStyle::invisible);
    if (style.strikethrough)
        bits.insert(CharacterStyle::crossedOut);
    if (style.blink)
        bits.insert(CharacterStyle::blink);
    // Keeps the bit in step with underlineStyle, as the SGR codes do.
    if (style.underline != UnderlineStyle::none)
        bits.insert(CharacterStyle::underline);
    return Attribute(rgb(style.foregroundRGB), rgb(style.backgroundRGB), bits, style.underline, rgb(style.underlineRGB));
}

CursorStyle cursorStyle(const TerminalStateImport::Cursor& cursor)
{
    switch (cursor.shape) {
    case TerminalStateImport::CursorShape::underline: return CursorStyle::steadyUnderline;
    case TerminalStateImport::CursorShape::bar: return CursorStyle::steadyBar;
    case TerminalStateImport::CursorShape::block: break;
    }
    // Reached for the block shape and for a value outside the enumeration.
    return CursorStyle::steadyBlock;
}

KittyKeyboardFlags importedKeyboardFlags(const TerminalStateImport::Modes::KeyboardEncoding& encoding)
{
    using Kind = TerminalStateImport::Modes::KeyboardEncoding::Kind;
    switch (encoding.kind) {
    case Kind::xterm: return {};
    case Kind::csiU: return KittyKeyboardFlag::disambiguate;
    case Kind::kitty: break;
    }
    // A bit outside the known mask is refused rather than dropped, so the two ends can't disagree
    // unnoticed on how keys are encoded.
    if ((encoding.flags & ~static_cast<std::uint32_t>(KittyKeyboardFlag::knownMask)) != 0)
        fail("unknown kitty keyboard flags");
    return KittyKeyboardFlags(encoding.flags);
}

// The viewport rule, then what the buffers rely on: the cursor inside the screen, margins in
// order, and an alternate screen without history.
void checkScreenGeometry(const TerminalStateImport::Screen& screen, const TerminalStateImport& state, bool alternate)
{
    const std::int64_t rows = state.rows;
    const std::int64_t cols = state.columns;
    const auto count = static_cast<std::int64_t>(screen.rows.size());
    // With 24 rows and 100 entries, either viewport may start anywhere from 0 to 76.
    if (count < rows || screen.viewportStart < 0 || screen.viewportStart + rows > count || screen.displayViewportStart < 0
        || screen.displayViewportStart + rows > count)
        fail("screen does not contain its viewport");
    // With exactly as many entries as rows, the check above has already forced both viewport
    // starts to 0.
    if (alternate && count != rows)
        fail("alternate screen must not hold history");
    auto inside = [&](const TerminalStateImport::Cursor& cursor) {
        return cursor.x >= 0 && cursor.x < cols && cursor.y >= 0 && cursor.y < rows;
    };
    if (!inside(screen.cursor) || (screen.savedCursor && !inside(*screen.savedCursor)))
        fail("cursor outside the screen");
    // Bottom and right are exclusive: a full screen of 24 rows has margins 0 and 24.
    // importedBuffer takes one off when storing them.
    if (!(0 <= screen.marginTop && screen.marginTop < screen.marginBottom && screen.marginBottom <= rows && 0 <= screen.marginLeft
            && screen.marginLeft < screen.marginRight && screen.marginRight <= cols))
        fail("invalid margins");
}

// A peer's cell shows what it holds. A control, or a cluster of characters that draw nothing,
// would show as a blank yet reach the clipboard whole, where a paste types keys the user never
// saw: such a cell holds U+FFFD.
constexpr char32_t replacementCharacter = 0xFFFD;

// One visible character is enough to keep the whole cluster. An empty cluster counts as drawing
// nothing, as all_of is true of no elements.
bool drawsNothing(const std::u32string& cluster)
{
    return std::all_of(cluster.begin(), cluster.end(), VisibleText::isHidden);
}

// Space is included; DEL, the controls and bytes of multi-byte UTF-8 are not, and they take the
// decoding path, where hidden characters are replaced.
bool isPrintableAscii(std::uint8_t byte)
{
    return byte >= 0x20 && byte < 0x7F;
}

} // namespace

// Everything that can reject the input runs before the first live screen or mode field is
// assigned, so a refused state leaves the screens and modes as they were.
void Terminal::importState(const TerminalStateImport& state)
{
    if (state.columns < 1 || state.rows < MINIMUM_ROWS)
        fail("invalid terminal dimensions");
    KittyKeyboardFlags keyboardFlags = importedKeyboardFlags(state.modes.keyboardEncoding);

    // Shared by both screens, so a link that appears on each gets one atom.
    std::map<std::string, TinyAtom> nextPayloads;
    std::unique_ptr<Buffer> primary;
    std::unique_ptr<Buffer> alternate;
    try {
        primary = importedBuffer(state.primary, state, true, nextPayloads);
        alternate = importedBuffer(state.alternate, state, false, nextPayloads);
    } catch (const TerminalStateImportError&) {
        // Cleared before collecting, for two reasons: the buffer that failed is already destroyed,
        // so its pointer must not be followed, and codes used only by the abandoned import should
        // count as dead.
        buffersBeingImported_.clear();
        lineBeingImported_ = nullptr;
        garbageCollectPayload();
        throw;
    }
    buffersBeingImported_.clear();

    cols = state.columns;
    rows = state.rows;
    options.cols = cols;
    options.rows = rows;
    // The old buffers are destroyed here, which leaves `buffer` dangling until it is pointed at
    // one of the new ones below.
    normalBuffer = std::move(primary);
    altBuffer = std::move(alternate);
    installScrollCallback(*normalBuffer);
    installScrollCallback(*altBuffer);
    bool alternateActive = state.activeScreen == TerminalStateImport::ActiveScreen::alternate;
    buffer = alternateActive ? altBuffer.get() : normalBuffer.get();
    blankLine.reset();
    // Collection waits until the old screens are gone, so links that only they showed are released
    // now.
    importedStatePayloads = std::move(nextPayloads);
    garbageCollectPayload();

    const auto& modes = state.modes;
    applicationCursor = modes.applicationCursor;
    applicationKeypad = modes.applicationKeypad;
    bracketedPasteMode = modes.bracketedPaste;
    sendFocus = modes.focusTracking;
    originMode = modes.origin;
    setInsertMode(modes.insert);
    setWraparound(modes.autoWrap);
    reverseWraparound = modes.reverseWraparound;
    lineFeedMode = modes.newline;
    setMarginMode(modes.leftRightMargin);
    setReverseColors(modes.reverseVideo);
    applyImportedInputModes(modes, keyboardFlags);

    // Visibility and shape are terminal-wide, so they come from the active screen's cursor alone;
    // positions were stored in each buffer.
    const auto& cursor = alternateActive ? state.alternate.cursor : state.primary.cursor;
    cursorHidden = !cursor.visible;
    setCursorStyle(cursorStyle(cursor));
    setTitle(state.title);
    updateFullScreen();
    // Told last, when the buffers, modes, cursor and title are all in place.
    if (auto* d = delegate())
        d->bufferActivated(*this);
}

void Terminal::applyImportedInputModes(const TerminalStateImport::Modes& modes, KittyKeyboardFlags keyboardFlags)
{
    using Tracking = TerminalStateImport::Modes::MouseTracking;
    using Encoding = TerminalStateImport::Modes::MouseEncoding;
    alternateScrollMode = modes.alternateScroll;
    switch (modes.mouseTracking) {
    case Tracking::none: setMouseMode(MouseMode::off); break;
    case Tracking::x10: setMouseMode(MouseMode::x10); break;
    case Tracking::vt200: setMouseMode(MouseMode::vt200); break;
    case Tracking::buttonEvent: setMouseMode(MouseMode::buttonEventTracking); break;
    case Tracking::anyEvent: setMouseMode(MouseMode::anyEvent); break;
    }
    switch (modes.mouseEncoding) {
    case Encoding::defaultEncoding: mouseProtocol_ = MouseProtocolEncoding::x10; break;
    case Encoding::utf8: mouseProtocol_ = MouseProtocolEncoding::utf8; break;
    case Encoding::sgr: mouseProtocol_ = MouseProtocolEncoding::sgr; break;
    case Encoding::sgrPixels: mouseProtocol_ = MouseProtocolEncoding::sgrPixel; break;
    }
    // Both states are emptied first, so that only the imported flags remain after the update.
    keyboardModeNormal_ = {};
    keyboardModeAlt_ = {};
    updateKeyboardModeState([&](KeyboardModeState& mode) { mode.flags = keyboardFlags; });
}

// Builds one screen and leaves it registered in buffersBeingImported_; the caller must clear that
// list before the buffer can be destroyed. `scrollback` is true for the primary screen and also
// selects which geometry rule applies.
std::unique_ptr<Buffer> Terminal::importedBuffer(const TerminalStateImport::Screen& screen, const TerminalStateImport& state,
    bool scrollback, std::map<std::string, TinyAtom>& nextPayloads)
{
    checkScreenGeometry(screen, state, !scrollback);
    const std::int64_t rowCount = state.rows;
    const std::int64_t columns = state.columns;
    const auto entries = static_cast<std::int64_t>(screen.rows.size());
    std::optional<std::int64_t> history;
    // Makes room for all the imported rows even past the configured limit: with a scrollback of
    // 1000, 24 rows and 1500 entries, the history is 1476. The alternate screen passes no history
    // at all.
    if (scrollback)
        history = std::max(options.scrollback, entries - rowCount);
    auto result = std::make_unique<Buffer>(columns, rowCount, tabStopWidth, history, currentBidiState);
    buffersBeingImported_.push_back(result.get());
    const Attribute blank = attribute(state.defaultStyle);
    // The last style and its attribute form a one-entry cache, and they must change together.
    TerminalStateImport::Style lastStyle = state.defaultStyle;
    Attribute lastAttribute = blank;
    CircularBufferLineList& lines = result->lines();

    for (std::int64_t i = 0; i < entries; ++i) {
        const auto& row = screen.rows[static_cast<std::size_t>(i)];
        // The peer marks the row that runs on, while a BufferLine marks the row that continues, so
        // the flag is taken from the row before.
        bool wrapped = i > 0 && screen.rows[static_cast<std::size_t>(i - 1)].wrappedToNext;
        // Starts out filled with blanks in the default style, which is what columns without a cell
        // keep.
        auto line = std::make_shared<BufferLine>(columns, CharData(blank), wrapped, currentBidiState);
        // The line isn't in the buffer yet, so without this pointer a collection started by a
        // later link in the row would free the codes of its earlier cells.
        lineBeingImported_ = line.get();
        std::int64_t nextFree = 0;
        for (const auto& cell : row.cells) {
            // Cells must come in column order without overlap: a wide cell at 3 sets nextFree to
            // 5, so one at 4 is refused. A wide cell in the last column fails as well, since 79 +
            // 2 exceeds 80.
            if (cell.column < nextFree || cell.column < 0 || (cell.width != 1 && cell.width != 2) || cell.column + cell.width > columns)
                fail("invalid imported cell");
            CharData data;
            // Neighbouring cells mostly share a style, and most graphemes are one ASCII byte.
            if (!(cell.style == lastStyle)) {
                lastStyle = cell.style;
                lastAttribute = attribute(cell.style);
            }
            auto width = static_cast<std::int8_t>(cell.width);
            if (cell.grapheme.size() == 1 && isPrintableAscii(static_cast<std::uint8_t>(cell.grapheme[0]))) {
                data = CharData(lastAttribute, static_cast<std::uint8_t>(cell.grapheme[0]), width);
            } else {
                // Anything else must be valid UTF-8 and a single grapheme cluster, or the whole
                // state is refused.
                auto cluster = utf8::scalars(cell.grapheme);
                if (!cluster || !isSingleGraphemeCluster(*cluster))
                    fail("invalid imported cell");
                data = makeCharData(lastAttribute, drawsNothing(*cluster) ? std::u32string(1, replacementCharacter) : *cluster, width);
            }
            const Attribute& cellAttribute = lastAttribute;
            if (cell.hyperlink) {
                // With every atom code in use the link is left off the cell rather than failing
                // the whole state: the screen must keep updating.
                if (auto atom = hyperlinkAtom(*cell.hyperlink, nextPayloads))
                    data.setPayload(*atom);
            }
            line->set(cell.column, data);
            // The second column of a wide character holds a cell of code 0 and width 0 with the
            // same attribute, but without the link.
            if (cell.width == 2)
                line->set(cell.column + 1, CharData(cellAttribute, 0, 0));
            nextFree = cell.column + cell.width;
        }
        lines.push(std::move(line));
        // The buffer holds the line now, and a scan reaches it from there.
        lineBeingImported_ = nullptr;
    }

    result->setYBase(screen.viewportStart);
    result->setYDisp(screen.displayViewportStart);
    result->setX(screen.cursor.x);
    result->setY(screen.cursor.y);
    // Without a saved cursor, a restore goes to the current position.
    const auto& saved = screen.savedCursor ? *screen.savedCursor : screen.cursor;
    result->savedX = saved.x;
    result->savedY = saved.y;
    result->setScrollTop(screen.marginTop);
    // From exclusive to inclusive: a bottom margin of 24 is stored as 23.
    result->setScrollBottom(screen.marginBottom - 1);
    result->setMarginLeft(screen.marginLeft);
    result->setMarginRight(screen.marginRight - 1);
    result->tabStops.assign(static_cast<std::size_t>(columns), false);
    // Stops outside the width are skipped, not treated as an error.
    for (auto stop : screen.tabStops)
        if (stop >= 0 && stop < columns)
            result->tabStops[static_cast<std::size_t>(stop)] = true;
    return result;
}

// Looks first among the links of this import, then among those of the previous one, and only then
// asks for a new atom. Reuse keeps a link's code the same from one import to the next.
std::optional<TinyAtom> Terminal::hyperlinkAtom(const std::string& uri, std::map<std::string, TinyAtom>& nextPayloads)
{
    if (auto next = nextPayloads.find(uri); next != nextPayloads.end())
        return next->second;
    std::optional<TinyAtom> atom;
    // A code this terminal has released may belong to another link by now.
    if (auto previous = importedStatePayloads.find(uri);
        previous != importedStatePayloads.end() && payloadCodes.contains(previous->second.code))
        atom = previous->second;
    else
        atom = makePayload(uri);
    // Only a success is remembered, so a link that got no atom is tried again at its next cell.
    if (atom)
        nextPayloads[uri] = *atom;
    return atom;
}

// Hyperlink payloads.

std::optional<TinyAtom> Terminal::makePayload(const std::string& value)
{
    // Terminals fed raw output never import, so collect here too once the codes have
    // doubled since the last collection; the scan cost is then amortised over the links.
    if (payloadCodes.size() >= 2 * payloadCodesAtLastCollection_ + 256)
        garbageCollectPayload();
    // Looked up after the collection above, never before: a fresh code isn't in any cell yet and
    // would be swept at once.
    auto atom = TinyAtom::lookup(value);
    if (atom)
        payloadCodes.insert(atom->code);
    return atom;
}

// Puts off taking an atom until one is asked for. The first call on a pending link settles it as
// resolved or unavailable, and later calls reuse that answer. activeHyperlink must be set, as it
// is dereferenced unchecked.
std::optional<TinyAtom> Terminal::resolveHyperlinkPayload()
{
    switch (activeHyperlink->kind) {
    case ActiveHyperlink::Kind::resolved:
        return activeHyperlink->atom;
    case ActiveHyperlink::Kind::pending:
        if (auto atom = makePayload(activeHyperlink->text)) {
            activeHyperlink = ActiveHyperlink{ActiveHyperlink::Kind::resolved, {}, *atom};
            return atom;
        }
        // Remembered, so that an exhausted atom table isn't searched again for the same link.
        activeHyperlink = ActiveHyperlink{ActiveHyperlink::Kind::unavailable, {}, {}};
        return std::nullopt;
    case ActiveHyperlink::Kind::unavailable:
        break;
    }
    return std::nullopt;
}

// Marks the codes in use, then releases the recorded ones that were not marked.
void Terminal::garbageCollectPayload()
{
    // Recorded even when nothing is freed, as makePayload measures growth from here: with 100
    // codes left, it collects again at 2 * 100 + 256 = 456.
    payloadCodesAtLastCollection_ = payloadCodes.size();
    if (payloadCodes.empty())
        return;
    // One flag for each value of a 16-bit code.
    std::vector<bool> live(0x10000, false);
    // The open link may not have reached a cell yet, so no scan of the cells would find it.
    if (activeHyperlink && activeHyperlink->kind == ActiveHyperlink::Kind::resolved)
        live[activeHyperlink->atom.code] = true;
    forEachLiveCell([&](const CharData& cell) { live[cell.payload.code] = true; });
    std::vector<std::uint16_t> dead;
    // Only codes this terminal has recorded are candidates. They are gathered in a list first, so
    // the set isn't changed while it is being walked.
    for (auto code : payloadCodes)
        if (!live[code])
            dead.push_back(code);
    if (dead.empty())
        return;
    TinyAtom::release(dead);
    for (auto code : dead)
        payloadCodes.erase(code);
    payloadCodesAtLastCollection_ = payloadCodes.size();
}

// During an import this covers the screens still on display as well as those being built, since
// both may hold codes from the same set.
void Terminal::forEachLiveCell(const std::function<void(const CharData&)>& visit) const
{
    auto visitLine = [&](const BufferLine& line) {
        for (std::int64_t col = 0; col < line.count(); ++col)
            visit(line[col]);
    };
    std::vector<const Buffer*> screens{normalBuffer.get(), altBuffer.get()};
    screens.insert(screens.end(), buffersBeingImported_.begin(), buffersBeingImported_.end());
    // A slot of the line array may hold no row, in which case rowOf gives null and it is passed
    // over.
    for (const Buffer* screen : screens)
        for (const auto& line : screen->lines().getArray())
            if (const BufferLine* held = CircularBufferLineList::rowOf(line))
                visitLine(*held);
    if (lineBeingImported_)
        visitLine(*lineBeingImported_);
}

} // namespace tervex
