/*
 * Checks where previews of remote files are cached: under the test cache home, in a folder for the
 * host, then one for the file, with the server's name reduced to a single path component. The
 * folders are inspected on disk right after the location is asked for, so that call has to create
 * them too.
 */
#include "KelvoApp/Files/LocalFiles.h"
#include "KelvoApp/UITestEnvironment.h"

#include <KelvoApp/Files/KelvoPreviewLocation.h>

#include <gtest/gtest.h>

namespace kelvo {
namespace {

KelvoRemoteFile entry(std::string path, std::string name)
{
    KelvoRemoteFile file;
    file.path = std::move(path);
    file.nameBytes = std::move(name);
    return file;
}

TEST(PreviewLocationTest, ServerNamesStayInsideTheirFolder)
{
    const KelvoUUID host = KelvoUUID::random();
    // The NUL case passes its length, 5, because a plain literal would end at the NUL.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"report.pdf", "report.pdf"},
        {"", "Preview"},
        {".", "Preview"},
        {"..", "Preview"},
        {"../../etc", ".._.._etc"},
        {"a/b", "a_b"},
        {std::string("nul\0x", 5), "nul_x"},
        {"tab\tline\n", "tab_line_"},
    };
    for (const auto& [name, expected] : cases) {
        const auto location = KelvoPreviewLocation::previewCacheURL(entry("/srv/" + name, name), host);
        EXPECT_EQ(location.filename().string(), expected) << name;
        const auto folder = location.parent_path();
        EXPECT_EQ(folder.parent_path(), test::testCacheHome() / "Kelvo" / "RemotePreviews" / host.lowercaseText());
        EXPECT_EQ(folder.filename().string().size(), 64u);
        EXPECT_TRUE(std::filesystem::is_directory(folder));
    }
}

TEST(PreviewLocationTest, FoldersAreTheUsersAloneWhateverTheUmask)
{
    // Umask 0 masks no bits off, so 0700 has to come from the code creating the folders.
    const test::ScopedUmask permissive(0);
    const KelvoUUID host = KelvoUUID::random();
    const auto folder = KelvoPreviewLocation::previewCacheURL(entry("/srv/a.txt", "a.txt"), host).parent_path();
    EXPECT_EQ(test::modeOf(folder), 0700u);
    EXPECT_EQ(test::modeOf(folder.parent_path()), 0700u);
}

} // namespace
} // namespace kelvo
