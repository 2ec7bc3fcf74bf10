// A host's remote projects as tabs, offscreen, against a Kelvo test host.
#include "RemoteProjectTestSupport.h"

#include <KelvoApp/Hosts/KelvoHostWorkspace.h>
#include <KelvoUI/Projects/KelvoRemoteDirectoryPicker.h>
#include <KelvoUI/Projects/KelvoRemoteFilesView.h>
#include <KelvoUI/Projects/KelvoRemoteProjectsView.h>
#include <KelvoUI/Style/KelvoEmptyState.h>
#include <KelvoUI/Tabs/KelvoTerminalTabBar.h>
#include <KelvoUI/Tabs/KelvoTerminalTabStrip.h>
#include <KelvoUI/Tabs/KelvoTerminalWorkspaceView.h>
#include <KelvoUI/Tabs/KelvoTopBarButton.h>

#include <QDialog>
#include <QPushButton>

namespace kelvo::test {
namespace {

class RemoteProjectsViewTest : public RemoteProjectTest { };

TEST_F(RemoteProjectsViewTest, ProjectsOpenFromThePickerAndClosingSelectsTheNextTab)
{
    // The workspace is made but never connected, so tab handling is tested without waiting for the
    // host.
    auto workspace = makeWorkspace();
    KelvoRemoteProjectsView view(workspace);
    view.show();
    EXPECT_EQ(view.tabWorkspace().content(), &view.emptyState());
    EXPECT_FALSE(view.tabWorkspace().tabBar()->createButton()->isEnabled());

    // The empty state's button opens the picker also while the host is not connected.
    view.emptyState().button()->click();
    ASSERT_TRUE(view.pickerSheet());
    auto* picker = view.pickerSheet()->findChild<KelvoRemoteDirectoryPicker*>();
    ASSERT_TRUE(picker);
    // With no connection there is no listing to click in, so the folder entry is built by hand and
    // entered through the model.
    KelvoRemoteFile folder;
    folder.path = root().string();
    folder.nameBytes = "project";
    folder.kind = KelvoRemoteFileKind::directory;
    picker->model()->enter(folder);
    picker->confirmButton()->click();
    // The sheet may go away only after events are processed, and the project checks below rely on
    // the confirmed choice.
    ASSERT_TRUE(processEventsUntil([&] { return !view.pickerSheet(); }));
    ASSERT_EQ(workspace->remoteProjects().size(), 1u);
    EXPECT_EQ(workspace->remoteProjects()[0].displayName, "project");
    ASSERT_TRUE(view.filesView());
    EXPECT_EQ(view.tabWorkspace().content(), view.filesView());

    // These two are opened on the workspace itself, not through the picker; the view must pick up
    // their tabs all the same.
    const KelvoUUID second = workspace->openRemoteProject("/srv/b", "b");
    const KelvoUUID third = workspace->openRemoteProject("/srv/c", "c");
    EXPECT_EQ(view.tabWorkspace().tabBar()->strip()->tabs().size(), 3u);
    workspace->selectRemoteProject(second);
    // The pointer is kept to show that a change of directory leaves the same files view in place
    // instead of building a new one.
    KelvoRemoteFilesView* shown = view.filesView();
    EXPECT_EQ(shown->projectID(), second);
    workspace->updateRemoteProjectDirectory(second, "/srv/b/x");
    EXPECT_EQ(view.filesView(), shown);
    // The closed project is the selected one and sits in the middle of three, so landing on the
    // third shows that the next tab wins over the previous one.
    workspace->closeRemoteProject(second);
    EXPECT_EQ(view.filesView()->projectID(), third);
    workspace->closeRemoteProject(third);
    // After the other two are closed, the project from the picker is the one left at index 0.
    workspace->closeRemoteProject(workspace->remoteProjects()[0].id);
    EXPECT_EQ(view.tabWorkspace().content(), &view.emptyState());
    EXPECT_FALSE(view.filesView());
}

} // namespace
} // namespace kelvo::test
