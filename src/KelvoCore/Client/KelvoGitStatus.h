#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvo {

struct KelvoGitFileStatus {
    std::string path; // relative to the repository root, bytes
    std::string indexStatus;
    std::string worktreeStatus;
    std::string originalPath; // bytes

    // The one-letter mark a file shows: untracked first, then the work tree, then the index.
    std::string badge() const;

    bool operator==(const KelvoGitFileStatus& other) const;
};

struct KelvoGitRepositoryStatus {
    std::string repositoryRoot; // bytes
    std::string branch;
    bool isDetached = false;
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    std::vector<KelvoGitFileStatus> files;

    // The first entry whose joined path equals the remote path byte for byte.
    std::optional<KelvoGitFileStatus> status(const std::string& remotePath) const;
    // Entries strictly below the folder, counted once each.
    std::ptrdiff_t changedFileCount(const std::string& remoteFolderPath) const;

    bool operator==(const KelvoGitRepositoryStatus& other) const;

private:
    friend class KelvoGitStatusIndex;
    static std::string join(const std::string& root, const std::string& path);
};

} // namespace kelvo

template <>
struct std::hash<kelvo::KelvoGitFileStatus> {
    std::size_t operator()(const kelvo::KelvoGitFileStatus& status) const noexcept;
};
