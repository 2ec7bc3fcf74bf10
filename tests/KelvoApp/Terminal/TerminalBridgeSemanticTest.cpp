#include <KelvoApp/Terminal/KelvoTerminalBridge.h>

#include "KelvoApp/Terminal/TestBridgeView.h"
#include "KelvoApp/Terminal/TestSemanticAttachment.h"
#include "KelvoApp/UITestEnvironment.h"
#include "KelvoCore/Attachment/TerminalReplicaTestSupport.h"
#include "Tervex/Terminal/TerminalTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvo::test {
namespace {

// A bridge drawing into a real terminal view, with the theme the test sets.
class TerminalBridgeSemanticTest : public ::testing::Test {
protected:
    void start(std::shared_ptr<SemanticAttachment> attachment)
    {
        attachment_ = std::move(attachment);
        bridge_ = KelvoTerminalBridge::make(attachment_,
            {[this](const std::string& status) { statuses_.push_back(status); },
                [this](const std::string& title) { titles_.push_back(title); }, [](bool) {}, [](bool) {}, [] {},
                [this](std::exception_ptr error) { disconnects_.push_back(failureText(error)); }},
            TestBridgeView::factory(views_));
        view_ = views_.back();
    }

    // Pushes the event and waits until the bridge has handled it.
    void deliver(KelvoTerminalEvent event, const std::function<bool()>& handled)
    {
        attachment_->push(std::move(event));
        ASSERT_TRUE(processEventsUntil(handled));
    }

    void deliverState(v2::State state)
    {
        const int before = view_->imports;
        deliver(KelvoTerminalEvent::semanticState(std::move(state)), [&] { return view_->imports > before || !disconnects_.empty(); });
    }

    // Drawing paced by frames that end only when the test says.
    void startPaced()
    {
        start(std::make_shared<SemanticAttachment>());
        view_->frames = &frames_;
    }

    // Pushes the state and waits until the replica holds it, drawn or not.
    void applyState(v2::State state)
    {
        const std::uint64_t generation = state.generation();
        attachment_->push(KelvoTerminalEvent::semanticState(std::move(state)));
        ASSERT_TRUE(processEventsUntil([&] { return bridge_->replica().state()->get().generation() == generation; }));
    }

    // The user scrolled so that `row` is the top displayed one.
    void scrollTo(std::int64_t row)
    {
        view_->pinnedRow = row;
        bridge_->scrolled();
    }

    std::vector<TestBridgeView*> views_;
    TestBridgeView* view_ = nullptr;
    std::shared_ptr<SemanticAttachment> attachment_;
    std::shared_ptr<KelvoTerminalBridge> bridge_;
    std::vector<std::string> statuses_, titles_, disconnects_;
    tervex::testing::ManualScheduler frames_;
};

TEST_F(TerminalBridgeSemanticTest, StatesAreDrawnIntoTheViewAndAgainWhenTheThemeChanges)
{
    start(std::make_shared<SemanticAttachment>());
    v2::State state = stateOf({.first = 10, .history = 3}, 3);
    state.set_title("\u3000 build \n");
    state.mutable_styles(0)->mutable_foreground()->set_palette_index(1);
    deliverState(state);
    ASSERT_TRUE(disconnects_.empty()) << disconnects_.front();
    EXPECT_EQ(titles_, std::vector<std::string>{"build"});
    ASSERT_TRUE(view_->lastImport);
    EXPECT_EQ(view_->lastImport->primary.rows.size(), 5u);
    EXPECT_EQ(view_->rowText(0), "x");
    EXPECT_EQ(view_->lastImport->primary.rows[0].cells[0].style.foregroundRGB,
        KelvoTerminalColorTheme(KelvoTerminalColorTheme::kelvo).palette().ansi[1].packedRGB());

    // A stale state and an unchanged theme draw nothing.
    const int drawn = view_->imports;
    attachment_->push(KelvoTerminalEvent::semanticState(state));
    state.set_generation(4);
    state.set_title(" \n ");
    deliverState(state);
    EXPECT_EQ(view_->imports, drawn + 1);
    EXPECT_EQ(titles_.size(), 1u);
    bridge_->applyCurrentAppearance();
    EXPECT_EQ(view_->imports, drawn + 1);

    view_->theme = KelvoTerminalColorTheme::dracula;
    bridge_->applyCurrentAppearance();
    EXPECT_EQ(view_->imports, drawn + 2);
    EXPECT_EQ(view_->lastImport->primary.rows[0].cells[0].style.foregroundRGB,
        KelvoTerminalColorTheme(KelvoTerminalColorTheme::dracula).palette().ansi[1].packedRGB());
}

TEST_F(TerminalBridgeSemanticTest, ScrollingNearTheOldestRowAsksForHistoryAndPagesAreDrawn)
{
    struct Case {
        std::int64_t row;
        bool asks;
    };
    for (const Case c : {Case{98, false}, Case{65, false}, Case{64, true}, Case{0, true}}) {
        // A bridge of its own each: none asks while its request waits for a page.
        start(std::make_shared<SemanticAttachment>());
        // Lines 200..299 loaded with 98 above the viewport; history reaches back to line 1.
        deliverState(stateOf({.first = 200, .history = 98, .oldest = 1}, 3));
        ASSERT_EQ(view_->lastImport->primary.rows.size(), 100u);
        scrollTo(c.row);
        // A request is sent from a task of its own; a refusal is decided at once.
        processEventsUntil([&] { return !attachment_->requests.empty(); }, c.asks ? 10000 : 50);
        EXPECT_EQ(!attachment_->requests.empty(), c.asks) << c.row;
        if (c.asks) {
            EXPECT_EQ(attachment_->requests.front(), (std::pair<std::uint64_t, std::uint32_t>{200, 256})) << c.row;
        }
    }

    // The page comes in front of the loaded rows, and the display stays on the row it showed.
    const int before = view_->imports;
    deliver(KelvoTerminalEvent::historyPage(pageOf(1, 100, 100)), [&] { return view_->imports > before; });
    ASSERT_TRUE(disconnects_.empty()) << disconnects_.front();
    ASSERT_EQ(view_->lastImport->primary.rows.size(), 200u);
    EXPECT_EQ(view_->lastImport->primary.viewportStart, 198);
    EXPECT_EQ(view_->lastImport->primary.displayViewportStart, 100);
    EXPECT_EQ(view_->terminalView().importedDisplayViewport().row, 100);
    attachment_->requests.clear();
    scrollTo(0);
    processEventsUntil([&] { return !attachment_->requests.empty(); });
    EXPECT_EQ(attachment_->requests, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{100, 256}}));
}

// The attachment lets the next request out once a page reaches it, before the bridge has taken
// the page in: a request in between would ask for the rows on their way, and their second page
// would precede none of the rows then loaded.
TEST_F(TerminalBridgeSemanticTest, ScrollsWhileAPageIsOnItsWayAskForNothingUntilItIsIn)
{
    start(std::make_shared<SemanticAttachment>());
    deliverState(stateOf({.first = 200, .history = 98, .oldest = 1}, 3));
    scrollTo(64);
    ASSERT_TRUE(processEventsUntil([&] { return attachment_->requests.size() == 1; }));
    for (const std::int64_t row : {40, 0})
        scrollTo(row);
    processEventsUntil([] { return false; }, 50);
    EXPECT_EQ(attachment_->requests.size(), 1u);

    const int before = view_->imports;
    deliver(KelvoTerminalEvent::historyPage(pageOf(1, 100, 100)), [&] { return view_->imports > before; });
    scrollTo(0);
    ASSERT_TRUE(processEventsUntil([&] { return attachment_->requests.size() >= 2; }));
    EXPECT_EQ(attachment_->requests.back(), (std::pair<std::uint64_t, std::uint32_t>{100, 256}));
    EXPECT_TRUE(disconnects_.empty());
}

// A request given up is asked again while the view stays near the oldest row, a bounded number
// of times in a row; a scroll or a page starts the count again.
TEST_F(TerminalBridgeSemanticTest, GivenUpHistoryRequestsAreAskedAgainABoundedNumberOfTimes)
{
    start(std::make_shared<SemanticAttachment>());
    deliverState(stateOf({.first = 200, .history = 98, .oldest = 1}, 3));
    const auto giveUp = [&](std::size_t asked) {
        attachment_->push(KelvoTerminalEvent::historyUnanswered());
        return processEventsUntil([&] { return attachment_->requests.size() >= asked; });
    };
    const auto tally = [&] {
        // A retry is sent from a task of its own; a refusal is decided at once.
        attachment_->push(KelvoTerminalEvent::historyUnanswered());
        processEventsUntil([] { return false; }, 50);
        return attachment_->requests.size();
    };

    const std::size_t retries = KelvoTerminalBridge::maximumHistoryRetries;

    scrollTo(98);
    EXPECT_EQ(tally(), 0u); // far from the oldest row: nothing to ask again
    scrollTo(0);
    ASSERT_TRUE(processEventsUntil([&] { return attachment_->requests.size() == 1; }));
    for (std::size_t retry = 1; retry <= retries; ++retry)
        ASSERT_TRUE(giveUp(1 + retry)) << retry;
    const std::size_t asked = 1 + retries;
    EXPECT_EQ(tally(), asked);
    EXPECT_EQ(attachment_->requests.back(), (std::pair<std::uint64_t, std::uint32_t>{200, 256}));

    scrollTo(0);
    ASSERT_TRUE(processEventsUntil([&] { return attachment_->requests.size() == asked + 1; }));
    ASSERT_TRUE(giveUp(asked + 2));
    const int before = view_->imports;
    deliver(KelvoTerminalEvent::historyPage(pageOf(1, 100, 100)), [&] { return view_->imports > before; });
    for (std::size_t retry = 1; retry <= retries; ++retry)
        ASSERT_TRUE(giveUp(asked + 2 + retry)) << retry;
    EXPECT_TRUE(disconnects_.empty());
}

TEST_F(TerminalBridgeSemanticTest, ViolationsEndTheAttachmentOnce)
{
    struct Case {
        std::uint32_t historyPaging;
        bool failImport;
        KelvoTerminalEvent event;
        std::string error;
    };
    const std::vector<Case> cases{
        {1, false, KelvoTerminalEvent::output("ls\r\n"), "semantic terminal attachment received legacy parser data"},
        {1, false, KelvoTerminalEvent::snapshot({}), "semantic terminal attachment received legacy parser data"},
        {0, false, KelvoTerminalEvent::historyPage(pageOf(1, 1, 1)), "legacy terminal attachment received semantic state"},
        {1, true, KelvoTerminalEvent::semanticState(stateOf({.first = 300}, 9)), "refused"},
        {1, false, KelvoTerminalEvent::semanticState(v2::State()), ""},
    };
    for (const Case& c : cases) {
        statuses_.clear();
        disconnects_.clear();
        start(std::make_shared<SemanticAttachment>(c.historyPaging));
        deliverState(stateOf({.first = 10}, 3));
        view_->refuseImports = c.failImport;
        deliver(c.event, [&] { return !disconnects_.empty(); });
        ASSERT_EQ(disconnects_.size(), 1u);
        if (!c.error.empty()) {
            EXPECT_EQ(disconnects_.front(), c.error);
        }
        EXPECT_EQ(statuses_, std::vector<std::string>{"reconnecting"});
        // What was drawn stays.
        EXPECT_EQ(view_->rowText(0), "x");
    }
}

// Three states inside one frame are drawn as one, the newest, when the frame ends; a state in
// a frame without drawing is drawn at once.
TEST_F(TerminalBridgeSemanticTest, StatesFasterThanFramesAreDrawnOncePerFrameNewestLast)
{
    startPaced();
    deliverState(stateOf({.first = 10, .history = 3}, 3));
    EXPECT_EQ(view_->imports, 1);
    for (const std::uint64_t generation : {4u, 5u, 6u})
        applyState(stateOf({.first = 10 + generation, .history = static_cast<int>(generation)}, generation));
    EXPECT_EQ(view_->imports, 1);

    frames_.advance(1);
    ASSERT_EQ(view_->imports, 2);
    EXPECT_EQ(view_->lastImport->primary.rows.size(), 8u);
    frames_.advance(1);
    EXPECT_EQ(view_->imports, 2);

    deliverState(stateOf({.first = 20, .history = 1}, 7));
    EXPECT_EQ(view_->imports, 3);
    EXPECT_EQ(view_->lastImport->primary.rows.size(), 3u);
    ASSERT_TRUE(disconnects_.empty()) << disconnects_.front();
}

// The view's rows are those last drawn: a scroll while a newer state waits for its frame
// names the row the user sees, and the newer state keeps it on top.
TEST_F(TerminalBridgeSemanticTest, AScrollBeforeTheNextFrameKeepsTheRowTheUserSees)
{
    startPaced();
    deliverState(stateOf({.first = 100, .history = 20}, 3));
    applyState(stateOf({.first = 105, .history = 20}, 4));

    // Row 10 of the drawn window is line 110, row 5 of the waiting state's.
    scrollTo(10);
    frames_.advance(1);
    ASSERT_EQ(view_->imports, 2);
    EXPECT_EQ(view_->lastImport->primary.displayViewportStart, 5);
    ASSERT_TRUE(disconnects_.empty()) << disconnects_.front();
}

// States that change none of the rows the user reads, above the server's screen, wait until
// the user scrolls.
TEST_F(TerminalBridgeSemanticTest, StatesWhileTheUserReadsOlderRowsAreDrawnWhenTheyScroll)
{
    startPaced();
    deliverState(stateOf({.first = 100, .history = 20}, 3));
    scrollTo(2);
    frames_.advance(1);
    const int drawn = view_->imports;
    applyState(stateOf({.first = 105, .history = 20}, 4));
    EXPECT_EQ(view_->imports, drawn);

    scrollTo(3);
    ASSERT_EQ(view_->imports, drawn + 1);
    EXPECT_EQ(view_->lastImport->primary.rows.size(), 27u);
    EXPECT_EQ(view_->lastImport->primary.displayViewportStart, 3);
    ASSERT_TRUE(disconnects_.empty()) << disconnects_.front();
}

} // namespace
} // namespace kelvo::test
