#pragma once

#include "Tervex/Screen/ScreenTestSupport.h"

#include <Tervex/Screen/Buffer.h>

#include <string>
#include <string_view>

namespace tervex::testing {

// Writes ASCII text into one row from `col`, leaving the cursor alone; each cell may carry a payload.
inline void writeRow(Buffer& buffer, std::int64_t row, std::int64_t col, std::string_view text, TinyAtom payload = {})
{
    auto& line = buffer.lines()[row];
    for (char c : text) {
        CharData cell(CharData::defaultAttr, std::int32_t(static_cast<unsigned char>(c)));
        cell.payload = payload;
        line.set(col++, cell);
    }
}

// A double-width character at `col` and its empty right half.
inline void writeWide(Buffer& buffer, std::int64_t row, std::int64_t col, char32_t scalar, TinyAtom payload = {})
{
    auto& line = buffer.lines()[row];
    CharData left(CharData::defaultAttr, std::int32_t(scalar), 2);
    left.payload = payload;
    line.set(col, left);
    CharData right(CharData::defaultAttr, 0, 0);
    right.payload = payload;
    line.set(col + 1, right);
}

// Prints from the cursor with autowrap, as a program's output would.
inline void printFromHome(Buffer& buffer, std::string_view text)
{
    buffer.setX(0);
    buffer.setY(0);
    printAscii(buffer, text);
}

inline TinyAtom atom(const std::string& payload) { return *TinyAtom::lookup(payload); }

} // namespace tervex::testing
