/*
 * Drives the find bar of a real terminal view with key presses, action numbers and direct calls,
 * then checks the selection, the match summary and the bar's own label. The fixture feeds three
 * lines with one foo each, which sets the totals the tests expect. The bar, the keys and the
 * actions work on the same view and its selection, so the steps within a test build on one
 * another. The last test stands apart and checks which link texts defaultLinkURL accepts.
 */
#include "../ViewTestSupport.h"

#include <Tervex/Qt/Find/TerminalFindBar.h>
#include <Tervex/Qt/Support/DefaultLinkOpener.h>
#include <Tervex/Qt/View/TerminalView.h>

#include <gtest/gtest.h>

#include <Tervex/Terminal/StateImport.h>

#include <functional>
#include <utility>
#include <vector>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

using namespace tervex;

namespace {

using Summary = std::pair<std::int64_t, std::int64_t>;

// The view's grid holding the given lines of plain text from the top.
TerminalStateImport importedScreen(const TerminalView& view, const std::vector<std::string>& lines)
{
    using Import = TerminalStateImport;
    const std::int64_t cols = view.getTerminal().cols;
    const std::int64_t rows = view.getTerminal().rows;
    auto screenRows = std::vector<Import::Row>(std::size_t(rows));
    // Each byte becomes a cell of its own, so the lines must be ASCII text that fits the columns;
    // lines beyond the last row are dropped.
    for (std::size_t r = 0; r < lines.size() && r < screenRows.size(); ++r)
        for (std::size_t c = 0; c < lines[r].size(); ++c)
            screenRows[r].cells.push_back({std::int64_t(c), std::string(1, lines[r][c]), 1, {}, std::nullopt});
    const auto screen = [&](std::vector<Import::Row> content) {
        return Import::Screen(std::move(content), 0, std::nullopt, {}, std::nullopt, 0, rows, 0, cols, {0, 8});
    };
    Import state;
    state.columns = cols;
    state.rows = rows;
    state.primary = screen(std::move(screenRows));
    state.alternate = screen(std::vector<Import::Row>(std::size_t(rows)));
    state.defaultStyle = Import::Style{0xFFFFFF, 0x000000, 0};
    return state;
}

class FindBarTest : public ::testing::Test {
protected:
    FindBarTest()
        : view(QRect(0, 0, 600, 200), testMonoFont())
    {
        view.getTerminal().feed("foo one\r\nbar foo\r\nfoo three");
        view.show();
    }

    TerminalFindBar& openBar()
    {
        view.showFindBar(true);
        view.findBar()->setSearchText(""); // the bar opens with the application's last term
        return *view.findBar();
    }

    // Pairs the number of the selected match, counted from 1, with the total, for foo whatever the
    // bar holds; the number is 0 while no match is selected.
    Summary summary() { return view.searchMatchSummary("foo"); }

    TerminalView view;
};

} // namespace

// The bar opens in the view's top trailing corner, and stays there when the view's size changes.
TEST_F(FindBarTest, TheBarOpensInTheTopTrailingCorner)
{
    const auto expectCorner = [&] {
        const QRect bar = openBar().geometry();
        EXPECT_EQ(bar.top(), TerminalFindBar::margin);
        // QRect::right() is the last column inside the rectangle, x + width - 1, hence the extra
        // 1.
        EXPECT_EQ(bar.right(), view.width() - TerminalFindBar::margin - 1);
        EXPECT_GT(bar.width(), 0);
    };
    expectCorner();
    view.hideFindBar();
    view.resize(700, 220);
    expectCorner();
}

TEST_F(FindBarTest, TypingSearchesAndReturnStepsWithTheSummary)
{
    EXPECT_EQ(summary(), Summary(0, 3)) << "before any find";
    TerminalFindBar& bar = openBar();
    ASSERT_TRUE(bar.isVisible());
    EXPECT_EQ(bar.searchField()->placeholderText(), "Find");
    QTest::keyClicks(bar.searchField(), "fo");
    // The third letter is typed apart: the longer term still matches where fo did, so the find
    // stays on match 1 instead of stepping to match 2.
    QTest::keyClick(bar.searchField(), Qt::Key_O);
    EXPECT_EQ(summary(), Summary(1, 3)) << "a growing term keeps its match";
    EXPECT_EQ(view.selection().getSelectedText(), "foo");
    QTest::keyClick(bar.searchField(), Qt::Key_Return);
    EXPECT_EQ(summary(), Summary(2, 3));
    QTest::keyClick(bar.searchField(), Qt::Key_Return);
    EXPECT_EQ(summary(), Summary(3, 3));
    QTest::keyClick(bar.searchField(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(summary(), Summary(2, 3));
    EXPECT_EQ(bar.searchText(), "foo") << "Return inserts nothing";
    // With a limit of 1 only the first match is counted; the selected one is the second, so its
    // number reads 0.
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
    // The handler already in place is kept and called after the recording, since replacing it
    // would cut the option buttons off from the search.
    auto forward = bar.onOptionsChanged;
    bar.onOptionsChanged = [&](SearchOptions options) {
        reported = options;
        forward(options);
    };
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
    // Action 7 takes the selection as the search term and puts it both on the find pasteboard and
    // into the bar, so it needs a selection.
    view.performFindAction(7);
    EXPECT_EQ(TerminalView::findPasteboardString(), "three");
    EXPECT_EQ(view.findBar()->searchText(), "three");
    view.clearSearch();
    EXPECT_FALSE(view.selection().active());
}

// Each way new screen content arrives must drop the text the search cached for its rows.
TEST_F(FindBarTest, FindSeesRowsChangedByOutputImportAndResize)
{
    struct Change {
        const char* name;
        std::function<void(TerminalView&)> apply;
    };
    const Change changes[] = {
        {"output", [](TerminalView& v) { v.feed(std::string_view("\x1b[1;1Hxyz")); }},
        {"import",
            [](TerminalView& v) { v.importState(importedScreen(v, {"xyz one", "bar foo", "foo three"})); }},
        {"resize",
            [](TerminalView& v) {
                // Writes to the terminal itself and not through the view's feed as the output case
                // does, so that the resize is what this case tests.
                v.getTerminal().feed("\x1b[1;1Hxyz");
                v.resize(v.width() - 40, v.height());
            }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // Puts foo back at the top left, over the xyz of the case before; the cached text is then
        // dropped by hand so that the next find reads the restored row.
        view.getTerminal().feed("\x1b[1;1Hfoo");
        view.search().invalidate();
        // This find fills the cache with the old rows; without it the change would have nothing
        // stale to expose.
        ASSERT_TRUE(view.findNext("foo", {}, false));
        change.apply(view);
        view.selection().selectNone();
        EXPECT_TRUE(view.findNext("xyz", {}, false));
        EXPECT_EQ(view.selection().getSelectedText(), "xyz");
        view.selection().selectNone();
        EXPECT_EQ(view.searchMatchSummary("foo"), Summary(0, 2)) << "the first row no longer holds foo";
    }
}

TEST_F(FindBarTest, TheBarCountsMatchesAndKeysFindOutsideIt)
{
    // The cursor stands after foo three, so this adds a fourth line and a fourth match.
    view.getTerminal().feed("\r\nfoo");
    TerminalView::updateFindPasteboard("foo");
    QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    TerminalFindBar& bar = *view.findBar();
    ASSERT_TRUE(bar.isVisible());
    EXPECT_EQ(bar.searchField()->selectedText(), "foo") << "typing replaces the prefilled term";
    EXPECT_EQ(bar.matchCountLabel()->text(), "1/4");
    QTest::keyClick(bar.searchField(), Qt::Key_Return);
    EXPECT_EQ(bar.matchCountLabel()->text(), "2/4");

    view.setFocus();
    // Sent to the view, not the bar: G steps forward from match 2 to 3 and the bar's label
    // follows, and H below steps back to 2.
    QTest::keyClick(&view, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(summary(), Summary(3, 4));
    EXPECT_EQ(bar.matchCountLabel()->text(), "3/4");
    QTest::keyClick(&view, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(summary(), Summary(2, 4));

    // The prefilled foo is still selected, so the first letter replaces it and the bar does not
    // end up with foothree.
    QTest::keyClicks(bar.searchField(), "three");
    EXPECT_EQ(bar.searchText(), "three");
    EXPECT_EQ(bar.matchCountLabel()->text(), "1/1");
    bar.searchField()->selectAll();
    QTest::keyClick(bar.searchField(), Qt::Key_Backspace);
    EXPECT_EQ(bar.matchCountLabel()->text(), "");
}

TEST(DefaultLinkOpener, OpensWebMailAndShellLinksAndNeverPrograms)
{
    for (const char* allowed : {"https://example.org/a?b", "http://example.org", "mailto:a@example.org", "ssh://host:22"})
        EXPECT_TRUE(defaultLinkURL(allowed)) << allowed;
    // From a home directory two levels deep, ~/../../bin/sh leads to /bin/sh, so a path has to be
    // resolved before it is judged.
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
    QFile(script).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(defaultLinkURL(document.toStdString()), QUrl::fromLocalFile(document));
    // Up to two trailing numbers, as in :12:5, are taken off to find the file; with a third the
    // text is refused.
    EXPECT_EQ(defaultLinkURL((document + ":12:5").toStdString()), QUrl::fromLocalFile(document));
    EXPECT_FALSE(defaultLinkURL((document + ":12:5:7").toStdString()));
    EXPECT_EQ(defaultLinkURL(dir.path().toStdString()), QUrl::fromLocalFile(dir.path()));
    EXPECT_FALSE(defaultLinkURL(script.toStdString()));
    EXPECT_FALSE(defaultLinkURL(QUrl::fromLocalFile(script).toString().toStdString()));

    // Files nobody may execute that a default application runs or installs all the same.
    const QByteArray zip("PK\x03\x04\x14\0\0\0\x08\0META-INF/MANIFEST.MF", 30);
    // The explicit length of 30 keeps zip from ending at its first zero byte. invoice.pdf holds
    // the same bytes as app.jar, so a document's name over a program's content must be refused as
    // well.
    const std::vector<std::pair<const char*, QByteArray>> programs{{"app.jar", zip}, {"setup.msi", "\xD0\xCF\x11\xE0"},
        {"tool.deb", "!<arch>\ndebian-binary   "}, {"install.run", "#!/bin/sh\n"}, {"start.bat", "@echo off\r\n"},
        {"script.ps1", "Write-Host hi\r\n"}, {"invoice.pdf", zip}};
    for (const auto& [name, bytes] : programs) {
        const QString path = dir.filePath(name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing writes out the buffered bytes, so the checks below find the content on disk.
        file.close();
        EXPECT_FALSE(defaultLinkURL(path.toStdString())) << name;
        EXPECT_FALSE(defaultLinkURL(QUrl::fromLocalFile(path).toString().toStdString())) << name;
    }
}
