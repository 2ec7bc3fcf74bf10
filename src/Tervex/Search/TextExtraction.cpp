/*
 * Reads text out of buffer cells in two ways. The dump encodes each ring row separately and
 * appends the bytes. The range reading puts its positions in order, limits them to the existing
 * rows, and builds Line objects from row fragments, joining wrapped rows and holding blank rows
 * back until content follows. The functions at the end bind both to a terminal, supplying its
 * buffer and, for ranges, its way of reading a cell.
 */
#include <Tervex/Search/TextExtraction.h>

#include <Tervex/Screen/CharacterBreaks.h>
#include <Tervex/Search/LinkLookup.h>
#include <Tervex/Terminal/Terminal.h>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace tervex {

namespace {

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// The bytes of `text` in `converter`'s encoding, or none when a character has no exact form.
std::optional<std::string> encodeExactly(UConverter* converter, const std::string& text)
{
    auto unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetFromUnicode(converter);
    // A first pass with no output space only measures: ICU reports an overflow together with the
    // length needed, so that status is expected here. Other failures mean the text could not be
    // converted.
    auto needed = ucnv_fromUChars(converter, nullptr, 0, unicode.getBuffer(), unicode.length(), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return std::nullopt;
    std::string out(std::size_t(needed), '\0');
    status = U_ZERO_ERROR;
    ucnv_resetFromUnicode(converter);
    ucnv_fromUChars(converter, out.data(), needed, unicode.getBuffer(), unicode.length(), &status);
    // The buffer is exactly as long as the bytes, leaving no room for a terminating zero; ICU
    // notes this with a warning, which is not a failure.
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        return std::nullopt;
    return out;
}

} // namespace

TextExtraction::TextExtraction(CellCharacter characterOf)
    : characterOf_(characterOf ? std::move(characterOf) : CellCharacter([](const CharData& cell) { return cell.getCharacter(); }))
{
}

std::vector<std::uint8_t> TextExtraction::getBufferAsData(Buffer& buffer, const std::string& encoding)
{
    std::vector<std::uint8_t> out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(encoding.c_str(), &status));
    if (U_FAILURE(status))
        return out;
    // By default ICU writes a substitute for a character the encoding lacks. Stopping turns that
    // into an error, which encodeExactly() reports as none.
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return out;

    auto& lines = buffer.lines();
    for (std::int64_t row = 0; row < lines.count(); ++row) {
        auto encoded = encodeExactly(converter.get(), lines[row].translateToString(true));
        // The row's line feed is skipped too, so the dump can have fewer lines than the ring. With
        // US-ASCII, a row containing "é" leaves no trace.
        if (!encoded)
            continue;
        out.insert(out.end(), encoded->begin(), encoded->end());
        out.push_back(0x0A);
    }
    return out;
}

// Adds no separators of its own; line breaks are already fragments within the lines.
std::string TextExtraction::getText(Position start, Position end, Buffer& buffer) const
{
    std::string out;
    for (const auto& line : getSelectedLines(start, end, buffer))
        out += line.toString();
    return out;
}

// Accepts the positions in either order. Equal positions enclose nothing, and a first row outside
// the ring gives no lines. A last row past the ring is cut back, so with 10 rows a range from row
// 8 to row 99 ends at row 9; selectAll() depends on this.
std::vector<Line> TextExtraction::getSelectedLines(Position p1, Position p2, Buffer& buffer) const
{
    switch (Position::compare(p1, p2)) {
    case Position::compareResult::equal:
        return {};
    case Position::compareResult::after:
        std::swap(p1, p2);
        break;
    case Position::compareResult::before:
        break;
    }
    auto count = buffer.lines().count();
    if (p1.row < 0 || p1.row >= count)
        return {};
    if (p2.row >= count)
        p2.row = count - 1;
    return selectedLines(p1, p2, buffer);
}

std::string TextExtraction::translateBufferLineToString(Buffer& buffer, std::int64_t line, std::int64_t start, std::int64_t end) const
{
    auto text = buffer.translateBufferLineToString(line, true, start, end, true,
        [this](const CharData& cell) { return std::optional<std::string>(characterOf_(cell)); });
    // Empty cells between written ones come out as zero characters and are copied as spaces.
    // Replacing bytes is harmless in UTF-8, where a zero byte occurs only as that character.
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// Blank rows wait in pending, and only a later row with content releases them, so blank rows at
// the end of the range add nothing. For rows "a", blank, "b", none wrapped, the result is three
// lines: "a" with a break, a lone break, and "b". There is at least one Line from the outset, so
// result.back() is valid throughout.
std::vector<Line> TextExtraction::selectedLines(Position start, Position end, Buffer& buffer) const
{
    std::vector<Line> result(1);
    std::vector<LineFragment> pending;
    auto fragment = [](std::string text, std::int64_t row, std::int64_t location) {
        // Counted before the text is moved into the fragment, and in characters rather than bytes.
        auto length = CharacterBreaks::characterCount(text);
        return LineFragment{std::move(text), row, location, length};
    };
    auto flushPending = [&] {
        std::int64_t previous = -1;
        for (auto& piece : pending) {
            // Each break carries the number of the row it ends, so it stays on that row's Line,
            // and a new Line begins when the row number changes.
            if (previous != -1 && piece.line != previous)
                result.emplace_back();
            previous = piece.line;
            result.back().add(std::move(piece));
        }
        pending.clear();
    };
    auto breakLine = [&](std::int64_t previousRow) {
        result.back().add(LineFragment::newLine(previousRow));
        result.emplace_back();
    };

    auto& lines = buffer.lines();
    if (lines[start.row].hasAnyContent()) {
        // An end of -1 takes the row to its end, used when the range continues on later rows.
        auto endCol = start.row == end.row ? end.col : -1;
        result.back().add(fragment(translateBufferLineToString(buffer, start.row, start.col, endCol), start.row, start.col));
    }
    for (auto row = start.row + 1; row < end.row; ++row) {
        auto& line = lines[row];
        bool wrapped = line.isWrapped();
        auto text = translateBufferLineToString(buffer, row, 0, -1);
        if (line.hasAnyContent()) {
            flushPending();
            // A wrapped row continues the one above, so its text joins the same Line without a
            // break.
            if (!wrapped)
                breakLine(row - 1);
            result.back().add(fragment(std::move(text), row, 0));
        } else {
            if (!wrapped)
                pending.push_back(LineFragment::newLine(row - 1));
            pending.push_back(fragment(std::move(text), row, 0));
        }
    }
    if (end.row != start.row && lines[end.row].hasAnyContent()) {
        flushPending();
        auto text = translateBufferLineToString(buffer, end.row, 0, end.col);
        if (!lines[end.row].isWrapped())
            breakLine(end.row - 1);
        result.back().add(fragment(std::move(text), end.row, 0));
    }
    return result;
}

std::vector<std::uint8_t> getBufferAsData(const Terminal& terminal, BufferKind kind, const std::string& encoding)
{
    return TextExtraction::getBufferAsData(bufferFromKind(terminal, kind), encoding);
}

std::string getText(const Terminal& terminal, Position start, Position end)
{
    return TextExtraction(cellCharacter(terminal)).getText(start, end, *terminal.buffer);
}

// The selection reads through this one, because its positions are rows of the display buffer,
// which need not be the active one.
std::string getDisplayText(const Terminal& terminal, Position start, Position end)
{
    return TextExtraction(cellCharacter(terminal)).getText(start, end, terminal.displayBuffer());
}

std::vector<Line> getSelectedLines(const Terminal& terminal, Position p1, Position p2, Buffer& buffer)
{
    return TextExtraction(cellCharacter(terminal)).getSelectedLines(p1, p2, buffer);
}

} // namespace tervex
