/*
 * Turns a screen or buffer location into a clamped cell of the line ring and looks for a link
 * there. Hyperlink payloads attached to cells are tried first; text detection runs only if they
 * give nothing and the mode permits it. The free functions at the end wire this to a terminal's
 * width, cell text and display buffer.
 */
#include <Tervex/Search/LinkLookup.h>

#include <Tervex/Support/UTF8.h>
#include <Tervex/Terminal/Terminal.h>

#include <algorithm>

namespace tervex {

LinkLookup::LinkLookup(std::int64_t cols, CellCharacter characterOf)
    : cols_(cols)
    , implicit_(cols, std::move(characterOf))
{
}

std::optional<LinkMatch> LinkLookup::linkMatch(Buffer& displayBuffer, const LinkLookupLocation& location, LinkLookupMode mode) const
{
    auto position = resolveLinkLocation(location, displayBuffer);
    if (!position)
        return std::nullopt;
    // A cell whose payload code yields no URI counts as no explicit link, so text detection still
    // gets its turn.
    if (auto match = explicitLinkMatch(*position, displayBuffer))
        return match;
    if (mode == LinkLookupMode::explicitAndImplicit)
        return implicit_.implicitLinkMatch(*position, displayBuffer);
    return std::nullopt;
}

std::optional<std::string> LinkLookup::link(Buffer& displayBuffer, const LinkLookupLocation& location, LinkLookupMode mode) const
{
    if (auto match = linkMatch(displayBuffer, location, mode))
        return match->text;
    return std::nullopt;
}

std::optional<std::string> LinkLookup::parseHyperlinkPayload(const std::string& payload)
{
    // Only the first ";" separates, so "id=a;b;c" gives "b;c". A payload ending right after it
    // gives an empty string, not nullopt.
    auto separator = payload.find(';');
    if (separator == std::string::npos)
        return std::nullopt;
    return payload.substr(separator + 1);
}

std::optional<Position> LinkLookup::resolveLinkLocation(const LinkLookupLocation& location, Buffer& buffer) const
{
    auto row = location.position.row;
    if (location.kind == LinkLookupLocation::Kind::screen)
        row += buffer.yDisp();
    auto count = buffer.lines().count();
    if (count == 0)
        return std::nullopt;
    // Out-of-range locations snap to the nearest cell: with 80 columns, column 95 becomes 79 and
    // row -3 becomes 0. Only an empty ring has no answer.
    row = std::max<std::int64_t>(0, std::min(row, count - 1));
    auto col = std::max<std::int64_t>(0, std::min(location.position.col, cols_ - 1));
    return Position(col, row);
}

std::int64_t LinkLookup::usableWidth(BufferLine& line) const
{
    return std::min(cols_, line.count());
}

std::optional<std::uint16_t> LinkLookup::payloadCode(const Position& position, Buffer& buffer) const
{
    if (position.row < 0 || position.row >= buffer.lines().count())
        return std::nullopt;
    auto& line = buffer.lines()[position.row];
    auto width = usableWidth(line);
    if (width <= 0)
        return std::nullopt;
    auto col = std::max<std::int64_t>(0, std::min(position.col, width - 1));
    const auto& cell = line[col];
    if (cell.payload.code != 0)
        return cell.payload.code;
    // The right half of a double-width character belongs to the link of its left half.
    if (cell.code == 0 && col > 0 && line[col - 1].width == 2 && line[col - 1].payload.code != 0)
        return line[col - 1].payload.code;
    return std::nullopt;
}

std::optional<LinkMatch> LinkLookup::explicitLinkMatch(const Position& position, Buffer& buffer) const
{
    auto code = payloadCode(position, buffer);
    if (!code)
        return std::nullopt;
    auto& line = buffer.lines()[position.row];
    auto width = usableWidth(line);
    if (width <= 0)
        return std::nullopt;

    // Grows the range both ways while the code stays the same, within this row only. If columns 4
    // to 8 share a code, a lookup at 6 gives the half-open range 4 to 9.
    auto start = position.col;
    while (start > 0 && payloadCode(Position(start - 1, position.row), buffer) == code)
        --start;
    auto end = position.col;
    // The width test must stay: payloadCode clamps columns to the last cell, so a link reaching
    // the row's end would otherwise match forever.
    while (end < width && payloadCode(Position(end, position.row), buffer) == code)
        ++end;
    if (start >= end)
        return std::nullopt;

    // On the right half of a wide character the code came from the left cell, so the payload is
    // sought there too.
    auto payload = line[position.col].getPayload();
    if (!payload)
        payload = line[std::max<std::int64_t>(0, position.col - 1)].getPayload();
    if (!payload)
        return std::nullopt;
    auto uri = parseHyperlinkPayload(*payload);
    if (!uri)
        return std::nullopt;
    ColumnRange range{start, end};
    return LinkMatch{*uri, position.row, range, true, {{position.row, range}}};
}

CellCharacter cellCharacter(const Terminal& terminal)
{
    // Holds the terminal by reference, so the returned function must not outlive it.
    return [&terminal](const CharData& cell) {
        std::string text;
        for (char32_t scalar : terminal.getCharacter(cell))
            utf8::append(text, scalar);
        return text;
    };
}

Buffer& bufferFromKind(const Terminal& terminal, BufferKind kind)
{
    switch (kind) {
    case BufferKind::normal:
        return *terminal.normalBuffer;
    case BufferKind::alt:
        return *terminal.altBuffer;
    case BufferKind::active:
        break;
    }
    return *terminal.buffer;
}

std::optional<LinkMatch> linkMatch(const Terminal& terminal, const LinkLookupLocation& location, LinkLookupMode mode)
{
    // The lookup is built anew for each call, so it uses the terminal's current width.
    return LinkLookup(terminal.cols, cellCharacter(terminal)).linkMatch(terminal.displayBuffer(), location, mode);
}

std::optional<std::string> link(const Terminal& terminal, const LinkLookupLocation& location, LinkLookupMode mode)
{
    if (auto match = linkMatch(terminal, location, mode))
        return match->text;
    return std::nullopt;
}

} // namespace tervex
