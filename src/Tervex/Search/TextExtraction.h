#pragma once

#include <Tervex/Screen/Buffer.h>
#include <Tervex/Screen/Position.h>
#include <Tervex/Search/Line.h>
#include <Tervex/Search/LinkMatch.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tervex {

class Terminal;

// Turns the cells of a screen buffer back into text the way a user copies it: soft-wrapped rows
// joined, a line break where a row ended on its own, unwritten cells at row ends dropped,
// double-width and clustered characters given once. Reads only. End positions are exclusive.
class TextExtraction {
public:
    // `characterOf` is the terminal's text of a cell.
    explicit TextExtraction(CellCharacter characterOf = nullptr);

    // Every row of the ring, each encoded with `encoding` (an ICU converter name) and ended by
    // 0x0A; a row the encoding cannot represent exactly is left out whole.
    static std::vector<std::uint8_t> getBufferAsData(Buffer& buffer, const std::string& encoding = "UTF-8");

    std::string getText(Position start, Position end, Buffer& buffer) const;
    std::vector<Line> getSelectedLines(Position p1, Position p2, Buffer& buffer) const;
    std::string translateBufferLineToString(Buffer& buffer, std::int64_t line, std::int64_t start, std::int64_t end) const;

private:
    std::vector<Line> selectedLines(Position start, Position end, Buffer& buffer) const;

    CellCharacter characterOf_;
};

// The terminal's extraction operations: the dump of a buffer, the text between two positions of
// the active buffer, of the buffer views draw from, or of any buffer of the terminal.
std::vector<std::uint8_t> getBufferAsData(const Terminal& terminal, BufferKind kind = BufferKind::active,
    const std::string& encoding = "UTF-8");
std::string getText(const Terminal& terminal, Position start, Position end);
std::string getDisplayText(const Terminal& terminal, Position start, Position end);
std::vector<Line> getSelectedLines(const Terminal& terminal, Position p1, Position p2, Buffer& buffer);

} // namespace tervex
