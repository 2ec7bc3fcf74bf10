/*
 * Runs ICU over one text and answers questions about its order. `make` resolves the paragraph once
 * and keeps that result; `lineGlyphs` then reorders one range at a time into the reused `line_`
 * object, while `levels` reads straight from the paragraph. Because every `lineGlyphs` call
 * overwrites `line_`, calls on one object must not overlap, even though the method is const.
 */
#include <Tervex/Render/BidiTypesetter.h>

#include <unicode/ubidi.h>

#include <algorithm>
#include <limits>

namespace tervex {

std::unique_ptr<BidiTypesetter> BidiTypesetter::make(std::u16string text, BidiDirection direction)
{
    if (text.empty() || text.size() > std::size_t(std::numeric_limits<std::int32_t>::max()))
        return nullptr;
    UBiDi* paragraph = ubidi_open();
    UBiDi* line = ubidi_open();
    // Ownership passes before the null check, so the destructor closes whichever handle did open.
    // The text must also be in its final place first, since ICU keeps a pointer to it.
    std::unique_ptr<BidiTypesetter> typesetter(new BidiTypesetter(std::move(text), paragraph, line));
    if (!paragraph || !line)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    const UBiDiLevel level = direction == BidiDirection::rightToLeft ? 1 : 0;
    ubidi_setPara(paragraph, typesetter->text_.data(), std::int32_t(typesetter->text_.size()), level, nullptr, &status);
    if (U_FAILURE(status))
        return nullptr;
    return typesetter;
}

BidiTypesetter::BidiTypesetter(std::u16string text, UBiDi* paragraph, UBiDi* line)
    : text_(std::move(text))
    , paragraph_(paragraph)
    , line_(line)
{
}

BidiTypesetter::~BidiTypesetter()
{
    // The line refers to the paragraph, so it goes first.
    if (line_)
        ubidi_close(line_);
    if (paragraph_)
        ubidi_close(paragraph_);
}

std::optional<std::vector<BidiGlyph>> BidiTypesetter::lineGlyphs(std::int64_t start, std::int64_t limit) const
{
    // An empty range is refused too, so a returned list holds at least one glyph.
    if (start < 0 || limit > length() || start >= limit)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    ubidi_setLine(paragraph_, std::int32_t(start), std::int32_t(limit), line_, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    const std::int32_t runs = ubidi_countRuns(line_, &status);
    if (U_FAILURE(status))
        return std::nullopt;

    std::vector<BidiGlyph> glyphs;
    glyphs.reserve(std::size_t(limit - start));
    double x = 0;
    for (std::int32_t run = 0; run < runs; ++run) {
        std::int32_t logicalStart = 0;
        std::int32_t runLength = 0;
        const bool rtl = ubidi_getVisualRun(line_, run, &logicalStart, &runLength) == UBIDI_RTL;
        for (std::int32_t k = 0; k < runLength; ++k) {
            // Run positions count from the line's start. With `start` 10, a right-to-left run at 2
            // of length 3 gives 14, 13, 12.
            const std::int32_t logical = rtl ? logicalStart + runLength - 1 - k : logicalStart + k;
            glyphs.push_back({start + logical, x, rtl});
            x += 1;
        }
    }
    return glyphs;
}

std::vector<std::uint8_t> BidiTypesetter::levels(std::int64_t start, std::int64_t limit) const
{
    std::vector<std::uint8_t> result;
    // Out-of-range bounds are trimmed here instead of refused, so the result may be shorter than
    // asked for, or empty.
    start = std::max<std::int64_t>(0, start);
    limit = std::min(limit, length());
    result.reserve(std::size_t(std::max<std::int64_t>(0, limit - start)));
    for (std::int64_t i = start; i < limit; ++i)
        result.push_back(ubidi_getLevelAt(paragraph_, std::int32_t(i)));
    return result;
}

} // namespace tervex
