/*
 * Drives the remote text viewer against a fake workspace and a real cache, from the first status
 * text to the shown code view. A load ends in later turns of the event loop, so the tests poll
 * until the viewer reaches the state they want before they check it. To look at a state in the
 * middle of a load, they hold the workspace's next call, start the load, and then release it. The
 * fixture records the top lines and preview requests that the viewer reports through its
 * callbacks.
 */
#include "KelvoApp/Text/FakeRemoteTextWorkspace.h"
#include "KelvoApp/UITestEnvironment.h"

#include <KelvoUI/Viewer/KelvoCodeView.h>
#include <KelvoUI/Viewer/KelvoRemoteTextViewer.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace kelvo {
namespace {

using test::FakeRemoteTextWorkspace;

// Each line ends in a newline, so a view of this text counts one line more than asked for: a count
// of 2 gives two lines of code and an empty third.
std::string numberedLines(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "int line" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    return text;
}

class RemoteTextViewerTest : public ::testing::Test {
protected:
    KelvoRemoteTextCache cache{KelvoUUID::random()};
    FakeRemoteTextWorkspace workspace;
    KelvoUUID projectID = KelvoUUID::random();
    std::vector<std::int64_t> reports;
    int previews = 0;

    // The loads' last steps are posted to the main thread; they run before the next test.
    void TearDown() override
    {
        // One posted step may post another, so a single pass may not be enough; the fixed number
        // of passes keeps the teardown from running on for ever.
        for (int pass = 0; pass < 10; ++pass) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    // The callbacks capture the fixture, so a viewer must not outlive it; the tests hold theirs in
    // locals. The fixed size keeps the number of rows in view small, which the row limits below
    // rely on.
    std::unique_ptr<KelvoRemoteTextViewer> viewer(const std::string& path, std::int64_t topLine = 0)
    {
        auto made = std::make_unique<KelvoRemoteTextViewer>(
            cache, workspace, projectID, KelvoRemoteOpenFileState(path, 0, 0, topLine), [this] { ++previews; },
            [this](const KelvoUUID& project, const std::string&, std::int64_t line) {
                EXPECT_EQ(project, projectID);
                reports.push_back(line);
            });
        made->resize(640, 400);
        made->show();
        return made;
    }
};

TEST_F(RemoteTextViewerTest, ShowsNumberedLinesAndReportsTheTopLineOnce)
{
    workspace.files["/src/main.c"] = FakeRemoteTextWorkspace::text("int main;\nreturn 0;\n");
    auto shown = viewer("/src/main.c");
    // Read before the event loop has had a turn, while the load cannot yet have delivered its
    // text.
    EXPECT_EQ(shown->statusText(), "正在准备文件…");
    ASSERT_TRUE(test::processEventsUntil([&] { return shown->codeView() != nullptr; }));
    // The empty text after the last newline counts as a line, so two ended lines make 3.
    EXPECT_EQ(shown->codeView()->lineCount(), 3);
    EXPECT_EQ(shown->codeView()->text(), "int main;\nreturn 0;\n");
    EXPECT_EQ(reports, (std::vector<std::int64_t>{0}));
    // Each line is coloured by itself, once shown: the keyword of the first line has a colour of its own.
    const auto formatsOf = [&](int line) { return shown->codeView()->formatsOf(line); };
    ASSERT_TRUE(test::processEventsUntil([&] { return !formatsOf(0).empty(); }));
    const auto formats = formatsOf(0);
    EXPECT_EQ(formats.front().start, 0);
    // The range covers "int", the three characters from column 0.
    EXPECT_EQ(formats.front().length, 3);
    EXPECT_EQ(shown->cornerText(), "");
    EXPECT_FALSE(shown->showsCornerSpinner());
}

// A drag selects text across lines without their numbers; copy and select all reach the
// clipboard, and the drag builds only the rows it touches.
TEST_F(RemoteTextViewerTest, DraggingSelectsTheTextOfTheLinesAndCopiesIt)
{
    workspace.files["/sel.c"] = FakeRemoteTextWorkspace::text("alpha beta\ngamma delta\nlast\n");
    auto shown = viewer("/sel.c");
    ASSERT_TRUE(test::processEventsUntil([&] { return shown->codeView() != nullptr; }));
    KelvoCodeView* code = shown->codeView();
    QWidget* area = code->viewport();
    // Has to give the row height the view itself uses, or the clicks below land on another line.
    const int row = std::max(KelvoCodeView::minimumRowHeight, code->fontMetrics().lineSpacing());
    const int advance = code->fontMetrics().horizontalAdvance(QLatin1Char('M'));
    // One pixel past the left edge of column 6, which is the "b" of "beta" after "alpha" and a
    // space. The drag ends at column 5 of the second row, just behind "gamma".
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(6 * advance + 1, row / 2));
    // A drag as Qt reports it: no button caused the event, but the left one is held down.
    QMouseEvent move(QEvent::MouseMove, QPointF(5 * advance + 1, row + row / 2), area->mapToGlobal(QPointF(5 * advance + 1, row + row / 2)),
        Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(area, &move);
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(5 * advance + 1, row + row / 2));
    EXPECT_EQ(code->selectedText(), "beta\ngamma");
    code->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "beta\ngamma");

    QTest::keyClick(area, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(area, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "alpha beta\ngamma delta\nlast\n");
}

TEST_F(RemoteTextViewerTest, RestoresTheStoredTopLine)
{
    workspace.files["/long.c"] = FakeRemoteTextWorkspace::text(numberedLines(300));
    auto shown = viewer("/long.c", 120);
    ASSERT_TRUE(test::processEventsUntil([&] { return shown->codeView() != nullptr; }));
    EXPECT_EQ(shown->codeView()->topVisibleLine(), 120);
    // The restored line is the first report; a 0 ahead of it would overwrite the stored place with
    // the top of the file.
    EXPECT_EQ(reports, (std::vector<std::int64_t>{120}));
    shown->codeView()->showLineAtTop(0);
    // No event loop turn lies between the scroll and this check, so the report has to come at
    // once.
    EXPECT_EQ(reports, (std::vector<std::int64_t>{120, 0}));
}

TEST_F(RemoteTextViewerTest, FailureOffersRetryAndPreview)
{
    workspace.files["/a.txt"] = FakeRemoteTextWorkspace::text("hello\n");
    // The tags are there on purpose: a QLabel left to guess its format would show them as bold
    // text, so the message must be set as plain text.
    workspace.failNextCall = "<b>连接已断开</b>";
    auto shown = viewer("/a.txt");
    ASSERT_TRUE(test::processEventsUntil([&] { return shown->statusText() == "无法显示文件\n<b>连接已断开</b>"; }));
    const auto labels = shown->findChildren<QLabel*>();
    const auto shownLabel = std::find_if(labels.begin(), labels.end(), [](QLabel* label) { return label->text() == "<b>连接已断开</b>"; });
    ASSERT_NE(shownLabel, labels.end());
    EXPECT_EQ((*shownLabel)->textFormat(), Qt::PlainText);
    QPushButton* retry = nullptr;
    QPushButton* preview = nullptr;
    for (auto* button : shown->findChildren<QPushButton*>()) {
        if (button->text() == "重试")
            retry = button;
        if (button->text() == "使用系统预览")
            preview = button;
    }
    ASSERT_NE(retry, nullptr);
    ASSERT_NE(preview, nullptr);
    preview->click();
    EXPECT_EQ(previews, 1);
    // Without the hold the second load could end before the poll ever sees the opening status.
    workspace.holdNextCall();
    retry->click();
    ASSERT_TRUE(test::processEventsUntil([&] { return shown->statusText() == "正在打开文件…"; }));
    workspace.release();
    ASSERT_TRUE(test::processEventsUntil([&] { return shown->codeView() != nullptr; }));
}

TEST_F(RemoteTextViewerTest, KeptDocumentShowsTheStateOfTheLatestLoad)
{
    workspace.files["/a.txt"] = FakeRemoteTextWorkspace::text("hello\n");
    // Fills the cache before the viewer exists, so the code view is there straight after
    // construction, with no waiting.
    test::runOnMainThread(cache.load("/a.txt", workspace));
    auto shown = viewer("/a.txt");
    ASSERT_NE(shown->codeView(), nullptr);

    // Set before the invalidation, since that is what starts the reload to be held.
    workspace.holdNextCall();
    cache.invalidate(std::vector<std::string>{"/a.txt"});
    ASSERT_TRUE(test::processEventsUntil([&] { return shown->showsCornerSpinner(); }));
    // Set while the reload is under way; the held call then ends in this failure, and the old text
    // stays on show with a note in the corner.
    workspace.failNextCall = "连接已断开";
    workspace.release();
    ASSERT_TRUE(test::processEventsUntil([&] { return shown->cornerText() == "显示缓存内容"; }));
    EXPECT_FALSE(shown->showsCornerSpinner());
    EXPECT_EQ(shown->codeView()->text(), "hello\n");
}

// A long file colours only the lines that come into view, when it opens, when it scrolls and
// when a new version of it arrives; and the corner mark follows the viewer's width.
TEST_F(RemoteTextViewerTest, ALongFileColoursOnlyTheLinesInView)
{
    constexpr int lineCount = 113'000;
    // A loose ceiling, far below the number of lines: it catches a view that builds rows for the
    // whole file without depending on the font's exact row height.
    constexpr int bound = 200;
    workspace.files["/big.c"] = FakeRemoteTextWorkspace::text(numberedLines(lineCount));
    auto shown = viewer("/big.c");
    ASSERT_TRUE(test::processEventsUntil([&] { return shown->codeView() != nullptr; }));
    auto* code = shown->codeView();
    EXPECT_EQ(code->lineCount(), lineCount + 1);
    const auto coloured = [&](KelvoCodeView* view, int line) { return !view->formatsOf(line).empty(); };
    ASSERT_TRUE(test::processEventsUntil([&] { return coloured(code, 0); }));
    EXPECT_GT(code->builtRowCount(), 0);
    EXPECT_LE(code->builtRowCount(), bound);
    EXPECT_FALSE(coloured(code, 50'000));

    code->showLineAtTop(50'000);
    ASSERT_TRUE(test::processEventsUntil([&] { return coloured(code, 50'000); }));
    // Rows built at the top may still be kept after the jump, so two views' worth is allowed.
    EXPECT_LE(code->builtRowCount(), 2 * bound);
    EXPECT_FALSE(coloured(code, 100'000));

    // A new version: the lines are built again, and again only the visible ones are coloured.
    workspace.holdNextCall();
    workspace.files["/big.c"] = FakeRemoteTextWorkspace::text("// changed\n" + numberedLines(lineCount), "s2");
    cache.invalidate(std::vector<std::string>{"/big.c"});
    ASSERT_TRUE(test::processEventsUntil([&] { return shown->showsCornerSpinner(); }));
    for (const int width : {900, 500}) {
        shown->resize(width, 400);
        QCoreApplication::processEvents();
        const QRect mark = shown->cornerMark()->geometry();
        // QRect::right() is the last pixel inside, hence the 1: in a viewer 900 wide the mark ends
        // at 892, 8 short of the edge.
        EXPECT_EQ(mark.right() + 1, shown->width() - 8) << width;
        EXPECT_EQ(mark.top(), 8);
    }
    workspace.release();
    // The new version comes in a new code view, so the pointer has to be fetched again before
    // further use.
    ASSERT_TRUE(test::processEventsUntil([&] { return shown->codeView() != code && shown->codeView() != nullptr; }));
    code = shown->codeView();
    ASSERT_TRUE(test::processEventsUntil([&] { return coloured(code, code->topVisibleLine()); }));
    EXPECT_LE(code->builtRowCount(), bound);
}

} // namespace
} // namespace kelvo
