/*
 * Sorts characters by their Unicode general category and writes the hidden ones out as code
 * points, copying the rest unchanged.
 */
#include <Tervex/Support/VisibleText.h>

#include <Tervex/Support/UTF8.h>

#include <unicode/uchar.h>

#include <cstdio>

namespace tervex {

bool VisibleText::isHidden(char32_t scalar)
{
    switch (u_charType(static_cast<UChar32>(scalar))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return false;
    }
}

std::string VisibleText::showingHidden(std::string_view text)
{
    // Repaired first, because decodeFirst answers none at an ill-formed sequence too, which would
    // end the loop early.
    const std::string valid = utf8::replacingInvalid(text);
    std::string out;
    out.reserve(valid.size());
    std::string_view rest = valid;
    while (auto next = utf8::decodeFirst(rest)) {
        const auto [scalar, length] = *next;
        if (isHidden(scalar)) {
            // The longest name has six digits and takes 11 bytes with its final zero.
            char name[16];
            std::snprintf(name, sizeof name, "<U+%04X>", static_cast<unsigned>(scalar));
            out += name;
        } else {
            out.append(rest.substr(0, length));
        }
        rest.remove_prefix(length);
    }
    return out;
}

} // namespace tervex
