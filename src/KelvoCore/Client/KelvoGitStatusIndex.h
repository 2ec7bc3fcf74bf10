#pragma once

#include <KelvoCore/Client/KelvoGitStatus.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kelvo {

// A repository status by remote path, built once per status, so that a row of the file tree
// finds its file's mark and its folder's count of changes without going through every change.
class KelvoGitStatusIndex {
public:
    KelvoGitStatusIndex() = default;
    explicit KelvoGitStatusIndex(const KelvoGitRepositoryStatus& status);

    // The badge of the first entry whose joined path is the remote path, as status() finds it.
    std::optional<std::string> badge(std::string_view remotePath) const;
    // As changedFileCount() of the status counts them.
    std::ptrdiff_t changedFileCount(std::string_view remoteFolderPath) const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    template <typename Value>
    using ByPath = std::unordered_map<std::string, Value, Hash, std::equal_to<>>;

    void countBelow(std::string_view path);

    ByPath<std::string> badges_;
    ByPath<std::ptrdiff_t> counts_;
};

} // namespace kelvo
