/*
 * Tracks which cells and rows belong to a shell's prompt, its input and its output, and turns
 * clicks on a command line into cursor movement or mouse reports. OSC 133 commands set the active
 * buffer's current semantic content, open prompt groups and move the input state to armed. User
 * input is scanned for a submitting key, which ends the armed state. Clicks are acted on only
 * while armed and outside the alternate screen: the prompt group's rows are measured in input
 * cells, and the distance from cursor to click decides what is sent.
 */
#include <Tervex/Terminal/Terminal.h>

#include <Tervex/Parser/EscapeSequences.h>
#include <Tervex/Support/UTF8.h>
#include <Tervex/Terminal/OscPayloads.h>

namespace tervex {

namespace {

// Whether the text is exactly one character: one scalar, not followed by a combining mark.
bool isOneCharacter(std::string_view text)
{
    if (text.empty())
        return false;
    // The length is taken from the lead byte alone, which holds only because the caller has
    // already checked the UTF-8. "A" gives 1 and passes; "AB" also gives 1 but is 2 bytes long, so
    // it fails.
    auto lead = std::uint8_t(text[0]);
    std::size_t size = lead < 0x80 ? 1 : lead < 0xe0 ? 2
        : lead < 0xf0                                ? 3
                                                     : 4;
    return text.size() == size;
}

} // namespace

// OSC 133.

void Terminal::oscSemanticPrompt(Bytes data)
{
    if (isCurrentBufferAlternate() || !utf8::isValid(data) || data.empty())
        return;
    auto fields = splitFields(asText(data), ';');
    if (!isOneCharacter(fields[0]))
        return;
    // Options that fail to parse drop the whole sequence here, before any state has changed.
    auto options = parseSemanticPromptOptions(std::span(fields).subspan(1));
    if (!options)
        return;
    auto& b = *buffer;
    std::int64_t row = b.yBase() + b.y();
    // Reads the cursor afresh instead of using row, so it stays right after freshLine has moved
    // the cursor. Continuation prompts leave no mark.
    auto mark = [&](SemanticPromptKind kind) {
        if (kind == SemanticPromptKind::continuation)
            return;
        b.setSemanticMark(kind, b.yBase() + b.y(), b.x());
        refresh(b.y(), b.y());
    };
    // Moves to a new line only when the cursor is off the left edge, so a prompt that already
    // starts a row gains no blank line above it.
    auto freshLine = [&] {
        std::int64_t leftEdge = marginMode ? b.marginLeft() : 0;
        if (b.x() != leftEdge) {
            cmdCarriageReturn();
            cmdLineFeedBasic();
        }
    };
    auto takeClickSettings = [&] {
        b.semanticClickMode = options->clickMode();
        b.semanticUsesSpecialCursorKeys = options->specialKeys;
    };
    std::string_view command = fields[0];
    if (command == "A" || command == "N") {
        // A right prompt shares its row with other text, so it is only marked: no fresh line, no
        // new group, and the content and input states stay as they were.
        if (options->kind == SemanticPromptKind::right) {
            mark(SemanticPromptKind::right);
            return;
        }
        freshLine();
        // The line feed in freshLine may have moved the cursor, and the group must start at the
        // row where the prompt will be drawn.
        row = b.yBase() + b.y();
        if (options->kind == SemanticPromptKind::continuation) {
            b.semanticContent = SemanticContent::prompt(SemanticPromptKind::continuation);
            b.semanticInput = SemanticInputState::prompt;
            return;
        }
        bool secondary = options->kind == SemanticPromptKind::secondary;
        // N opens a group unconditionally. With A, a secondary prompt opens one only if none
        // exists, and other kinds only if the group at this row can't be reused, so redrawing a
        // prompt need not split its group.
        bool opens = command == "N" || (secondary ? !b.hasSemanticPromptGroup() : !b.canReuseSemanticGroup(row));
        if (opens) {
            b.beginSemanticPromptGroup(row);
            // The first row of a new group must not keep a tie that marks it as the continuation
            // of an earlier one.
            if (row >= 0 && row < b.lines().count())
                b.lines()[row].setSemanticHardContinuationGroup(std::nullopt);
        }
        // A secondary prompt inside an existing group keeps the click settings already in force.
        if (!secondary || opens)
            takeClickSettings();
        mark(options->kind);
        b.semanticContent = SemanticContent::prompt(options->kind);
        b.semanticInput = SemanticInputState::prompt;
    } else if (command == "P") {
        // P marks a prompt in place, without a fresh line and without touching the input state.
        // Only the initial kind can open a group or replace the click settings.
        if (options->kind == SemanticPromptKind::initial) {
            if (!b.canReuseSemanticGroup(row))
                b.beginSemanticPromptGroup(row);
            takeClickSettings();
        }
        mark(options->kind);
        b.semanticContent = SemanticContent::prompt(options->kind);
    } else if (command == "B" || command == "I") {
        b.semanticContent = SemanticContent::input();
        // Arming is what lets clicks and the input scanner act; C, D or a submitting key disarms
        // again.
        b.semanticInput = SemanticInputState::armed;
    } else if (command == "C" || command == "D") {
        b.semanticContent = SemanticContent::output();
        b.semanticInput = SemanticInputState::submitted;
        // The Enter the shell echoed must not tie the output's first row to the prompt group.
        b.lines()[b.yBase() + b.y()].setSemanticHardContinuationGroup(std::nullopt);
    } else if (command == "L") {
        freshLine();
    }
}

void Terminal::semanticNoteAlternateScreenSwitch()
{
    for (Buffer* screen : {normalBuffer.get(), altBuffer.get()}) {
        screen->semanticInput = SemanticInputState::submitted;
        auto kind = screen->semanticContent.kind;
        if (kind == SemanticContent::Case::prompt || kind == SemanticContent::Case::input)
            screen->semanticContent = SemanticContent::output();
    }
}

// Returns both buffers to the state before any OSC 133 command. The scanner is reset too, so a
// half-read sequence or an open paste doesn't carry over. Marks on the visible rows go only on
// request.
void Terminal::resetSemanticPromptState(bool clearingScreenMarks)
{
    for (Buffer* screen : {normalBuffer.get(), altBuffer.get()}) {
        screen->semanticInput = SemanticInputState::idle;
        screen->semanticContent = SemanticContent::none();
        screen->semanticClickMode = SemanticPromptClickMode::none();
        screen->semanticUsesSpecialCursorKeys = false;
        screen->clearSemanticPromptGroup();
        if (clearingScreenMarks)
            clearSemanticMarksOnScreen(*screen);
    }
    userInputScanner.reset();
}

void Terminal::clearSemanticMarksOnScreen(Buffer& screen)
{
    // Starting at yBase leaves marks in the scrollback alone. The end is clamped to the lines that
    // exist: with yBase 100, 24 rows and 110 lines, it is 110.
    std::int64_t end = std::min(screen.yBase() + rows, screen.lines().count());
    // A row without any is left as it is: a reset in a loop changes nothing on it.
    screen.lines().forEachMadeRow(screen.yBase(), end, [](BufferLine& line) {
        if (!line.semanticMarks().empty() || line.semanticHardContinuationGroup())
            line.destroySemanticState();
    });
}

std::optional<SemanticContent> Terminal::semanticContent(const Position& position)
{
    auto& lines = buffer->lines();
    if (position.col < 0 || position.col >= cols || position.row < 0 || position.row >= lines.count())
        return std::nullopt;
    // A line may hold fewer cells than the terminal has columns, so the column is checked against
    // the line as well.
    auto& line = lines[position.row];
    if (position.col >= line.count())
        return std::nullopt;
    return line[position.col].semanticContent();
}

std::optional<std::int64_t> Terminal::semanticRow(const BufferLine& lineIdentity, std::uint64_t recycleGeneration)
{
    // A differing generation means the line object no longer stands for the row the caller
    // remembered, so its present position would mislead.
    if (lineIdentity.recycleGeneration() != recycleGeneration)
        return std::nullopt;
    return buffer->absoluteRow(lineIdentity);
}

BufferLinePtr Terminal::bufferLine(std::int64_t row)
{
    if (row < 0 || row >= buffer->lines().count())
        return nullptr;
    return buffer->lines().lineAt(row);
}

// The user's own input: a submitted command line ends the armed state.

void Terminal::registerUserInput(Bytes bytes)
{
    // The scan must stay first in the condition: the scanner has to see every byte, armed or not,
    // to keep track of pastes and of sequences split between calls.
    if (userInputScanner.scan(bytes) && buffer->semanticInput == SemanticInputState::armed)
        buffer->semanticInput = SemanticInputState::submitted;
}

void Terminal::sendUserInput(Bytes bytes)
{
    registerUserInput(bytes);
    if (auto* d = delegate())
        d->send(*this, bytes);
}

// Clicks inside the command line.

namespace {

// The vectors run in parallel, one entry per row of the group. Offsets count input cells from the
// group's start, with one extra for each hard line break; rowLine numbers the logical lines, so
// wrapped rows share a number.
struct GroupGeometry {
    std::vector<std::int64_t> rows;
    std::vector<std::int64_t> rowStartOffset;
    std::vector<std::int64_t> rowLine;
    std::vector<std::int64_t> rowLineStartOffset;
    std::int64_t totalOffset = 0;
    bool hasInput = false;
};

struct GroupOffset {
    std::int64_t offset;
    std::int64_t line;
    std::int64_t offsetInLine;
};

bool modifiersAllow(const SemanticPromptClickBehavior& behavior, SemanticPromptClickModifiers modifiers)
{
    switch (behavior.kind) {
    case SemanticPromptClickBehavior::Case::disabled: return false;
    case SemanticPromptClickBehavior::Case::enabled: return modifiers.isEmpty();
    // The match is exact: holding an extra modifier besides the required one refuses the click.
    case SemanticPromptClickBehavior::Case::requireModifier: return modifiers == behavior.modifiers;
    }
    return false;
}

bool snapshotIsPlainClick(const SemanticPromptPointerSnapshot& s)
{
    return s.pressWasSemanticEligible && s.clickCount == 1 && !s.didDrag && !s.selectionWasActive;
}

// Counts the input cells left of column before. Zero-width cells are skipped, so a wide character
// counts once, as one cursor key press. For "$ ab" with a two-cell prompt and before at 4, the
// result is 2.
std::int64_t inputCellCount(Buffer& b, std::int64_t cols, std::int64_t row, std::int64_t before)
{
    auto& line = b.lines()[row];
    std::int64_t limit = std::min({before, cols, line.count()});
    std::int64_t n = 0;
    for (std::int64_t col = 0; col < limit; ++col)
        if (line[col].width != 0 && line[col].semanticContent() == SemanticContent::input())
            ++n;
    return n;
}

// Walks down from the group's start row while rows are wrapped or tied to the group. Rows with 3
// input cells, then 2 wrapped, then 4 after a hard break start at offsets 0, 3 and 6; their lines
// are 0, 0 and 1, and the total is 10.
std::optional<GroupGeometry> groupGeometry(Buffer& b, std::int64_t cols)
{
    auto start = b.semanticPromptStartRow();
    if (!start)
        return std::nullopt;
    GroupGeometry g;
    std::int64_t row = *start, rowStart = 0, line = 0, lineStart = 0, end = 0;
    while (true) {
        g.rows.push_back(row);
        g.rowStartOffset.push_back(rowStart);
        g.rowLine.push_back(line);
        g.rowLineStartOffset.push_back(lineStart);
        std::int64_t cells = inputCellCount(b, cols, row, cols);
        end = rowStart + cells;
        if (cells > 0)
            g.hasInput = true;
        std::int64_t next = row + 1;
        if (next >= b.lines().count())
            break;
        if (b.lines()[next].isWrapped()) {
            rowStart = end;
        } else if (b.rowContinuesActiveGroupHard(next)) {
            // The extra one stands for the line break, which takes a cursor key press of its own
            // to cross.
            rowStart = lineStart = end + 1;
            ++line;
        } else {
            break;
        }
        row = next;
    }
    g.totalOffset = end;
    return g;
}

std::optional<GroupOffset> groupOffset(Buffer& b, std::int64_t cols, const Position& p, const GroupGeometry& g)
{
    auto found = std::find(g.rows.begin(), g.rows.end(), p.row);
    if (found == g.rows.end())
        return std::nullopt;
    auto i = std::size_t(found - g.rows.begin());
    std::int64_t offset = g.rowStartOffset[i] + inputCellCount(b, cols, p.row, p.col);
    return GroupOffset{offset, g.rowLine[i], offset - g.rowLineStartOffset[i]};
}

void appendRepeated(std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& sequence, std::int64_t times)
{
    // Leaves before the cast below, where a negative count would become a huge size.
    if (times <= 0)
        return;
    data.reserve(data.size() + sequence.size() * std::size_t(times));
    for (; times > 0; --times)
        data.insert(data.end(), sequence.begin(), sequence.end());
}

} // namespace

// A test that needs no position. True is no promise that the click will be handled, since whether
// it lands in the prompt group is checked later.
bool Terminal::mightRouteSemanticPromptClick(SemanticPromptClickModifiers modifiers, const SemanticPromptPointerSnapshot& snapshot)
{
    return snapshotIsPlainClick(snapshot) && modifiersAllow(semanticPromptClickBehavior, modifiers) && !isCurrentBufferAlternate()
        && buffer->semanticInput == SemanticInputState::armed && !(buffer->semanticClickMode == SemanticPromptClickMode::none());
}

bool Terminal::handleSemanticPromptClick(const Position& at, SemanticPromptClickModifiers modifiers,
    const SemanticPromptPointerSnapshot& snapshot)
{
    return snapshotIsPlainClick(snapshot) && handleSemanticPromptClick(at, modifiers);
}

// Returns true when the click was used up, and false when nothing was sent, so the caller can
// treat it as an ordinary click.
bool Terminal::handleSemanticPromptClick(const Position& click, SemanticPromptClickModifiers modifiers)
{
    auto& b = *buffer;
    if (!modifiersAllow(semanticPromptClickBehavior, modifiers) || isCurrentBufferAlternate() || b.semanticInput != SemanticInputState::armed)
        return false;
    if (click.col < 0 || click.col >= cols || click.row < 0 || click.row >= b.lines().count())
        return false;
    auto geometry = groupGeometry(b, cols);
    if (!geometry || std::find(geometry->rows.begin(), geometry->rows.end(), click.row) == geometry->rows.end() || !geometry->hasInput)
        return false;
    // Builds an SGR mouse press of button 0. Columns are one-based there, so col 4 is reported as
    // 5.
    auto clickReport = [&](std::int64_t row) {
        sendResponse("\x1b[<0;" + std::to_string(click.col + 1) + ";" + std::to_string(row) + "M");
        return true;
    };
    using Mode = SemanticPromptClickMode::Case;
    switch (b.semanticClickMode.kind) {
    case Mode::none: return false;
    // Absolute buffer rows become one-based screen rows: with yBase 100, row 103 is reported as 4.
    // Clamping keeps a group row outside the screen within 1 to rows.
    case Mode::clickEventsAbsolute: return clickReport(std::clamp<std::int64_t>(click.row - b.yBase() + 1, 1, rows));
    case Mode::clickEventsRelative: {
        auto origin = b.semanticPromptRelativeOrigin(click);
        if (!origin || click.row < origin->row)
            return false;
        return clickReport(click.row - origin->row);
    }
    case Mode::cursorKeys: break;
    }
    Position cursor(b.x(), b.yBase() + b.y());
    if (std::find(geometry->rows.begin(), geometry->rows.end(), cursor.row) == geometry->rows.end())
        return false;
    Position target = click;
    auto& line = b.lines()[target.row];
    // A click on the trailing half of a wide character moves back to its leading cell; otherwise
    // that character would be counted as passed and the cursor would land after it.
    if (target.col < line.count())
        while (target.col > 0 && line[target.col].width == 0 && line[target.col].semanticContent() == SemanticContent::input())
            --target.col;
    auto from = groupOffset(b, cols, cursor, *geometry);
    auto to = groupOffset(b, cols, target, *geometry);
    if (!from || !to)
        return false;
    auto strategy = b.semanticClickMode.cursorMode;
    using Strategy = SemanticPromptCursorClickMode;
    // This strategy stays within one logical line; wrapped rows still count as the same line.
    if (strategy == Strategy::line && from->line != to->line)
        return false;
    std::int64_t delta = to->offset - from->offset;
    if (delta == 0)
        return false;
    auto horizontal = [&](bool right) -> const std::vector<std::uint8_t>& {
        static const std::vector<std::uint8_t> specialRight{0x1b, '[', '1', 'u'};
        static const std::vector<std::uint8_t> specialLeft{0x1b, '[', '1', ';', '1', 'u'};
        // The special keys take precedence over the application cursor setting, and they also rule
        // out the vertical path below.
        if (b.semanticUsesSpecialCursorKeys)
            return right ? specialRight : specialLeft;
        if (applicationCursor)
            return right ? EscapeSequences::moveRightApp : EscapeSequences::moveLeftApp;
        return right ? EscapeSequences::moveRightNormal : EscapeSequences::moveLeftNormal;
    };
    std::vector<std::uint8_t> data;
    bool vertical = strategy == Strategy::conservativeVertical || strategy == Strategy::smartVertical;
    if (from->line != to->line && !b.semanticUsesSpecialCursorKeys && vertical) {
        appendRepeated(data, horizontal(false), from->offsetInLine);
        bool down = to->line > from->line;
        appendRepeated(data,
            applicationCursor ? (down ? EscapeSequences::moveDownApp : EscapeSequences::moveUpApp)
                              : (down ? EscapeSequences::moveDownNormal : EscapeSequences::moveUpNormal),
            std::abs(to->line - from->line));
        appendRepeated(data, horizontal(true), to->offsetInLine);
    } else {
        appendRepeated(data, horizontal(delta > 0), std::abs(delta));
    }
    if (data.empty())
        return false;
    // Sent straight to the delegate and not through sendUserInput, so the input scanner doesn't
    // see these keys.
    if (auto* d = delegate())
        d->send(*this, data);
    return true;
}

} // namespace tervex
