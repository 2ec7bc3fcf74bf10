#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kelvo {

// One read-only file tab of a remote project. The path is the remote path's raw bytes.
struct KelvoRemoteOpenFileState {
    std::string path;
    std::int64_t cursorLine = 0;
    std::int64_t cursorColumn = 0;
    std::int64_t topVisibleLine = 0;

    // Negative positions are stored as 0; later assignments are stored as given.
    explicit KelvoRemoteOpenFileState(std::string path, std::int64_t cursorLine = 0, std::int64_t cursorColumn = 0,
        std::int64_t topVisibleLine = 0)
        : path(std::move(path))
        , cursorLine(std::max<std::int64_t>(cursorLine, 0))
        , cursorColumn(std::max<std::int64_t>(cursorColumn, 0))
        , topVisibleLine(std::max<std::int64_t>(topVisibleLine, 0))
    {
    }

    bool operator==(const KelvoRemoteOpenFileState&) const = default;
};

} // namespace kelvo

template <>
struct std::hash<kelvo::KelvoRemoteOpenFileState> {
    std::size_t operator()(const kelvo::KelvoRemoteOpenFileState& file) const noexcept
    {
        std::size_t seed = std::hash<std::string>{}(file.path);
        for (std::int64_t value : {file.cursorLine, file.cursorColumn, file.topVisibleLine})
            seed ^= std::hash<std::int64_t>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};
