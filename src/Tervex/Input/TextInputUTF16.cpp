/*
 * Maps UTF-16 offsets onto the character boundaries ICU finds, for the carets and ranges of a
 * text-input client. The rounding functions build a Boundaries for one call, clamp the offset into
 * the text and step to a boundary in the wanted direction. No iterator is kept between calls, so a
 * changed text needs no invalidation.
 */
#include <Tervex/Input/TextInputUTF16.h>

#include <unicode/ubrk.h>

#include <algorithm>
#include <memory>

namespace tervex {

namespace {

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// The ICU iterator reads the caller's text in place, so the text must outlive this object. For
// "e", U+0301, "x" the boundaries are 0, 2 and 3.
class Boundaries {
public:
    explicit Boundaries(std::u16string_view text)
        : count_(static_cast<std::int64_t>(text.size()))
    {
        UErrorCode status = U_ZERO_ERROR;
        iterator_.reset(ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.data()),
            static_cast<int32_t>(text.size()), &status));
        if (U_FAILURE(status))
            iterator_.reset();
    }

    std::int64_t count() const { return count_; }

    bool isBoundary(std::int64_t offset) const
    {
        // Both ends count as boundaries without asking ICU, which stops the loops in align before
        // they leave the text.
        if (offset <= 0 || offset >= count_)
            return true;
        // Without ICU's rules, fall back to code points.
        return iterator_ ? ubrk_isBoundary(iterator_.get(), static_cast<int32_t>(offset)) != 0 : true;
    }

    std::int64_t align(std::int64_t offset, TextInputUTF16Rounding rounding) const
    {
        offset = std::clamp<std::int64_t>(offset, 0, count_);
        if (rounding == TextInputUTF16Rounding::forward) {
            while (!isBoundary(offset))
                ++offset;
        } else {
            while (!isBoundary(offset))
                --offset;
        }
        return offset;
    }

    // Needs a boundary above 0: from 0 it would return -1.
    std::int64_t previous(std::int64_t boundary) const
    {
        std::int64_t offset = boundary - 1;
        while (!isBoundary(offset))
            --offset;
        return offset;
    }

private:
    std::int64_t count_;
    std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator_;
};

} // namespace

std::int64_t textInputUTF16Count(std::u16string_view text)
{
    return static_cast<std::int64_t>(text.size());
}

TextInputPosition textInputIndex(std::u16string_view text, std::int64_t utf16Offset, TextInputUTF16Rounding rounding)
{
    return Boundaries(text).align(utf16Offset, rounding);
}

std::int64_t textInputUTF16Offset(std::u16string_view text, TextInputPosition index)
{
    auto count = textInputUTF16Count(text);
    // An index outside the text, even a negative one, becomes the end of the text.
    return index < 0 || index > count ? count : index;
}

std::int64_t textInputValidUTF16Offset(std::u16string_view text, std::int64_t utf16Offset, TextInputUTF16Rounding rounding)
{
    return textInputUTF16Offset(text, textInputIndex(text, utf16Offset, rounding));
}

std::int64_t textInputOffset(std::u16string_view text, std::int64_t utf16Offset, std::int64_t advancedByUTF16Distance)
{
    // Rounding follows the direction of travel, or a step could land back where it began: over
    // "e", U+0301, one unit forward from 0 gives 1, then 2; one back from 2 gives 1, then 0.
    auto rounding = advancedByUTF16Distance >= 0 ? TextInputUTF16Rounding::forward : TextInputUTF16Rounding::backward;
    return Boundaries(text).align(utf16Offset + advancedByUTF16Distance, rounding);
}

TextInputRange textInputRange(std::u16string_view text, std::int64_t startUTF16Offset, std::int64_t endUTF16Offset)
{
    Boundaries boundaries(text);
    auto start = std::clamp<std::int64_t>(startUTF16Offset, 0, boundaries.count());
    // With start as the lower limit, an end that lies before it gives an empty range at start.
    auto end = std::clamp<std::int64_t>(endUTF16Offset, start, boundaries.count());
    if (start == end) {
        // A caret must stay empty: rounding outwards as below would turn offset 1 inside a
        // two-unit character into the range 0 to 2.
        auto at = boundaries.align(start, TextInputUTF16Rounding::forward);
        return {at, at};
    }
    return {boundaries.align(start, TextInputUTF16Rounding::backward), boundaries.align(end, TextInputUTF16Rounding::forward)};
}

std::optional<TextInputRange> textInputCharacterRange(std::u16string_view text, std::int64_t beforeUTF16Offset)
{
    Boundaries boundaries(text);
    // An offset inside a character moves to its end, so the range covers that whole character.
    auto end = boundaries.align(beforeUTF16Offset, TextInputUTF16Rounding::forward);
    // Nothing precedes offset 0, and previous needs a boundary above it.
    if (end == 0)
        return std::nullopt;
    return TextInputRange{boundaries.previous(end), end};
}

} // namespace tervex
