#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo::KelvoPeerText {

// How many characters of a peer's text are shown at most.
inline constexpr std::size_t shownLength = 500;

// A text a server sent, fit to show the user: UTF-8 with invalid sequences replaced; control
// characters, line and paragraph separators and direction marks and overrides turned into
// spaces; cut after `shownLength` characters with "…" in place of the rest.
std::string shown(std::string_view text);

} // namespace kelvo::KelvoPeerText
