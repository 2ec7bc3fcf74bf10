// The folder picker against a Kelvo test host on loopback QUIC, offscreen.
#include "RemoteProjectTestSupport.h"

#include <KelvoApp/Hosts/KelvoHostWorkspace.h>
#include <KelvoUI/Projects/KelvoRemoteDirectoryPicker.h>

#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

// Supplies the entry for the served folder by hand, because the model is entered with a file entry
// rather than a path and the tests enter it without clicking a row.
class RemoteDirectoryPickerTest : public RemoteProjectTest {
protected:
    KelvoRemoteFile projectFolder() const
    {
        KelvoRemoteFile folder;
        folder.path = root().string();
        folder.nameBytes = "project";
        folder.kind = KelvoRemoteFileKind::directory;
        return folder;
    }
};

// Reads the rows in widget order without sorting them, so a comparison checks the order of the
// folders as well as their names.
std::vector<QString> listed(const KelvoRemoteDirectoryPicker& picker)
{
    std::vector<QString> names;
    for (int row = 0; row < picker.folderList()->count(); ++row)
        names.push_back(picker.folderList()->item(row)->text());
    return names;
}

TEST_F(RemoteDirectoryPickerTest, TheUserWalksDownFromTheStartAndConfirmsTheFolderShown)
{
    fs::create_directories(root() / "beta");
    fs::create_directories(root() / "alpha" / "inner");
    write(root() / "file.txt");
    fs::create_symlink(root() / "alpha", root() / "link");
    auto workspace = connectedWorkspace();
    std::vector<std::pair<std::string, std::string>> confirmed;
    KelvoRemoteDirectoryPicker picker(workspace, [&](const std::string& path, const std::string& title) {
        confirmed.emplace_back(path, title);
    });
    EXPECT_EQ(picker.shownContent(), "loading");
    ASSERT_EQ(picker.breadcrumbButtons().size(), 1u);
    EXPECT_EQ(picker.breadcrumbButtons()[0]->text(), "~");
    EXPECT_FALSE(picker.goUpButton()->isEnabled());
    // Confirming works before the picker is shown and before a listing has arrived: the path is
    // then "." and the title is the "~" of the single crumb.
    picker.confirmButton()->click();
    EXPECT_EQ(confirmed.back(), (std::pair<std::string, std::string>{".", "~"}));

    // The start folder is the one the host serves.
    picker.show();
    ASSERT_TRUE(processEventsUntil([&] { return picker.shownContent() == "list"; }));
    EXPECT_EQ(listed(picker), (std::vector<QString>{"project"}));
    EXPECT_FALSE(picker.errorAlert());

    // A folder the host refuses keeps the rows shown and says why.
    KelvoRemoteFile outside;
    outside.path = "/etc";
    outside.nameBytes = "etc";
    outside.kind = KelvoRemoteFileKind::directory;
    picker.model()->enter(outside);
    ASSERT_TRUE(processEventsUntil([&] { return picker.errorAlert() != nullptr; }));
    EXPECT_EQ(picker.errorAlert()->text(), "无法读取目录");
    EXPECT_FALSE(picker.errorAlert()->informativeText().isEmpty());
    // Text set on the model reaches the open alert at once, and its markup is escaped rather than
    // rendered.
    picker.model()->setErrorMessage("<b>denied</b>");
    EXPECT_TRUE(picker.errorAlert()->informativeText().contains("&lt;b&gt;denied"));
    EXPECT_EQ(listed(picker), (std::vector<QString>{"project"}));
    picker.errorAlert()->buttons()[0]->click();
    EXPECT_FALSE(picker.model()->errorMessage());
    // Leaves the refused folder before the next one is entered. The trail counted further down
    // holds just the start, project and alpha, so "etc" must be gone by then.
    picker.goUpButton()->click();

    picker.model()->enter(projectFolder());
    // Neither file.txt nor link is listed, although link points at a folder, and alpha comes
    // before beta although beta was made first.
    ASSERT_TRUE(processEventsUntil([&] { return listed(picker) == std::vector<QString>{"alpha", "beta"}; }));
    EXPECT_TRUE(picker.goUpButton()->isEnabled());

    const std::size_t before = listings();
    // The last crumb is the folder already shown. Clicking it sends no request, so the host's
    // count of listings stays as it was.
    picker.breadcrumbButtons().back()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(listings(), before);

    // The signal is emitted directly in place of a mouse click. Row 0 is alpha, which makes the
    // third crumb appear before the host has answered.
    emit picker.folderList()->itemClicked(picker.folderList()->item(0));
    ASSERT_EQ(picker.breadcrumbButtons().size(), 3u);
    // The parent's folders stay until the new listing arrives.
    EXPECT_EQ(picker.shownContent(), "list");
    ASSERT_TRUE(processEventsUntil([&] { return listed(picker) == std::vector<QString>{"inner"}; }));
    picker.confirmButton()->click();
    // The callback gets the full path on the host, with the folder's bare name as the title.
    EXPECT_EQ(confirmed.back(), (std::pair<std::string, std::string>{remote("alpha"), "alpha"}));

    picker.breadcrumbButtons()[0]->click();
    EXPECT_EQ(picker.model()->locations().size(), 1u);

    QSignalSpy dismissed(&picker, &KelvoRemoteDirectoryPicker::dismissed);
    picker.cancelButton()->click();
    EXPECT_EQ(dismissed.count(), 1);
    // Cancelling confirms nothing: the two entries come from "." at the start and from alpha.
    EXPECT_EQ(confirmed.size(), 2u);
}

TEST_F(RemoteDirectoryPickerTest, AFolderOfFilesAndLinksShowsNoSubfolders)
{
    write(root() / "only.txt");
    fs::create_directories(folder_ / "elsewhere");
    // The link leads to a folder outside the served one, and it still does not count as a
    // subfolder.
    fs::create_symlink(folder_ / "elsewhere", root() / "link");
    auto workspace = connectedWorkspace();
    KelvoRemoteDirectoryPicker picker(workspace, {});
    picker.model()->enter(projectFolder());
    picker.show();
    // A listing that holds no folders ends in its own "empty" content, distinct from "loading" and
    // from an error.
    ASSERT_TRUE(processEventsUntil([&] { return picker.shownContent() == "empty"; }));
    EXPECT_FALSE(picker.errorAlert());
}

} // namespace
} // namespace kelvo::test
