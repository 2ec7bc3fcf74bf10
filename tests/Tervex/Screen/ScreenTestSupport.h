#pragma once

#include <Tervex/Screen/Buffer.h>

#include <memory>
#include <string>
#include <string_view>

namespace tervex::testing {

// The terminal's scroll at the bottom of a region that ends on the last row, as the engine runs it.
inline void scrollBufferUp(Buffer& buffer, bool isWrapped)
{
    auto& lines = buffer.lines();
    if (lines.isFull()) {
        lines.recycle(CharData::defaultAttr);
        if (buffer.hasScrollback)
            ++buffer.linesTop;
    } else {
        lines.push(buffer.getBlankLine(CharData::defaultAttr));
        buffer.setYBase(buffer.yBase() + 1);
        buffer.setYDisp(buffer.yDisp() + 1);
    }
    lines[buffer.yBase() + buffer.scrollBottom()].setIsWrapped(isWrapped);
}

inline std::unique_ptr<Buffer> makeBuffer(std::int64_t cols, std::int64_t rows, std::optional<std::int64_t> scrollback)
{
    auto buffer = std::make_unique<Buffer>(cols, rows, 8, scrollback);
    Buffer* raw = buffer.get();
    buffer->scroll = [raw](bool isWrapped) { scrollBufferUp(*raw, isWrapped); };
    buffer->fillViewportRows();
    buffer->setWraparound(true);
    return buffer;
}

inline std::int64_t printAscii(Buffer& buffer, std::string_view text)
{
    return buffer.insertAsciiRun({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
        CharData::defaultAttr, nullptr);
}

// A line feed with carriage return at the bottom of the screen.
inline void newLine(Buffer& buffer)
{
    buffer.setX(0);
    if (buffer.y() < buffer.scrollBottom())
        buffer.setY(buffer.y() + 1);
    else
        buffer.scroll(false);
}

inline std::string rowText(Buffer& buffer, std::int64_t ringIndex)
{
    return buffer.translateBufferLineToString(ringIndex, true);
}

inline std::string screenRowText(Buffer& buffer, std::int64_t screenRow)
{
    return rowText(buffer, buffer.yBase() + screenRow);
}

} // namespace tervex::testing
