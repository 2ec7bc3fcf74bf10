#include <KelvoProtocol/KelvoPeerText.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace kelvo::KelvoPeerText {

namespace {

// Controls (C0, DEL, C1) could drive a terminal or break lines, and so could the line and
// paragraph separators; the direction marks, embeddings, overrides and isolates could show the
// text in another order than it was sent.
bool harmful(UChar32 scalar)
{
    if (scalar < 0x20 || (scalar >= 0x7F && scalar < 0xA0))
        return true;
    const auto type = u_charType(scalar);
    return type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR || u_hasBinaryProperty(scalar, UCHAR_BIDI_CONTROL);
}

} // namespace

std::string shown(std::string_view text)
{
    std::string out;
    out.reserve(std::min(text.size(), shownLength * 4));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    std::size_t characters = 0;
    for (std::int32_t at = 0; at < length;) {
        if (characters == shownLength) {
            out += "…";
            break;
        }
        UChar32 scalar = 0;
        U8_NEXT(bytes, at, length, scalar);
        if (scalar < 0) {
            scalar = 0xFFFD;
        } else if (harmful(scalar)) {
            scalar = ' ';
        }
        // A scalar that U8_NEXT gave or U+FFFD: always valid, at most four bytes.
        char encoded[U8_MAX_LENGTH];
        std::int32_t size = 0;
        U8_APPEND_UNSAFE(encoded, size, scalar);
        out.append(encoded, static_cast<std::size_t>(size));
        ++characters;
    }
    return out;
}

} // namespace kelvo::KelvoPeerText
