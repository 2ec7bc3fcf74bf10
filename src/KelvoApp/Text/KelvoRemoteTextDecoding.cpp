#include <KelvoApp/Text/KelvoRemoteTextCache.h>

#include <KelvoApp/Text/KelvoRemoteTextCacheError.h>

#include <algorithm>
#include <cstring>

namespace kelvo {

namespace {

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Well-formed UTF-8 as the Unicode Standard's table 3-7 defines it: no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool isWellFormedUTF8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        // Source files are mostly ASCII: skip it eight bytes at a time.
        if (i + 8 <= size) {
            std::uint64_t block;
            std::memcpy(&block, bytes + i, 8);
            if ((block & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (std::size_t k = 2; k < length; ++k) {
            if (!isContinuation(bytes[i + k]))
                return false;
        }
        i += length;
    }
    return true;
}

void appendUTF8(std::string& out, char32_t scalar)
{
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xC0 | (scalar >> 6));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        out += static_cast<char>(0xE0 | (scalar >> 12));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (scalar >> 18));
        out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
}

// Strict UTF-16: an odd trailing byte or an unpaired surrogate refuses the whole text.
std::string transcodeUTF16(std::string_view bytes, bool bigEndian)
{
    if (bytes.size() % 2 != 0)
        throw KelvoRemoteTextCacheError::unsupportedEncoding();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    auto unitAt = [&](std::size_t index) -> char16_t {
        const unsigned char first = data[index], second = data[index + 1];
        return static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    };
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const char16_t unit = unitAt(i);
        if (unit < 0xD800 || unit > 0xDFFF) {
            appendUTF8(text, unit);
            continue;
        }
        if (unit > 0xDBFF || i + 4 > bytes.size())
            throw KelvoRemoteTextCacheError::unsupportedEncoding();
        const char16_t trail = unitAt(i + 2);
        if (trail < 0xDC00 || trail > 0xDFFF)
            throw KelvoRemoteTextCacheError::unsupportedEncoding();
        appendUTF8(text, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(trail) - 0xDC00));
        i += 2;
    }
    return text;
}

// Lines end at LF. A CR right before the LF belongs to the line end too, so that files
// written with CR LF read as lines rather than as one line holding the pairs; a CR alone
// stays in the text.
std::vector<std::string> splitLines(std::string_view text)
{
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t start = 0;
    for (;;) {
        const void* found = std::memchr(text.data() + start, '\n', text.size() - start);
        const std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : text.size();
        std::size_t lineEnd = end;
        if (found && lineEnd > start && text[lineEnd - 1] == '\r')
            --lineEnd;
        lines.emplace_back(text.substr(start, lineEnd - start));
        if (!found)
            return lines;
        start = end + 1;
    }
}

bool beginsWith(std::string_view bytes, std::string_view mark)
{
    return bytes.substr(0, mark.size()) == mark;
}

} // namespace

KelvoRemoteTextCache::Decoded KelvoRemoteTextCache::decode(std::string_view bytes)
{
    using namespace std::string_view_literals;
    if (beginsWith(bytes, "\xEF\xBB\xBF"sv)) {
        const std::string_view rest = bytes.substr(3);
        if (!isWellFormedUTF8(rest))
            throw KelvoRemoteTextCacheError::unsupportedEncoding();
        return {splitLines(rest), "UTF-8 with BOM"};
    }
    if (beginsWith(bytes, "\xFF\xFE"sv))
        return {splitLines(transcodeUTF16(bytes.substr(2), false)), "UTF-16 LE"};
    if (beginsWith(bytes, "\xFE\xFF"sv))
        return {splitLines(transcodeUTF16(bytes.substr(2), true)), "UTF-16 BE"};
    // Without a mark a zero byte means binary content, whatever else the bytes hold.
    if (bytes.find('\0') != std::string_view::npos || !isWellFormedUTF8(bytes))
        throw KelvoRemoteTextCacheError::unsupportedEncoding();
    return {splitLines(bytes), "UTF-8"};
}

} // namespace kelvo
