/*
 * Feeds host output to the application's terminal views and checks the selection, the caret's
 * place and its blinking. Each test runs once per feeding case, which pairs a way to build a view
 * with the call its output comes in by. The fixture puts the view on the first page of a stack and
 * a blank widget on the second, so changing the page hides and shows the view as a tab would.
 */
#include "KelvoApp/UITestEnvironment.h"

#include <KelvoUI/LocalShell/KelvoLocalProcessTerminalView.h>
#include <KelvoUI/Terminal/KelvoNativeTerminalView.h>

#include <Tervex/Qt/View/CaretView.h>
#include <Tervex/Screen/Buffer.h>

#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string_view>

namespace kelvo {

namespace {

// The span borrows the text's memory, so the text must outlive the call it is passed to.
std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One kind of application view and the road its host output takes.
struct FeedingCase {
    const char* name;
    std::function<tervex::TerminalView*()> make;
    std::function<void(tervex::TerminalView&, std::string_view)> output;
};

const FeedingCase feedingCases[] = {
    {"remote and serial",
        [] { return new KelvoNativeTerminalView(); },
        [](tervex::TerminalView& view, std::string_view text) {
            static_cast<KelvoNativeTerminalView&>(view).feedOutput(bytesOf(text));
        }},
    {"local shell",
        [] { return new KelvoLocalProcessTerminalView(); },
        [](tervex::TerminalView& view, std::string_view text) {
            // Steps down to the view class first and then up to its delegate base, whose
            // dataReceived takes the output.
            static_cast<tervex::LocalProcessDelegate&>(static_cast<tervex::LocalProcessTerminalView&>(view))
                .dataReceived(bytesOf(text));
        }},
};

class TerminalFeedingTest : public ::testing::TestWithParam<FeedingCase> {
protected:
    void SetUp() override
    {
        view = GetParam().make();
        // The stack becomes the view's parent and deletes it, so the fixture keeps only a plain
        // pointer.
        stack.addWidget(view);
        stack.addWidget(new QWidget);
        stack.resize(640, 400);
        stack.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&stack));
    }

    QRect cursorCell() const
    {
        // Rounds outward to whole pixels: with cells 8.4 wide, column 2 spans 16.8 to 25.2 and
        // becomes 16 to 26.
        const auto cell = *view->cellDimension();
        const tervex::Buffer& buffer = view->getTerminal().displayBuffer();
        return QRectF(double(buffer.x()) * cell.width(), double(buffer.y()) * cell.height(), cell.width(), cell.height())
            .toAlignedRect();
    }

    QStackedWidget stack;
    tervex::TerminalView* view = nullptr;
};

} // namespace

TEST_P(TerminalFeedingTest, OutputWhileHiddenPutsTheCaretOnTheCursorWhenShownAgain)
{
    GetParam().output(*view, "prompt$ ");
    ASSERT_TRUE(test::processEventsUntil([&] { return view->caretView()->geometry() == cursorCell(); }));

    stack.setCurrentIndex(1);
    // The sequence counts from 1, so column 11 is x 10, and the two letters move the cursor on to
    // x 12.
    GetParam().output(*view, "\x1b[5;11Hxy");
    EXPECT_FALSE(view->pendingDisplay()) << "a hidden view schedules no drawing";
    EXPECT_EQ(view->getTerminal().displayBuffer().x(), 12);

    stack.setCurrentIndex(0);
    EXPECT_TRUE(test::processEventsUntil([&] { return view->caretView()->geometry() == cursorCell(); }))
        << "the caret stayed at " << view->caretView()->geometry().x() << "," << view->caretView()->geometry().y();
}

TEST_P(TerminalFeedingTest, OutputOfAShownViewGoesThroughTheViewAndEndsTheSelection)
{
    view->selection().selectAll();
    ASSERT_TRUE(view->selection().active());
    stack.setCurrentIndex(1);
    GetParam().output(*view, "hidden");
    EXPECT_TRUE(view->selection().active()) << "nothing of the view runs while it is hidden";

    stack.setCurrentIndex(0);
    GetParam().output(*view, "shown");
    EXPECT_FALSE(view->selection().active());
}

// The application's caret blinks with its own half period, not the engine's.
TEST_P(TerminalFeedingTest, TheCaretBlinksWithTheApplicationsHalfPeriod)
{
    // Takes focus out of play, so the blinking does not depend on the test window being active.
    view->setCaretViewTracksFocus(false);
    GetParam().output(*view, "\x1b[1 q");
    ASSERT_TRUE(test::processEventsUntil([&] { return view->caretView()->isBlinking(); }));
    EXPECT_EQ(view->caretView()->blinkPhase(), 450);
}

// GoogleTest allows no spaces in these names, so the case names cannot be used as they are. A
// further case would need a name of its own here, since duplicates are refused.
INSTANTIATE_TEST_SUITE_P(ApplicationViews, TerminalFeedingTest, ::testing::ValuesIn(feedingCases),
    [](const auto& instance) { return std::string(instance.param.name) == "local shell" ? "LocalShell" : "RemoteAndSerial"; });

} // namespace kelvo
