#include "KittyTestSupport.h"

#include "Tervex/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tervex {
namespace {

using testing::KittyTerminal;

std::string place(const std::string& keys)
{
    return testing::kittyApc("a=p,q=2," + keys);
}

std::string lineFeeds(int count)
{
    std::string text;
    for (int n = 0; n < count; ++n)
        text += "x\r\n";
    return text;
}

// The stripes of every row of a buffer with what the engine finds them by, the count of rows
// with images the buffer keeps, and its cells. Rows are made here, after the steps.
std::string stripeState(Buffer& buffer)
{
    std::string state = "image rows " + std::to_string(buffer.linesWithImagesCount()) + "\n";
    for (std::int64_t row = 0; row < buffer.lines().count(); ++row) {
        const auto* images = buffer.lines()[row].images();
        if (!images)
            continue;
        state += std::to_string(row) + ":";
        for (const auto& image : *images) {
            const auto* kitty = dynamic_cast<const KittyPlacementImage*>(image.get());
            if (!kitty) {
                state += " other";
                continue;
            }
            state += " " + std::to_string(kitty->kittyImageId().value_or(0)) + "/" + std::to_string(kitty->kittyPlacementId().value_or(0))
                + "@" + std::to_string(kitty->col()) + "," + std::to_string(kitty->kittyRow());
            if (const auto* stripe = dynamic_cast<const testing::StripeImage*>(kitty))
                state += "#" + std::to_string(stripe->index());
        }
        state += "\n";
    }
    return state;
}

std::string recordState(KittyTerminal& t)
{
    std::vector<std::string> records;
    for (const auto& [key, record] : t.store().placementsByKey)
        records.push_back(std::to_string(key.imageId) + "/" + std::to_string(key.placementId) + " at " + std::to_string(record.col) + ","
            + std::to_string(record.row) + (record.isAlternateBuffer ? " alternate" : ""));
    std::sort(records.begin(), records.end());
    std::string state;
    for (const auto& record : records)
        state += record + "\n";
    return state;
}

struct Script {
    const char* name;
    // Output, or "resize" followed by the columns and rows.
    std::vector<std::string> steps;
};

std::string run(const Script& script, bool readsRowsFirst)
{
    KittyTerminal t(20, 6, 30);
    t.view.readsRowsFirst = readsRowsFirst;
    for (std::uint32_t id = 1; id <= 2; ++id)
        t.transmit(id);
    std::string replies;
    for (const std::string& step : script.steps) {
        if (step.starts_with("resize ")) {
            const std::size_t space = step.find(' ', 7);
            t.terminal.resize(std::stoll(step.substr(7, space - 7)), std::stoll(step.substr(space + 1)));
        } else {
            t.feed(step);
        }
        replies += t.reply();
    }
    return testing::screenDump(t.terminal) + stripeState(*t.terminal.normalBuffer) + stripeState(*t.terminal.altBuffer) + recordState(t)
        + replies;
}

// Stripes attached to rows never read are kept without rows of their own until read: every
// engine path that finds, moves, counts or drops them must do as it does with the rows made.
TEST(KittyStripeRows, RowsNeverReadHoldTheirStripesAsTheRowsWould)
{
    const std::vector<Script> scripts{
        {"tall placements through a full ring",
            {place("i=1,p=1,c=2,r=12"), lineFeeds(5), place("i=1,p=2,c=3,r=20"), "\x1b[3;4H", place("i=2,p=3,r=25"), lineFeeds(7),
                place("i=1,p=4,r=6"), lineFeeds(20), place("i=2,p=5,r=6")}},
        {"deletes by placement, z-index and image",
            {place("i=1,p=1,r=12"), place("i=2,p=2,r=8,z=5"), place("i=1,p=3,r=9"), testing::kittyApc("a=d,d=i,i=1,p=1,q=2"),
                testing::kittyApc("a=d,d=z,z=5,q=2"), place("i=2,p=4,r=3"), testing::kittyApc("a=d,d=I,i=1,q=2")}},
        {"a child follows its parent's stripes",
            {place("i=1,p=1,r=10"), place("i=2,p=5,P=1,Q=1,H=1,V=2"), lineFeeds(4), "\x1b[2;6H", place("i=1,p=1,r=7"), lineFeeds(30)}},
        {"a placement replaced by its key",
            {place("i=1,p=1,r=10"), "\x1b[1;9H", place("i=1,p=1,r=4"), place("i=1,p=1,r=14,C=1")}},
        {"the alternate screen and back",
            {place("i=1,p=1,r=9"), "\x1b[?1049h", place("i=2,p=2,r=8"), "\x1b[?1049l", place("i=2,p=3,r=4"), "\x1b[?1049h\x1b[?1049l"}},
        {"resizes that rewrap and narrow", {place("i=1,p=1,r=15"), "resize 30 8", "resize 12 4", place("i=2,p=2,r=6"), "resize 20 6"}},
        {"line edits, erases and a reset",
            {place("i=1,p=1,r=15"), "\x1b[2;5r\x1b[3;1H\x1b[L\x1b[2M\x1b[r", place("i=2,p=2,r=7"), "\x1b[S\x1b[2T", "\x1b[2J", "\x1b[3J",
                place("i=1,p=3,r=9"), "\x1b"
                                      "c",
                place("i=1,p=4,r=2")}},
    };
    for (const Script& script : scripts)
        EXPECT_EQ(run(script, false), run(script, true)) << script.name;
}

// A child that follows its parent takes along the stripes of rows never read, each row its own.
TEST(KittyStripeRows, AChildMovedWithItsParentKeepsTheStripesOfRowsNeverRead)
{
    KittyTerminal t(20, 6, 30);
    Terminal& term = t.terminal;
    // Line feeds at the bottom add rows never read.
    t.feed(std::string(24, '\n'));
    // The parent sat at row 10 and has been scrolled to row 9; its child of five rows at 11 follows.
    term.registerKittyPlacement(1, 1, std::nullopt, std::nullopt, 0, 0, 0, 0, 4, 10, 1, 1, 0, false);
    term.registerKittyPlacement(2, 1, 1, 1, 2, 1, 0, 0, 6, 11, 1, 5, 0, false);
    term.buffer->attachImageRow(std::make_shared<const testing::StripeRun>(10, 20, 4, testing::kittyStripePlacement(1, 4, 9)), 0, 9);
    const auto child = std::make_shared<const testing::StripeRun>(10, 20, 6, testing::kittyStripePlacement(2, 6, 11));
    for (std::int64_t row = 0; row < 5; ++row)
        term.buffer->attachImageRow(child, row, 11 + row);
    const CircularBufferLineList& lines = term.buffer->lines();
    ASSERT_FALSE(lines.getArray()[std::size_t(lines.debugGetCyclicIndex(13))]) << "the rows were never read";

    term.updateKittyRelativePlacementsForCurrentBuffer();
    for (std::int64_t row = 0; row < 5; ++row) {
        const auto stripes = t.stripes(10 + row);
        ASSERT_EQ(stripes.size(), 1u) << row;
        EXPECT_EQ(static_cast<const testing::StripeImage*>(stripes[0])->index(), row);
        EXPECT_EQ(stripes[0]->col(), 6);
    }
    EXPECT_TRUE(t.stripes(15).empty());
}

// Placements as tall as the screen add to memory about a slot's mark for each row they scroll into
// the history: no row, no image list, and no stripe until the row is read.
TEST(KittyStripeRows, TallPlacementsScrolledIntoTheHistoryMakeNoRows)
{
    KittyTerminal t(300, 100, 5000);
    t.view.recordsImages = false;
    t.view.recordsScrolls = false;
    t.transmit(1);
    const std::size_t before = testing::allocatedBytes();
    for (int n = 0; n < 30; ++n)
        t.send("a=p,i=1,c=400,r=3000,q=2");
    const std::size_t perRow = (testing::allocatedBytes() - before) / 3000;
    EXPECT_LT(perRow, 80u) << "a mark, and no stripe until the row is read";
    const Buffer& b = *t.terminal.buffer;
    EXPECT_EQ(b.linesWithImagesCount(), 3000);
    EXPECT_FALSE(b.lines().getArray()[std::size_t(b.lines().debugGetCyclicIndex(200))]);
    ASSERT_EQ(t.stripes(200).size(), 1u);
    EXPECT_EQ(t.stripes(200)[0]->kittyRow(), 200);
    EXPECT_EQ(b.lines().getArray()[std::size_t(b.lines().debugGetCyclicIndex(200))]->count(), 300);
}

} // namespace
} // namespace tervex
