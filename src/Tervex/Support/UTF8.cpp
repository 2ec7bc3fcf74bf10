/*
 * Converts between UTF-8, UTF-16 and single scalars, with ICU's macros stepping through the input
 * one character at a time. isValid, decodeFirst and scalars refuse ill-formed input, while
 * replacingInvalid, toUTF16 and fromUTF16 put U+FFFD in its place. append is the one UTF-8
 * encoder, shared by replacingInvalid and fromUTF16.
 */
#include <Tervex/Support/UTF8.h>

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstring>
#include <limits>

namespace tervex::utf8 {

namespace {

// ICU's macros index with 32-bit offsets.
bool fitsICU(std::string_view text)
{
    return text.size() <= std::size_t(std::numeric_limits<std::int32_t>::max());
}

const std::uint8_t* bytesOf(std::string_view text)
{
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

} // namespace

bool isValid(std::string_view text)
{
    if (!fitsICU(text))
        return false;
    const std::uint8_t* bytes = bytesOf(text);
    const auto length = std::int32_t(text.size());
    for (std::int32_t i = 0; i < length;) {
        // Mostly ASCII text: skip it eight bytes at a time.
        if (i + 8 <= length) {
            std::uint64_t block;
            std::memcpy(&block, bytes + i, 8);
            // A byte below 0x80 is a whole ASCII character, so when all eight top bits are clear
            // the block needs no decoding, and `i` still stands at the start of a sequence.
            if ((block & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

std::optional<std::pair<char32_t, std::size_t>> decodeFirst(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    // No sequence is longer than four bytes, so a window of four is enough, and a text of any size
    // fits ICU's 32-bit index.
    const auto length = std::int32_t(std::min<std::size_t>(text.size(), 4));
    std::int32_t i = 0;
    UChar32 c;
    U8_NEXT(bytesOf(text), i, length, c);
    if (c < 0)
        return std::nullopt;
    return std::pair{char32_t(c), std::size_t(i)};
}

std::optional<std::u32string> scalars(std::string_view text)
{
    if (!fitsICU(text))
        return std::nullopt;
    std::u32string out;
    // Enough for every case, since each scalar takes at least one byte.
    out.reserve(text.size());
    const auto length = std::int32_t(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytesOf(text), i, length, c);
        if (c < 0)
            return std::nullopt;
        out.push_back(char32_t(c));
    }
    return out;
}

std::string replacingInvalid(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::string_view rest = text.substr(at);
        const auto length = std::int32_t(std::min<std::size_t>(rest.size(), 4));
        std::int32_t i = 0;
        UChar32 c;
        // U8_NEXT steps over the maximal ill-formed subpart.
        U8_NEXT(bytesOf(rest), i, length, c);
        if (c < 0)
            append(out, 0xFFFD);
        else
            out.append(rest.substr(0, std::size_t(i)));
        // `i` is at least 1 even after a failure, so the loop ends. The bytes 41 E2 82 42 give A,
        // one U+FFFD for the cut sequence, and B.
        at += std::size_t(i);
    }
    return out;
}

void append(std::string& out, char32_t c)
{
    // The scalar is not checked, so callers must pass a valid one. U+20AC takes the three-byte
    // branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::u16string toUTF16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    const auto length = std::int32_t(std::min<std::size_t>(text.size(), std::size_t(std::numeric_limits<std::int32_t>::max())));
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT_OR_FFFD(bytesOf(text), i, length, c);
        if (U_IS_BMP(c)) {
            out.push_back(char16_t(c));
        } else {
            // U+1F600 becomes D83D DE00.
            out.push_back(char16_t(U16_LEAD(c)));
            out.push_back(char16_t(U16_TRAIL(c)));
        }
    }
    return out;
}

std::string fromUTF16(std::u16string_view units)
{
    std::string out;
    out.reserve(units.size());
    const auto length = std::int32_t(std::min<std::size_t>(units.size(), std::size_t(std::numeric_limits<std::int32_t>::max())));
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(units.data(), i, length, c);
        // U16_NEXT joins a proper pair, so a surrogate left in `c` is unpaired.
        append(out, U_IS_SURROGATE(c) ? 0xFFFD : char32_t(c));
    }
    return out;
}

} // namespace tervex::utf8
