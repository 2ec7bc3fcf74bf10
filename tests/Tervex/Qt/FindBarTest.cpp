/*
 * Drives the find bar, the find commands and the default link opener and checks what they leave
 * behind. The fixture feeds one terminal three lines that hold "foo" three times. Tests type into
 * the bar's field with simulated keys or call the commands, then read the result from the view's
 * selection and its match summary. Bar, commands and summary share one view, so the steps of a
 * test build on each other: an expectation holds only for the match that the step before it
 * selected. The link test stands apart and works on files in a temporary directory.
 */
#include "ViewTestSupport.h"

#include <Tervex/Qt/DefaultLinkOpener.h>
#include <Tervex/Qt/TerminalFindBar.h>
#include <Tervex/Qt/TerminalView.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

using namespace tervex;

namespace {

using Summary = std::pair<std::int64_t, std::int64_t>;

class FindBarTest : public ::testing::Test {
protected:
    FindBarTest()
        : view(QRect(0, 0, 600, 200), testMonoFont())
    {
        // The matches start at column 0, column 4 and column 0 of the three rows, and stepping
        // forward visits them from top to bottom.
        view.getTerminal().feed("foo one\r\nbar foo\r\nfoo three");
        // A child widget's isVisible() stays false while its parent is hidden, so the bar's
        // visibility can only be checked in a shown view.
        view.show();
    }

    TerminalFindBar& openBar()
    {
        view.showFindBar(true);
        view.findBar()->setSearchText(""); // the bar opens with the application's last term
        return *view.findBar();
    }

    // The first number is the position of the current match counted from 1, or 0 when there is
    // none; the second is the total. Summary(2, 3) is the second of three.
    Summary summary() { return view.searchMatchSummary("foo"); }

    TerminalView view;
};

} // namespace

TEST_F(FindBarTest, TypingSearchesAndReturnStepsWithTheSummary)
{
    EXPECT_EQ(summary(), Summary(0, 3)) << "before any find";
    TerminalFindBar& bar = openBar();
    ASSERT_TRUE(bar.isVisible());
    EXPECT_EQ(bar.searchField()->placeholderText(), "Find");
    QTest::keyClicks(bar.searchField(), "fo");
    // The last letter is a key press of its own: "fo" grows to "foo" and the first match stays
    // selected, instead of the search moving on to the second.
    QTest::keyClick(bar.searchField(), Qt::Key_O);
    EXPECT_EQ(summary(), Summary(1, 3)) << "a growing term keeps its match";
    EXPECT_EQ(view.selection().getSelectedText(), "foo");
    QTest::keyClick(bar.searchField(), Qt::Key_Return);
    EXPECT_EQ(summary(), Summary(2, 3));
    QTest::keyClick(bar.searchField(), Qt::Key_Return);
    EXPECT_EQ(summary(), Summary(3, 3));
    // Shift makes Return step backwards, from match 3 to match 2.
    QTest::keyClick(bar.searchField(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(summary(), Summary(2, 3));
    EXPECT_EQ(bar.searchText(), "foo") << "Return inserts nothing";
    // The last argument limits the count: with 1 the total stops at 1, and the current match,
    // which is the second, lies outside it and reads as 0.
    EXPECT_EQ(view.searchMatchSummary("foo", {}, 1), Summary(0, 1));

    QTest::keyClick(bar.searchField(), Qt::Key_Escape);
    EXPECT_TRUE(bar.isHidden());
    EXPECT_EQ(bar.searchText(), "foo");
    // With the bar hidden the menu's next uses the last term.
    view.performFindAction(2);
    EXPECT_EQ(summary(), Summary(3, 3));
}

TEST_F(FindBarTest, ClearingTheFieldClearsTheSearchAndOptionsReport)
{
    TerminalFindBar& bar = openBar();
    std::optional<SearchOptions> reported;
    // The handler already installed is kept and called by the replacement; otherwise the options
    // would be recorded but the search would not follow them.
    auto forward = bar.onOptionsChanged;
    bar.onOptionsChanged = [&](SearchOptions options) {
        reported = options;
        forward(options);
    };
    // Options start out case-insensitive, so "FOO" finds "foo" and selects it.
    QTest::keyClicks(bar.searchField(), "FOO");
    EXPECT_TRUE(view.selection().active());
    bar.regexButton()->click();
    ASSERT_TRUE(reported);
    EXPECT_TRUE(reported->regex);
    EXPECT_FALSE(reported->caseSensitive);
    bar.caseSensitiveButton()->click();
    EXPECT_FALSE(view.selection().active()) << "case-sensitive FOO matches nothing";

    bool changed = false;
    bar.onSearchChanged = [&](const QString&) { changed = true; };
    bar.setSearchText("other");
    EXPECT_FALSE(changed) << "setting the text is not an edit";
}

TEST_F(FindBarTest, FindCommandsAndTheirEnabling)
{
    EXPECT_TRUE(view.validateFindAction(1));
    EXPECT_FALSE(view.validateFindAction(7)) << "nothing selected";
    EXPECT_TRUE(view.validateFindAction(12));
    EXPECT_FALSE(view.validateFindAction(4));
    EXPECT_FALSE(view.findNext("absent"));
    EXPECT_FALSE(view.selection().active());
    ASSERT_TRUE(view.findNext("three"));
    EXPECT_TRUE(view.validateFindAction(7));
    // Takes the selected "three" as the search term, which is why the command is refused until
    // something is selected. The term reaches both the bar's field and the static find string,
    // which other views see too.
    view.performFindAction(7);
    EXPECT_EQ(TerminalView::findPasteboardString(), "three");
    EXPECT_EQ(view.findBar()->searchText(), "three");
    view.clearSearch();
    EXPECT_FALSE(view.selection().active());
}

TEST(DefaultLinkOpener, OpensWebMailAndShellLinksAndNeverPrograms)
{
    for (const char* allowed : {"https://example.org/a?b", "http://example.org", "mailto:a@example.org", "ssh://host:22"})
        EXPECT_TRUE(defaultLinkURL(allowed)) << allowed;
    for (const char* refused : {"javascript:alert(1)", "smb://server/share", "notes.txt", "notes.txt:12", "file:///bin/sh",
             "/bin/sh", "~/../../bin/sh"})
        EXPECT_FALSE(defaultLinkURL(refused)) << refused;

    QTemporaryDir dir;
    const QString document = dir.filePath("a.c");
    const QString script = dir.filePath("run.sh");
    for (const QString& path : {document, script}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Both files are empty; the execute permission is what makes run.sh a program and has it
    // refused as a path and as a file URL.
    QFile(script).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(defaultLinkURL(document.toStdString()), QUrl::fromLocalFile(document));
    // A line and column after the name are cut off, so ":12:5" still opens a.c. A third number is
    // not accepted.
    EXPECT_EQ(defaultLinkURL((document + ":12:5").toStdString()), QUrl::fromLocalFile(document));
    EXPECT_FALSE(defaultLinkURL((document + ":12:5:7").toStdString()));
    // A directory is accepted, although directories normally carry execute permission as well.
    EXPECT_EQ(defaultLinkURL(dir.path().toStdString()), QUrl::fromLocalFile(dir.path()));
    EXPECT_FALSE(defaultLinkURL(script.toStdString()));
    EXPECT_FALSE(defaultLinkURL(QUrl::fromLocalFile(script).toString().toStdString()));
}
