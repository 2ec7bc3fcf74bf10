/*
 * Applies Unicode text rules to UTF-8 through ICU: comparison by NFC form, trimming, and the
 * search for newlines and control characters. Trimming and the control character search decode one
 * scalar at a time, where a negative scalar means ill-formed input: it ends the trimming and makes
 * the search return true. canonicallyEqual builds on canonicalForm, and trimming on
 * isWhitespaceOrNewline.
 */
#include <KelvoCore/Support/KelvoUnicode.h>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace kelvo::KelvoUnicode {
namespace {

const icu::Normalizer2& nfc()
{
    // The instance is a singleton that ICU owns, so it must not be deleted.
    UErrorCode status = U_ZERO_ERROR;
    return *icu::Normalizer2::getNFCInstance(status);
}

} // namespace

bool isWhitespaceOrNewline(UChar32 c)
{
    // Foundation's set: Unicode Zs plus tab, the line and paragraph separators and U+000A-U+000D, U+0085.
    return u_charType(c) == U_SPACE_SEPARATOR || c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string canonicalForm(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString normalized = nfc().normalize(source, status);
    // When normalization fails the input comes back unchanged, so callers still have a text to
    // compare.
    if (U_FAILURE(status))
        return std::string(text);
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b)
{
    // Equal bytes need no normalization. Otherwise U+00E9 equals "e" followed by U+0301, since
    // both have the same NFC form.
    return a == b || canonicalForm(a) == canonicalForm(b);
}

std::string trimmingWhitespaceAndNewlines(std::string_view text)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(data, next, length, c);
        if (c < 0 || !isWhitespaceOrNewline(c))
            break;
        start = next;
    }
    int32_t end = length;
    // Stops at `start`, so text made only of white space comes out empty. For " a\n" start is 1
    // and end drops from 3 to 2, which leaves "a".
    while (end > start) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(data, 0, previous, c);
        if (c < 0 || !isWhitespaceOrNewline(c))
            break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

bool containsControlOrFormatCharacter(std::string_view text)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        if (c < 0)
            return true;
        const auto type = u_charType(c);
        // Tab and the line breaks are control characters too, so text of several lines gives true.
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR)
            return true;
    }
    return false;
}

// `i` must be below the size of the text. A CR LF pair counts as two newlines of one byte each.
std::size_t newlineLength(std::string_view text, std::size_t i)
{
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f')
        return 1;
    // compare() shortens its range at the end of the text, so a sequence cut off there is simply
    // unequal.
    if (text.compare(i, 2, "\xC2\x85") == 0)
        return 2;
    if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0)
        return 3;
    return 0;
}

} // namespace kelvo::KelvoUnicode
