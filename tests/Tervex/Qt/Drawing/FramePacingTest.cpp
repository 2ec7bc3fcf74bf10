#include <Tervex/Qt/Drawing/FramePacing.h>

#include <gtest/gtest.h>

#include <vector>

using namespace tervex;
using namespace std::chrono_literals;

// A frame drawn from `began` to `ended` (in ms of one clock), then another asked for at `asked`.
TEST(FramePacing, AFrameDearerThanADisplayIntervalHoldsTheNextOneForAsLongAsItTook)
{
    struct Case {
        const char* name;
        int began, ended, asked;
        FramePacing::Clock::duration hold;
    };
    const std::vector<Case> cases{
        {"cheap, asked at once", 0, 5, 5, 0ms},
        {"as dear as a display interval", 0, 16, 16, 0ms},
        {"dear, asked at once", 0, 250, 250, 250ms},
        {"dear, asked halfway through its wait", 0, 250, 350, 150ms},
        {"dear, asked after its wait", 0, 250, 600, 0ms},
        {"dear, asked as its wait ends", 100, 140, 180, 0ms},
    };
    const FramePacing::Clock::time_point start{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramePacing pacing;
        EXPECT_EQ(pacing.holdAt(start), 0ms) << "before any frame";
        pacing.drawn(start + std::chrono::milliseconds(c.began), start + std::chrono::milliseconds(c.ended));
        EXPECT_EQ(pacing.holdAt(start + std::chrono::milliseconds(c.asked)), c.hold);
    }
}

// Only the last frame counts: a cheap one after a dear one lets the next follow at once.
TEST(FramePacing, ACheapFrameAfterADearOneLetsTheNextFollowAtOnce)
{
    const FramePacing::Clock::time_point start{};
    FramePacing pacing;
    pacing.drawn(start, start + 300ms);
    pacing.drawn(start + 600ms, start + 602ms);
    EXPECT_EQ(pacing.holdAt(start + 602ms), 0ms);
}
