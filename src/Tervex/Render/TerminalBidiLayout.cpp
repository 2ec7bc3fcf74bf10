/*
 * Answers what the view asks about single rows: the layout, the base direction, how far a change
 * spreads and a revision to compare. Rows in implicit mode are answered through their whole
 * paragraph, other rows from their own presentation state alone. No state is kept here.
 */
#include <Tervex/Render/TerminalBidi.h>

#include <Tervex/Screen/Buffer.h>
#include <Tervex/Terminal/Terminal.h>

#include <algorithm>

namespace tervex {

namespace {

bool inBuffer(std::int64_t row, Buffer& buffer)
{
    return row >= 0 && row < buffer.lines().count();
}

bool isImplicit(Buffer& buffer, std::int64_t row)
{
    return buffer.lines()[row].bidiState().supportMode == BidiSupportMode::implicit;
}

} // namespace

std::shared_ptr<const BidiRowLayout> TerminalBidi::layout(std::int64_t row, Buffer& buffer, std::int64_t cols,
    const Terminal& terminal, FontIdentity font, BidiHostPolicy hostPolicy)
{
    if (hostPolicy != BidiHostPolicy::respectTerminal || !inBuffer(row, buffer))
        return nullptr;
    const BidiPresentationState state = buffer.lines()[row].bidiState();
    if (state.supportMode == BidiSupportMode::implicit) {
        const auto paragraph = paragraphResult(row, buffer, cols, terminal, font);
        return paragraph ? paragraph->layout(row) : nullptr;
    }
    // Explicit left-to-right text is already in visual order, so it gets no layout.
    if (state.fallbackDirection == BidiDirection::rightToLeft)
        return explicitRightToLeftLayout(row, buffer, cols, terminal);
    return nullptr;
}

BidiDirection TerminalBidi::resolvedBaseDirection(std::int64_t row, Buffer& buffer, std::int64_t cols,
    const Terminal& terminal, FontIdentity font, BidiHostPolicy hostPolicy)
{
    if (hostPolicy != BidiHostPolicy::respectTerminal || !inBuffer(row, buffer))
        return BidiDirection::leftToRight;
    const BidiPresentationState state = buffer.lines()[row].bidiState();
    if (state.supportMode != BidiSupportMode::implicit)
        return state.fallbackDirection;
    const auto paragraph = paragraphResult(row, buffer, cols, terminal, font);
    // A paragraph longer than the row limit has no result, and the row's own fallback direction
    // stands in.
    return paragraph ? paragraph->baseDirection : state.fallbackDirection;
}

TerminalBidi::RowRange TerminalBidi::renderingDependencyRange(RowRange rows, Buffer& buffer, std::int64_t maximumRows)
{
    if (buffer.lines().isEmpty())
        return rows;
    const std::int64_t last = buffer.lines().count() - 1;
    // Rows outside the buffer are clamped into it: with 10 rows, 8 through 12 becomes 8 through 9.
    const std::int64_t lo = std::max<std::int64_t>(0, std::min(rows.lowerBound, last));
    const std::int64_t hi = std::max(lo, std::min(rows.upperBound, last));
    RowRange result{lo, hi};
    if (isImplicit(buffer, lo)) {
        // With paragraphs at rows 3 to 7 and 9 to 10, a change of rows 5 to 9 widens to 3 to 10.
        // An end whose paragraph exceeds the limit stays where it is.
        if (const auto bounds = paragraphBounds(lo, buffer, maximumRows)) {
            result.lowerBound = bounds->lowerBound;
            // Both ends lie in one paragraph, so its bounds are the answer and a second walk is
            // spared.
            if (bounds->contains(hi)) {
                result.upperBound = bounds->upperBound;
                return result;
            }
        }
    }
    if (isImplicit(buffer, hi)) {
        if (const auto bounds = paragraphBounds(hi, buffer, maximumRows))
            result.upperBound = bounds->upperBound;
    }
    return result;
}

std::int64_t TerminalBidi::layoutRevision(std::int64_t row, Buffer& buffer, std::int64_t maximumRows)
{
    if (!inBuffer(row, buffer) || !isImplicit(buffer, row))
        return 0;
    const auto bounds = paragraphBounds(row, buffer, maximumRows);
    return bounds ? paragraphRevision(*bounds, buffer) : 0;
}

} // namespace tervex
