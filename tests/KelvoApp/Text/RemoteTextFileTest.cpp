/*
 * Checks what can be told from a remote file's name or path alone: whether it opens as text, which
 * name is shown for it, and how a path splits into pieces. The tests call static functions with
 * literal strings, so they share no state and need no order.
 */
#include <KelvoApp/Text/KelvoFileName.h>
#include <KelvoApp/Text/KelvoRemoteTextFile.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo {
namespace {

TEST(RemoteTextFileTest, DecidesByNameListsAndTheTypeDatabase)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Makefile", true},
        {"MAKEFILE", true},
        {"makefile", true},
        {".env", true},
        {".gitignore", true},
        {"requirements.txt", true},
        {"README", true},
        {"LICENSE", true},
        {"notes.TXT", true},
        {"config.YAML", true},
        {"main.c", true},
        {"App.tsx", true},
        {"photo.JPG", false},
        {"backup.tar.gz", false},
        {"report.pdf", false},
        {"lib.so", false},
        {"font.woff2", false},
        // Neither list: the type database decides, and what it does not know is text.
        {"Dockerfile.prod", true},
        {"data.kelvounknown", true},
        {"Cargo.lock", true},
        {"script.pl", true},
        {"shot.psd", false},
        {"clip.mkv", false},
        {"song.ogg", false},
        {"pkg.deb", false},
        {"logo.svg", false},
        {"book.epub", false},
        {".bashrc", true},
        {"trailing.", true},
    };
    for (const auto& [name, text] : cases)
        EXPECT_EQ(KelvoRemoteTextFile::shouldOpenAsText(name), text) << name;
}

TEST(RemoteTextFileTest, DisplayNameIsTheLastComponentDecodedLeniently)
{
    // A trailing slash leaves an empty display name here, whereas lastPathComponent further down
    // drops the slash first and still finds a component.
    EXPECT_EQ(KelvoRemoteTextFile::displayName("/home/u/src/main.c"), "main.c");
    EXPECT_EQ(KelvoRemoteTextFile::displayName("main.c"), "main.c");
    EXPECT_EQ(KelvoRemoteTextFile::displayName("/home/u/src/"), "");
    EXPECT_EQ(KelvoRemoteTextFile::displayName(""), "");
    // E9 followed by a dot is not well-formed UTF-8, so that one byte becomes U+FFFD (EF BF BD)
    // and the rest of the name survives.
    EXPECT_EQ(KelvoRemoteTextFile::displayName("/d/caf\xE9.txt"), "caf\xEF\xBF\xBD.txt");
    EXPECT_EQ(KelvoRemoteTextFile::displayName("/\xE4\xB8\xAD\xE6\x96\x87.md"), "\xE4\xB8\xAD\xE6\x96\x87.md");
}

TEST(RemoteTextFileTest, FileNamePieces)
{
    EXPECT_EQ(KelvoFileName::lastPathComponent("/a/b.tsx"), "b.tsx");
    EXPECT_EQ(KelvoFileName::lastPathComponent("a/b/"), "b");
    EXPECT_EQ(KelvoFileName::lastPathComponent("/"), "/");
    EXPECT_EQ(KelvoFileName::deletingLastPathComponent("/a/b.tsx"), "/a");
    // The trailing slash goes with b, and the doubled slash before it goes too, leaving /a.
    EXPECT_EQ(KelvoFileName::deletingLastPathComponent("/a//b/"), "/a");
    EXPECT_EQ(KelvoFileName::deletingLastPathComponent("/a"), "/");
    EXPECT_EQ(KelvoFileName::deletingLastPathComponent("a"), "");
    EXPECT_EQ(KelvoFileName::deletingLastPathComponent("/"), "/");
    EXPECT_EQ(KelvoFileName::pathExtension("backup.tar.gz"), "gz");
    EXPECT_EQ(KelvoFileName::pathExtension("dir.d/README"), "");
    // A leading dot marks a hidden name and does not start an extension.
    EXPECT_EQ(KelvoFileName::pathExtension(".env"), "");
    EXPECT_EQ(KelvoFileName::lowercased("MAKEFILE"), "makefile");
    // Lower-casing reaches beyond ASCII: C3 89 becomes C3 A9.
    EXPECT_EQ(KelvoFileName::lowercased("\xC3\x89T\xC3\x89.TXT"), "\xC3\xA9t\xC3\xA9.txt");
}

} // namespace
} // namespace kelvo
