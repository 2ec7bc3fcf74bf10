/*
 * Splits UTF-16 or UTF-8 text into grapheme clusters with ICU. Each entry point wraps its text in
 * a UText, lets a shared helper walk the boundaries and hand every start to a callback, then
 * closes the UText. The break iterator behind that walk is one per thread and keeps state between
 * calls, so each walk must first give it the new text. When ICU fails, two of the functions fall
 * back to code points and the third returns nothing.
 */
#include <Tervex/Screen/CharacterBreaks.h>

#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <memory>

namespace tervex {

namespace {

// Made once a thread: creating a break iterator costs far more than using one.
icu::BreakIterator* characterBreakIterator()
{
    thread_local std::unique_ptr<icu::BreakIterator> breaks = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // A failure is kept as null for the life of the thread, so creation is not tried again.
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return breaks.get();
}

// Calls `each` with every character start of the text held by `ut`, or returns false.
template <typename Each>
bool forEachStart(UText* ut, std::int64_t length, Each each)
{
    icu::BreakIterator* breaks = characterBreakIterator();
    if (!breaks)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    breaks->setText(ut, status);
    if (U_FAILURE(status))
        return false;
    // ICU also reports the end of the text as a boundary; `at < length` drops it, so empty text
    // yields no start.
    for (std::int32_t at = breaks->first(); at != icu::BreakIterator::DONE && at < length; at = breaks->next())
        each(at);
    return true;
}

} // namespace

std::vector<std::int32_t> CharacterBreaks::characterStarts(std::u16string_view text)
{
    std::vector<std::int32_t> starts;
    // CR is excluded because CR LF forms one character of two units.
    if (std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit < 0x300 && unit != u'\r'; }))
        return starts;
    const auto length = std::int32_t(text.size());
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUChars(nullptr, reinterpret_cast<const UChar*>(text.data()), length, &status);
    bool segmented = U_SUCCESS(status) && forEachStart(ut, length, [&](std::int32_t at) { starts.push_back(at); });
    utext_close(ut);
    if (!segmented) {
        // Without break data every code point counts as one character.
        starts.clear();
        for (std::int32_t at = 0; at < length;) {
            // A surrogate pair advances by two units, so its second half gets no start.
            starts.push_back(at);
            U16_FWD_1(text.data(), at, length);
        }
    }
    return starts;
}

std::int64_t CharacterBreaks::characterCount(std::string_view utf8)
{
    if (std::all_of(utf8.begin(), utf8.end(), [](char byte) { return std::uint8_t(byte) < 0x80 && byte != '\r'; }))
        return std::int64_t(utf8.size());
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, utf8.data(), std::int64_t(utf8.size()), &status);
    std::int64_t count = 0;
    bool segmented = U_SUCCESS(status) && forEachStart(ut, std::int64_t(utf8.size()), [&](std::int32_t) { ++count; });
    utext_close(ut);
    if (!segmented) {
        count = 0;
        // Counts the bytes that are not UTF-8 continuation bytes: C3 A9 adds one.
        for (char byte : utf8)
            count += (std::uint8_t(byte) & 0xC0) != 0x80;
    }
    return count;
}

// The views returned point into `utf8` and are valid only as long as its bytes.
std::vector<std::string_view> CharacterBreaks::leadingCharacters(std::string_view utf8, std::size_t limit)
{
    std::vector<std::string_view> characters;
    if (utf8.empty())
        return characters;
    std::vector<std::size_t> starts;
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, utf8.data(), std::int64_t(utf8.size()), &status);
    bool segmented = U_SUCCESS(status) && forEachStart(ut, std::int64_t(utf8.size()), [&](std::int32_t at) {
        // Keeps one start beyond the limit, as a character ends where the next begins.
        if (starts.size() <= limit)
            starts.push_back(std::size_t(at));
    });
    utext_close(ut);
    if (!segmented)
        return characters;
    // Closes the last character of a short text. With "abcd" and limit 2 the starts become 0, 1,
    // 2, 4, and the loop stops after "a" and "b".
    starts.push_back(utf8.size());
    for (std::size_t i = 0; i + 1 < starts.size() && characters.size() < limit; ++i)
        characters.push_back(utf8.substr(starts[i], starts[i + 1] - starts[i]));
    return characters;
}

} // namespace tervex
