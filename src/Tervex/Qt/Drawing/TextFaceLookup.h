#pragma once

#include <QString>

#include <optional>

namespace tervex {

// The installed face without colour glyphs that fontconfig ranks first for `family` among those
// that have `scalar`; none where no such face is installed. Answers are kept for the process.
std::optional<QString> textFaceFamilyFor(char32_t scalar, const QString& family);

// Whether the faces of `family` draw colour glyphs (a colour emoji family). Kept for the process.
bool isColourFamily(const QString& family);

} // namespace tervex
