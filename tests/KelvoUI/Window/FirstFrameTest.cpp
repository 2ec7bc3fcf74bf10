#include <KelvoUI/Window/KelvoFirstFrame.h>

#include "peers/TestLimits.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace kelvo {
namespace {

// Writes down the window's paints in the order they come.
class PaintLog : public QObject {
public:
    explicit PaintLog(std::vector<std::string>& log)
        : log_(log)
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            log_.push_back("paint");
        return false;
    }

private:
    std::vector<std::string>& log_;
};

bool processEventsUntil(const std::function<bool()>& done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < kelvo::test::liveWaitMilliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

bool contains(const std::vector<std::string>& log, const std::string& entry)
{
    return std::find(log.begin(), log.end(), entry) != log.end();
}

// A frame asked for as the first one is drawn, as a shell's first output is, comes before the work.
TEST(KelvoFirstFrame, WorkWaitsForTheFrameThatFollowsTheFirstAtOnce)
{
    std::vector<std::string> log;
    QWidget window;
    window.resize(200, 100);
    PaintLog paints(log);
    window.installEventFilter(&paints);
    afterFirstFrame(window, [&] { log.push_back("work"); }, 300, 60000);
    window.show();
    ASSERT_TRUE(processEventsUntil([&] { return contains(log, "paint"); }));
    window.update();
    ASSERT_TRUE(processEventsUntil([&] { return contains(log, "work"); }));
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(std::count(log.begin(), log.end(), "paint"), std::ptrdiff_t(log.size() - 1));
    EXPECT_EQ(log.back(), "work");
}

TEST(KelvoFirstFrame, AWindowThatNeverPaintsGetsItsWorkAtTheLimit)
{
    bool ran = false;
    QWidget window;
    afterFirstFrame(window, [&] { ran = true; }, 50, 100);
    EXPECT_TRUE(processEventsUntil([&] { return ran; }));
}

} // namespace
} // namespace kelvo
