#include <Tervex/Qt/Drawing/FramePacer.h>

#include <gtest/gtest.h>

#include <optional>

using namespace tervex;
using namespace std::chrono_literals;

// After a frame that cost `cost`, output arriving `after` its end: whether a frame may be drawn
// at once, and how long output that waits at least a display frame waits.
TEST(FramePacer, AFrameWaitsADisplayFrameAndTwiceTheLastFramesCostUpToATenthOfASecondOrItsOwnCost)
{
    struct Case {
        const char* name;
        std::optional<std::chrono::microseconds> cost;
        std::chrono::microseconds after;
        bool due;
        std::chrono::microseconds wait;
    };
    const std::vector<Case> cases{
        {"no frame yet", std::nullopt, 0us, true, 16670us},
        {"a cheap frame, within a display frame of its start", 1000us, 5000us, false, 16670us},
        {"a cheap frame, a display frame after its start", 1000us, 15670us, true, 16670us},
        {"a costly frame, just after it", 27000us, 1000us, false, 53000us},
        {"a costly frame, twice its cost after it", 27000us, 54000us, true, 16670us},
        {"a very costly frame, within a tenth of a second", 80000us, 99000us, false, 16670us},
        {"a very costly frame, a tenth of a second after it", 80000us, 100000us, true, 16670us},
        {"a frame dearer than a tenth of a second, as long after it as it cost", 300000us, 299000us, false, 16670us},
        {"a frame dearer than a tenth of a second, once it cost as long again", 300000us, 300000us, true, 16670us},
        {"a clock that went back", -5000us, 0us, false, 21670us},
    };
    const auto start = FramePacer::Clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramePacer pacer;
        auto ended = start;
        if (c.cost) {
            ended = start + *c.cost;
            pacer.frameDrawn(start, ended);
        }
        const auto now = ended + c.after;
        EXPECT_EQ(pacer.frameDue(now), c.due);
        EXPECT_EQ(pacer.waitFor(now, FramePacer::displayFrame), std::chrono::nanoseconds(c.wait));
    }
}

// Waiting less than a display frame, output waits exactly until the frame is due.
TEST(FramePacer, OutputWaitsUntilTheFrameIsDue)
{
    FramePacer pacer;
    const auto start = FramePacer::Clock::now();
    pacer.frameDrawn(start, start + 30ms);
    EXPECT_EQ(pacer.waitFor(start + 40ms, 0ns), 50ms);
    EXPECT_EQ(pacer.waitFor(start + 90ms, 0ns), 0ns);
    EXPECT_EQ(pacer.waitFor(start + 90ms, 1ms), 1ms);
}
