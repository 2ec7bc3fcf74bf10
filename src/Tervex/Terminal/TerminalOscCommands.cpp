/*
 * Handles the payloads of operating system commands: colours, host directory and document,
 * hyperlinks, clipboard, notifications, progress and inline images. Handlers parse the raw bytes,
 * update the terminal's own state where it keeps some, and then tell the delegate or send a reply.
 * Colour changes work without a delegate, while host reports, clipboard access and inline content
 * need one.
 */
#include <Tervex/Terminal/Terminal.h>

#include <Tervex/Support/Base64.h>
#include <Tervex/Support/UTF8.h>
#include <Tervex/Terminal/OscPayloads.h>

namespace tervex {

// Palette and dynamic colours.

void Terminal::reportColor(std::int64_t oscCode, const Color& color)
{
    sendResponse(cc.OSC(), std::to_string(oscCode) + ";" + color.formatAsXcolor(), cc.ST());
}

void Terminal::oscChangeOrQueryColorIndex(Bytes data)
{
    // Walks through pairs of index and colour. For 1;#ff0000;2;? the first pass has spec 2 and
    // specEnd 9, so p becomes 10, and the second answers the query for index 2. A bad index ends
    // the walk, whereas a colour that does not parse only loses its own pair.
    std::size_t p = 0;
    while (p < data.size()) {
        auto semicolon = std::find(data.begin() + std::ptrdiff_t(p), data.end(), ';') - data.begin();
        if (semicolon == std::ptrdiff_t(data.size()))
            return;
        auto index = EscapeSequenceParser::parseDecimal(data.subspan(p, std::size_t(semicolon) - p));
        if (!index || *index > 255)
            return;
        std::size_t spec = std::size_t(semicolon) + 1;
        if (spec < data.size() && data[spec] == '?') {
            sendResponse(cc.OSC(), "4;" + std::to_string(*index) + ";" + ansiColors()[std::size_t(*index)].formatAsXcolor(), cc.ST());
            p = spec + 1;
            if (p < data.size() && data[p] == ';')
                ++p;
            continue;
        }
        auto specEnd = std::size_t(std::find(data.begin() + std::ptrdiff_t(spec), data.end(), ';') - data.begin());
        if (auto color = Color::parseColor(data.subspan(spec, specEnd - spec))) {
            ansiColors()[std::size_t(*index)] = *color;
            if (auto* d = delegate())
                d->colorChanged(*this, *index);
        }
        // After the last pair this lands one past the end, which the loop condition handles.
        p = specEnd + 1;
    }
}

void Terminal::oscSetColors(Bytes data, std::int64_t startAt)
{
    // Dropping empty fields is what lets the loop read items[k][0].
    std::vector<std::string_view> items;
    for (auto item : splitFields(asText(data), ';'))
        if (!item.empty())
            items.push_back(item);
    if (items.empty())
        return;
    auto* d = delegate();
    // Taken before the loop, so a foreground or background query answers with the colours from
    // before any change in the same sequence.
    auto [snapshotForeground, snapshotBackground] = d ? d->getColors(*this) : std::pair{foregroundColor(), backgroundColor()};
    for (std::size_t k = 0; k < items.size(); ++k) {
        // Target 0 is the foreground, 1 the background and 2 the cursor. Starting at 1, a second
        // item is the cursor colour and a third is ignored.
        std::int64_t target = startAt + std::int64_t(k);
        if (target > 2)
            break;
        if (items[k][0] == '?') {
            if (target == 0)
                reportColor(10, snapshotForeground);
            else if (target == 1)
                reportColor(11, snapshotBackground);
            else
                reportColor(12, cursorColor().value_or(snapshotForeground));
            continue;
        }
        auto color = Color::parseColor(items[k]);
        if (!color)
            continue;
        if (target == 0) {
            setForegroundColor(*color);
            if (auto* current = delegate())
                current->setForegroundColor(*this, *color);
        } else if (target == 1) {
            setBackgroundColor(*color);
            if (auto* current = delegate())
                current->setBackgroundColor(*this, *color);
        } else {
            setCursorColor(*color);
            if (auto* current = delegate())
                current->setCursorColor(*this, *color);
        }
    }
}

void Terminal::oscResetColor(Bytes data)
{
    if (data.empty()) {
        resetAllColors();
        return;
    }
    if (!isAscii(data))
        return;
    for (auto piece : splitFields(asText(data), ';')) {
        if (piece.empty())
            continue;
        resetColor(parseSignedDecimal(piece).value_or(0));
    }
}

void Terminal::resetColor(std::int64_t index)
{
    if (index < 0 || index > 255)
        return;
    ansiColors()[std::size_t(index)] = defaultAnsiColors()[std::size_t(index)];
    if (auto* d = delegate())
        d->colorChanged(*this, index);
}

// Passes no index to the delegate, to say that the whole palette changed, where resetColor names
// one entry.
void Terminal::resetAllColors()
{
    ansiColors() = defaultAnsiColors();
    if (auto* d = delegate())
        d->colorChanged(*this, std::nullopt);
}

// Current directory and document.

namespace {

// Stores the report only if a delegate is set, its isProcessTrusted says yes and the bytes are
// valid UTF-8. On false the field keeps its old value and the callers do not notify.
bool acceptHostReport(Terminal& terminal, Terminal::Bytes data, std::optional<std::string>& field)
{
    auto* d = terminal.delegate();
    if (!d || !d->isProcessTrusted(terminal) || !utf8::isValid(data))
        return false;
    field = std::string(asText(data));
    return true;
}

} // namespace

void Terminal::oscSetCurrentDirectory(Bytes data)
{
    if (acceptHostReport(*this, data, hostCurrentDirectory))
        if (auto* d = delegate())
            d->hostCurrentDirectoryUpdated(*this);
}

void Terminal::oscSetCurrentDocument(Bytes data)
{
    if (acceptHostReport(*this, data, hostCurrentDocument))
        if (auto* d = delegate())
            d->hostCurrentDocumentUpdated(*this);
}

// Hyperlinks.

void Terminal::oscHyperlink(Bytes data)
{
    // A lone semicolon, with neither parameters nor a target, closes the link. Any other payload
    // replaces the open link and is marked pending.
    if (data.size() == 1 && data[0] == ';') {
        activeHyperlink.reset();
        return;
    }
    ActiveHyperlink link;
    link.kind = ActiveHyperlink::Kind::pending;
    link.text = isAscii(data) ? std::string(asText(data)) : std::string();
    activeHyperlink = std::move(link);
}

// Clipboard. Reading is the delegate's decision alone: it answers nothing unless its owner lets
// this program see the clipboard.

void Terminal::oscClipboard(Bytes data)
{
    auto semicolon = std::find(data.begin(), data.end(), ';');
    if (semicolon == data.end())
        return;
    auto selection = data.first(std::size_t(semicolon - data.begin()));
    std::string selectionText = selection.empty() || !isAscii(selection) ? "c" : std::string(asText(selection));
    // Uses the original selection length, since selectionText may be the fallback c: for ;aGk= the
    // selection is empty, rest is aGk= and the decoded text is hi.
    auto rest = data.subspan(selection.size() + 1);
    auto* d = delegate();
    if (rest.size() == 1 && rest[0] == '?') {
        if (!d)
            return;
        auto content = d->clipboardRead(*this);
        if (!content)
            return;
        sendResponse(cc.OSC(), "52;" + selectionText + ";" + base64Encode(*content), cc.ST());
        return;
    }
    auto decoded = base64Decode(rest);
    if (decoded && d)
        d->clipboardCopy(*this, *decoded);
}

// Notifications, progress and inline content.

void Terminal::oscNotification(Bytes data)
{
    if (auto request = parseNotification(data))
        if (auto* d = delegate())
            d->notify(*this, request->title, request->body);
}

// True means the payload was a valid report, even if no delegate was there to receive it; false
// tells the caller that it was not one.
bool Terminal::oscProgressReport(Bytes data)
{
    auto report = parseProgressReport(data);
    if (!report)
        return false;
    if (auto* d = delegate())
        d->progressReport(*this, *report);
    return true;
}

void Terminal::osciTerm2(Bytes data)
{
    auto content = parseInlineContent(data);
    auto* d = delegate();
    if (!d)
        return;
    // The passOn case hands over the raw payload and the image case the parsed fields; any other
    // kind is dropped.
    if (content.kind == InlineContent::Case::passOn)
        d->iTermContent(*this, data);
    else if (content.kind == InlineContent::Case::image)
        d->createImage(*this, content.data, content.width, content.height, content.preserveAspectRatio);
}

} // namespace tervex
