#pragma once

#include <filesystem>

namespace kelvo {

// $XDG_DATA_HOME, or ~/.local/share when it is unset, empty or not absolute.
std::filesystem::path xdgDataHome();

// $XDG_CACHE_HOME, or ~/.cache when it is unset, empty or not absolute.
std::filesystem::path xdgCacheHome();

} // namespace kelvo
