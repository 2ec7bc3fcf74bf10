#pragma once

#include <string>
#include <string_view>

namespace kelvo {

// Whether a remote file opens in the text viewer, decided from its name alone, and the name
// a remote path is shown by.
class KelvoRemoteTextFile {
public:
    KelvoRemoteTextFile() = delete;

    // Text unless a fixed list or the system's file-type database places the name's extension
    // among images, movies, audio, PDF or archives.
    static bool shouldOpenAsText(std::string_view name);
    // The bytes after the last "/", as UTF-8 with ill-formed sequences replaced.
    static std::string displayName(std::string_view path);
};

} // namespace kelvo
