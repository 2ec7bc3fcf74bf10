/*
 * Checks how Git status entries are found and counted by path, and that an index built from a
 * repository status gives the same answers as that status. The first tests fix the rules with
 * hand-written results; the last runs many roots and lookups through both classes. A rule changed
 * in one class must therefore change in the other too.
 */
#include <KelvoCore/Client/KelvoGitStatus.h>
#include <KelvoCore/Client/KelvoGitStatusIndex.h>

#include <gtest/gtest.h>

namespace kelvo {
namespace {

KelvoGitFileStatus entry(std::string path, std::string index = "M", std::string worktree = ".")
{
    return KelvoGitFileStatus{std::move(path), std::move(index), std::move(worktree), ""};
}

TEST(GitStatusTest, BadgeTable)
{
    struct Case {
        const char* index;
        const char* worktree;
        const char* badge;
    };
    // The worktree code wins over the index code, so M with D gives D. A dot and an empty string
    // both mean no change on that side; with no change on either, the badge is M.
    const Case cases[] = {{"?", ".", "?"}, {".", "?", "?"}, {"A", ".", "A"}, {"M", "D", "D"},
        {".", ".", "M"}, {"", "", "M"}, {"R", "", "R"}, {".", "MM", "MM"}};
    for (const auto& c : cases) {
        EXPECT_EQ(entry("f", c.index, c.worktree).badge(), c.badge) << c.index << "|" << c.worktree;
    }
}

TEST(GitStatusTest, StatusJoinsRootAndPath)
{
    struct Case {
        const char* root;
        const char* lookup;
    };
    // A root of "." or "" leaves entry paths as they are. Other roots are joined with exactly one
    // slash, even if they end in one.
    const Case found[] = {{".", "src/a"},
        {"", "src/a"},
        {"/home/u/repo", "/home/u/repo/src/a"},
        {"/home/u/repo/", "/home/u/repo/src/a"},
        {"/", "/src/a"}};
    for (const auto& c : found) {
        KelvoGitRepositoryStatus repo{c.root, "main", false, 0, 0, {entry("src/a")}};
        EXPECT_TRUE(repo.status(c.lookup).has_value()) << c.root;
    }
    // Of two entries with the same path, the first wins. A lookup with a trailing slash matches no
    // file entry.
    KelvoGitRepositoryStatus repo{"/r", "main", false, 0, 0, {entry("a", "A"), entry("a", "D")}};
    ASSERT_TRUE(repo.status("/r/a"));
    EXPECT_EQ(repo.status("/r/a")->indexStatus, "A");
    EXPECT_FALSE(repo.status("/r/a/"));
}

TEST(GitStatusTest, ChangedFileCountBelowFolder)
{
    // Only entries below the folder count: for /r/a that is a/x, since ab/y merely shares a letter
    // and a is the path itself.
    const KelvoGitRepositoryStatus repo{"/r", "main", false, 0, 0, {entry("a/x"), entry("ab/y"), entry("a")}};
    EXPECT_EQ(repo.changedFileCount("/r/a"), 1);
    EXPECT_EQ(repo.changedFileCount("/r/a/"), 1);
    EXPECT_EQ(repo.changedFileCount("/r"), 3);
    EXPECT_EQ(repo.changedFileCount("/r/a/x"), 0);
    EXPECT_EQ(repo.changedFileCount(""), 3);
    const KelvoGitRepositoryStatus relative{".", "main", false, 0, 0, {entry("a/x"), entry("/abs")}};
    EXPECT_EQ(relative.changedFileCount(""), 1);
}

// The index answers every lookup as the status itself does, odd roots and paths included.
TEST(GitStatusTest, IndexAgreesWithTheStatus)
{
    // The repeated a, the double slash and the absolute path are there to catch an index that
    // tidies paths or lets later entries win.
    const std::vector<KelvoGitFileStatus> files = {entry("a/x"), entry("ab/y", "?"), entry("a"), entry("a", "D"),
        entry("a//z", ".", "D"), entry("/abs/f"), entry("deep/er/still/f", "A")};
    const char* const roots[] = {"/r", "/r/", ".", "", "/"};
    const char* const lookups[] = {"", "/", "/r", "/r/", "/r/a", "/r/a/", "/r/a//", "/r/a/x", "/r/ab", "/r/deep",
        "/r/deep/er", "/r/deep/er/still/f", "a", "a/", "a/x", "ab", "deep/er", "/abs", "/abs/f", "//abs", "/a", "/a/"};
    for (const char* root : roots) {
        const KelvoGitRepositoryStatus repo{root, "main", false, 0, 0, files};
        const KelvoGitStatusIndex index(repo);
        for (const char* path : lookups) {
            const auto status = repo.status(path);
            EXPECT_EQ(index.badge(path), status ? std::optional(status->badge()) : std::nullopt) << root << " " << path;
            EXPECT_EQ(index.changedFileCount(path), repo.changedFileCount(path)) << root << " " << path;
        }
    }
    EXPECT_EQ(KelvoGitStatusIndex().changedFileCount(""), 0);
    EXPECT_FALSE(KelvoGitStatusIndex().badge("a"));
}

} // namespace
} // namespace kelvo
