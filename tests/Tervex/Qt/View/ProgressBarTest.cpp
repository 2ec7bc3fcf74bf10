/*
 * Tests the progress bar that programs control with OSC 9;4 reports, from the escape sequence to
 * the pixels. A report is fed to the view, which remembers the last percentage, restarts or stops
 * its expiry timer and passes state, percentage and colour on to the bar widget. The tests check
 * both sides, then the bar's geometry and its drawing over the terminal.
 */
#include "../ViewTestSupport.h"
#include "peers/TestLimits.h"

#include <Tervex/Qt/View/TerminalProgressBarView.h>
#include <Tervex/Qt/View/TerminalView.h>

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

using namespace tervex;

namespace {

using State = ProgressReportState;

class ProgressBar : public ::testing::Test {
protected:
    ProgressBar()
        : view(QRect(0, 0, 500, 200), testMonoFont(12))
    {
        view.show();
    }

    TerminalProgressBarView& bar() { return *view.progressBarView(); }
    // The body is a state number with an optional percentage: "1;40" sets 40 percent and "0"
    // removes the bar.
    void report(const std::string& body) { view.feed("\x1b]9;4;" + body + "\x07"); }

    TerminalView view;
};

TEST_F(ProgressBar, ReportsResolveTheirPercentageAndColour)
{
    const QColor accent = view.palette().color(QPalette::Highlight);
    // A report without a percentage depends on what came before: error after "1;40" keeps 40, but
    // after a removal it has none. An indeterminate report shows no percentage and leaves the
    // remembered one alone, so "3;70" after "1;30" still remembers 30.
    const struct {
        std::vector<std::string> reports;
        State state;
        std::optional<std::uint8_t> shown;
        std::optional<std::uint8_t> last;
        QColor color;
    } cases[] = {
        {{"1;40", "2"}, State::error, 40, 40, QColor(255, 59, 48)},
        {{"4"}, State::pause, 100, 100, QColor(255, 149, 0)},
        {{"1;40", "4;60"}, State::pause, 60, 60, QColor(255, 149, 0)},
        {{"1"}, State::set, 0, 0, accent},
        {{"1;30", "3;70"}, State::indeterminate, std::nullopt, 30, accent},
        {{"1;30", "0", "2"}, State::error, std::nullopt, std::nullopt, QColor(255, 59, 48)},
    };
    for (const auto& c : cases) {
        // Forgets the percentage of the previous case, which an error report would otherwise take
        // up.
        view.clearProgressReport();
        std::string name;
        for (const auto& r : c.reports) {
            report(r);
            name += r + " ";
        }
        EXPECT_FALSE(bar().isHidden()) << name;
        EXPECT_EQ(bar().state(), c.state) << name;
        EXPECT_EQ(bar().progress(), c.shown) << name;
        EXPECT_EQ(view.lastProgressValue(), c.last) << name;
        EXPECT_EQ(bar().color(), c.color) << name;
        // The track appears just when there is no percentage to show.
        EXPECT_EQ(bar().trackVisible(), !c.shown) << name;
    }
}

TEST_F(ProgressBar, RemoveHidesTheBarAndStopsItsTimer)
{
    report("3");
    EXPECT_TRUE(bar().isSliding());
    report("0");
    EXPECT_TRUE(bar().isHidden());
    EXPECT_FALSE(bar().isSliding());
    EXPECT_FALSE(view.lastProgressValue());
    EXPECT_FALSE(view.progressReportTimer()->isActive());
}

TEST_F(ProgressBar, AReportNotRenewedIsClearedByItsTimer)
{
    report("1;50");
    QTimer* timer = view.progressReportTimer();
    ASSERT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), TerminalView::progressReportTimeoutMs);
    EXPECT_EQ(timer->interval(), 15000);
    // Setting the interval of a running QTimer restarts it with the new value, so the test need
    // not wait fifteen seconds.
    timer->setInterval(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar().isHidden(); }, kelvo::test::liveWaitMilliseconds));
    EXPECT_FALSE(view.lastProgressValue());
}

TEST_F(ProgressBar, LiesAlongTheTopEdgeAndFollowsTheWidth)
{
    report("1;40");
    EXPECT_EQ(bar().geometry(), QRect(0, 0, 500, 2));
    // 40 percent of 500 is 200; after the resize below it is 40 percent of 300, which is 120.
    EXPECT_EQ(bar().targetBarWidth(), 200);
    view.resize(300, 200);
    EXPECT_EQ(bar().geometry(), QRect(0, 0, 300, 2));
    EXPECT_EQ(bar().barRect(), QRectF(0, 0, 120, 2)) << "a resize sets the new width at once";
    report("3");
    EXPECT_EQ(bar().barRect().width(), 75) << "the sliding segment is a quarter of the width";
    EXPECT_EQ(bar().barRect().x(), 0) << "and starts at the left edge";
    view.resize(0, 200);
    // A quarter of no width leaves nothing to move, so the animation must stop even though the
    // state is still indeterminate.
    EXPECT_FALSE(bar().isSliding()) << "no slide on a bar without width";
}

TEST_F(ProgressBar, IsDrawnOverTheTerminal)
{
    view.setNativeBackgroundColor(Qt::black);
    report("2;40");
    // The bar grows to a reported width over time, so the grab has to wait for the full 200.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar().barRect().width() == 200; }, kelvo::test::liveWaitMilliseconds));
    const QImage image = view.grab().toImage();
    // The grabbed image is in device pixels, while the positions here are in widget coordinates.
    const double scale = image.devicePixelRatio();
    // The bar covers x from 0 to 200 and y from 0 to 2: the first sample is inside it, the second
    // just below, the third past its end.
    EXPECT_EQ(image.pixelColor(int(100 * scale), 0), QColor(255, 59, 48));
    EXPECT_EQ(image.pixelColor(int(100 * scale), int(3 * scale)), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(int(300 * scale), 0), QColor(Qt::black));
}

} // namespace
