/*
 * Builds two hash maps from one repository status, badges by joined path and change counts by
 * folder, in a single pass of the constructor. The lookups afterwards only read them, and a
 * missing key gives no badge or a count of zero.
 */
#include <KelvoCore/Client/KelvoGitStatusIndex.h>

namespace kelvo {

KelvoGitStatusIndex::KelvoGitStatusIndex(const KelvoGitRepositoryStatus& status)
{
    for (const auto& file : status.files) {
        const std::string path = KelvoGitRepositoryStatus::join(status.repositoryRoot, file.path);
        // The first entry of a path wins; a later duplicate leaves the badge alone.
        badges_.try_emplace(path, file.badge());
        countBelow(path);
    }
}

// Every folder the path lies strictly below, each once: the prefixes that a slash ends or
// that a slash follows.
void KelvoGitStatusIndex::countBelow(std::string_view path)
{
    for (std::size_t length = 0; length < path.size(); ++length) {
        // For "/r/a" this passes the prefixes "", "/", "/r" and "/r/".
        if (path[length] != '/' && (length == 0 || path[length - 1] != '/'))
            continue;
        const std::string_view folder = path.substr(0, length);
        if (const auto found = counts_.find(folder); found != counts_.end())
            ++found->second;
        else
            counts_.emplace(std::string(folder), 1);
    }
}

std::optional<std::string> KelvoGitStatusIndex::badge(std::string_view remotePath) const
{
    const auto found = badges_.find(remotePath);
    return found == badges_.end() ? std::nullopt : std::optional(found->second);
}

std::ptrdiff_t KelvoGitStatusIndex::changedFileCount(std::string_view remoteFolderPath) const
{
    const auto found = counts_.find(remoteFolderPath);
    return found == counts_.end() ? 0 : found->second;
}

} // namespace kelvo
