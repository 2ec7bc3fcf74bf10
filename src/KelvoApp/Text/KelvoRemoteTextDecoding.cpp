#include <KelvoApp/Text/KelvoRemoteTextCache.h>

#include <KelvoApp/Text/KelvoRemoteTextCacheError.h>
#include <Tervex/Support/UTF8.h>

#include <algorithm>

namespace kelvo {

namespace {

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
            tervex::utf8::append(text, unit);
            continue;
        }
        if (unit > 0xDBFF || i + 4 > bytes.size())
            throw KelvoRemoteTextCacheError::unsupportedEncoding();
        const char16_t trail = unitAt(i + 2);
        if (trail < 0xDC00 || trail > 0xDFFF)
            throw KelvoRemoteTextCacheError::unsupportedEncoding();
        tervex::utf8::append(text, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(trail) - 0xDC00));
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
        // A view without storage has no pointer to search from, and none is needed.
        const void* found = start < text.size() ? std::memchr(text.data() + start, '\n', text.size() - start) : nullptr;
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
        if (!tervex::utf8::isValid(rest))
            throw KelvoRemoteTextCacheError::unsupportedEncoding();
        return {splitLines(rest), "UTF-8 with BOM"};
    }
    if (beginsWith(bytes, "\xFF\xFE"sv))
        return {splitLines(transcodeUTF16(bytes.substr(2), false)), "UTF-16 LE"};
    if (beginsWith(bytes, "\xFE\xFF"sv))
        return {splitLines(transcodeUTF16(bytes.substr(2), true)), "UTF-16 BE"};
    // Without a mark a zero byte means binary content, whatever else the bytes hold.
    if (bytes.find('\0') != std::string_view::npos || !tervex::utf8::isValid(bytes))
        throw KelvoRemoteTextCacheError::unsupportedEncoding();
    return {splitLines(bytes), "UTF-8"};
}

} // namespace kelvo
