#include "KelvoApp/UITestEnvironment.h"

#include <KelvoUI/Window/KelvoFirstFrame.h>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

namespace kelvo::test {

namespace {

// Counts the paints a widget gets.
class PaintCount : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

// Qt asks a window to update as it is shown, before it can draw: a window manager may take its
// time to expose it. That request is not a frame.
TEST(FirstFrame, TheWorkWaitsForAPaintNotAnUpdateRequestBeforeTheWindowShows)
{
    QWidget window;
    window.resize(200, 100);
    PaintCount count;
    window.installEventFilter(&count);
    std::optional<int> paintsBeforeWork;
    afterFirstFrame(
        window, [&] { paintsBeforeWork = count.paints; }, 60'000);

    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&window, &request);
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    EXPECT_FALSE(paintsBeforeWork);

    window.show();
    ASSERT_TRUE(processEventsUntil([&] { return paintsBeforeWork.has_value(); }));
    EXPECT_GT(*paintsBeforeWork, 0);
}

} // namespace kelvo::test
