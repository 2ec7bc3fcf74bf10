#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace kelvo {

// A local path that names something other than a regular file where one is read whole: a
// FIFO, a device, a socket or a folder would block the reader or never end.
class KelvoNotRegularFileError : public std::runtime_error {
public:
    explicit KelvoNotRegularFileError(const std::filesystem::path& path);
};

// Opens a local file for reading without waiting on it and keeps the descriptor only for a
// regular file, judged on the open descriptor itself so that nothing can be swapped in between
// (a link is followed). Throws KelvoNotRegularFileError, or std::system_error with `purpose`.
int openRegularFileForReading(const std::filesystem::path& path, const std::string& purpose);

} // namespace kelvo
