#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kelvo {

// Puts a finished part file at its destination in one step. With `overwrite` an existing
// destination is replaced; without it the move fails with EEXIST and both files stay.
// Failures are std::system_error.
void placeFinishedFile(const std::filesystem::path& part, const std::filesystem::path& destination, bool overwrite);

// Creates the folder and its missing parents 0700 whatever the umask; folders that exist stay as
// they are. Failures are std::system_error whose text begins with `failure`.
void createPrivateFolders(const std::filesystem::path& folder, const std::string& failure);

// Writes the bytes to the path through a temporary sibling moved over it; the file is 0600.
void writeFileAtomically(const std::filesystem::path& path, const std::string& bytes);

// The bytes of a small file; none when it cannot be read.
std::optional<std::string> readSmallFile(const std::filesystem::path& path);

} // namespace kelvo
