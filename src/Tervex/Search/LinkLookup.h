#pragma once

#include <Tervex/Screen/Buffer.h>
#include <Tervex/Search/ImplicitLinkDetector.h>
#include <Tervex/Search/LinkMatch.h>

#include <optional>
#include <string>

namespace tervex {

class Terminal;

// The link under a cell of the buffer views draw from: an explicit (OSC 8) hyperlink first,
// then, when the mode allows it, a URL or path found in the text. Reads only.
class LinkLookup {
public:
    // `cols` is the terminal's width, `characterOf` its text of a cell.
    LinkLookup(std::int64_t cols, CellCharacter characterOf);

    std::optional<LinkMatch> linkMatch(Buffer& displayBuffer, const LinkLookupLocation& location, LinkLookupMode mode) const;
    std::optional<std::string> link(Buffer& displayBuffer, const LinkLookupLocation& location, LinkLookupMode mode) const;

    // The URI of a hyperlink payload "params;uri": everything after the first ";".
    static std::optional<std::string> parseHyperlinkPayload(const std::string& payload);

private:
    std::optional<Position> resolveLinkLocation(const LinkLookupLocation& location, Buffer& buffer) const;
    std::optional<std::uint16_t> payloadCode(const Position& position, Buffer& buffer) const;
    std::optional<LinkMatch> explicitLinkMatch(const Position& position, Buffer& buffer) const;
    std::int64_t usableWidth(BufferLine& line) const;

    std::int64_t cols_;
    ImplicitLinkDetector implicit_;
};

// The terminal's text of a cell, grapheme clusters stored by the terminal whole.
CellCharacter cellCharacter(const Terminal& terminal);

// The buffer a kind names, read at the time of the call.
Buffer& bufferFromKind(const Terminal& terminal, BufferKind kind);

// The link under a cell of the buffer the terminal's views draw from.
std::optional<LinkMatch> linkMatch(const Terminal& terminal, const LinkLookupLocation& location, LinkLookupMode mode);
std::optional<std::string> link(const Terminal& terminal, const LinkLookupLocation& location, LinkLookupMode mode);

} // namespace tervex
