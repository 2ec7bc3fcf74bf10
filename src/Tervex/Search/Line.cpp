/*
 * Reads a logical line back out of its fragments: where it starts, its joined text, and which
 * fragment holds a character offset. Start queries on a line without fragments give nullopt, not
 * row 0.
 */
#include <Tervex/Search/Line.h>

namespace tervex {

std::optional<std::int64_t> Line::startLine() const
{
    if (fragments.empty())
        return std::nullopt;
    return fragments.front().line;
}

std::optional<std::int64_t> Line::startLocation() const
{
    if (fragments.empty())
        return std::nullopt;
    return fragments.front().location;
}

std::string Line::toString() const
{
    std::string out;
    for (const auto& fragment : fragments) {
        if (fragment.text)
            out += *fragment.text;
    }
    return out;
}

std::int64_t Line::getFragmentIndex(std::int64_t position) const
{
    // Sums the fragments' own lengths, not the cached `length`. With lengths 5, 1 and 4, offset 5
    // is not below 5 but is below 6, giving index 1.
    std::int64_t sum = 0;
    for (std::size_t index = 0; index < fragments.size(); ++index) {
        sum += fragments[index].length;
        if (position < sum)
            return std::int64_t(index);
    }
    return std::int64_t(fragments.size()) - 1;
}

std::string Line::debugDescription() const
{
    if (fragments.empty())
        return "[]";
    std::string out = std::to_string(fragments.size()) + "/" + std::to_string(length) + ": [";
    for (const auto& fragment : fragments) {
        if (fragment.text)
            out += *fragment.text == "\n" ? "\\n" : *fragment.text;
        out += "][";
    }
    return out;
}

} // namespace tervex
