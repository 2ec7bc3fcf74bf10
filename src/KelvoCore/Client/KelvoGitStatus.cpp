/*
 * Answers questions about a Git status: the badge of a file, the file behind a remote path, and
 * how many changed files lie below a folder. Paths in the list are relative to the repository
 * root, so lookups join them to it before comparing. Equality and hashing treat canonically
 * equivalent Unicode status letters as the same.
 */
#include <KelvoCore/Client/KelvoGitStatus.h>

#include <KelvoCore/Support/KelvoHashing.h>
#include <KelvoCore/Support/KelvoUnicode.h>

namespace kelvo {
namespace {

bool isUnset(const std::string& letter) { return letter.empty() || letter == "."; }

} // namespace

std::string KelvoGitFileStatus::badge() const
{
    // Order decides: "?" on either side wins, then the worktree letter, then the index letter.
    // Index "A" with worktree "M" gives "M"; index "A" with worktree "." gives "A".
    if (indexStatus == "?" || worktreeStatus == "?")
        return "?";
    if (!isUnset(worktreeStatus))
        return worktreeStatus;
    if (!isUnset(indexStatus))
        return indexStatus;
    return "M";
}

bool KelvoGitFileStatus::operator==(const KelvoGitFileStatus& other) const
{
    return path == other.path && KelvoUnicode::canonicallyEqual(indexStatus, other.indexStatus) && KelvoUnicode::canonicallyEqual(worktreeStatus, other.worktreeStatus) && originalPath == other.originalPath;
}

std::string KelvoGitRepositoryStatus::join(const std::string& root, const std::string& path)
{
    if (root.empty() || root == ".")
        return path;
    if (root.back() == '/')
        return root + path;
    return root + "/" + path;
}

std::optional<KelvoGitFileStatus> KelvoGitRepositoryStatus::status(const std::string& remotePath) const
{
    for (const auto& file : files) {
        if (join(repositoryRoot, file.path) == remotePath)
            return file;
    }
    return std::nullopt;
}

std::ptrdiff_t KelvoGitRepositoryStatus::changedFileCount(const std::string& folder) const
{
    std::ptrdiff_t count = 0;
    for (const auto& file : files) {
        const std::string joined = join(repositoryRoot, file.path);
        // The size test also keeps the index below in range.
        if (folder.size() >= joined.size() || joined.compare(0, folder.size(), folder) != 0)
            continue;
        // The match must end at a path separator: for "/r/a/b.txt" the folder "/r/a" counts, while
        // "/r/a/b" stops before "." and doesn't.
        if ((!folder.empty() && folder.back() == '/') || joined[folder.size()] == '/')
            ++count;
    }
    return count;
}

bool KelvoGitRepositoryStatus::operator==(const KelvoGitRepositoryStatus& other) const
{
    return repositoryRoot == other.repositoryRoot && KelvoUnicode::canonicallyEqual(branch, other.branch) && isDetached == other.isDetached && ahead == other.ahead && behind == other.behind && files == other.files;
}

} // namespace kelvo

std::size_t std::hash<kelvo::KelvoGitFileStatus>::operator()(const kelvo::KelvoGitFileStatus& status) const noexcept
{
    std::size_t seed = 0;
    kelvo::hashCombine(seed, status.path);
    // Hashes the canonical form because operator== compares canonically; equal values must have
    // equal hashes.
    kelvo::hashCombine(seed, kelvo::KelvoUnicode::canonicalForm(status.indexStatus));
    kelvo::hashCombine(seed, kelvo::KelvoUnicode::canonicalForm(status.worktreeStatus));
    kelvo::hashCombine(seed, status.originalPath);
    return seed;
}
