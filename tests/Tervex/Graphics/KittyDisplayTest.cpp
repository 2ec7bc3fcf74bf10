/*
 * Checks how a put command becomes something on screen: choosing the image, cropping it, working
 * out its size in cells, drawing it through the view, attaching one stripe per row, recording the
 * placement and moving the cursor. Further tests cover placements positioned relative to a parent,
 * whose rows must follow the parent's stripes as lines scroll or are inserted. The last group
 * sends far more than a screen can show and checks that records, stripes, line feeds and parent
 * chains stay bounded. Rows in records are absolute buffer rows, so expectations add yBase to the
 * screen row.
 */
#include "KittyTestSupport.h"

#include <gtest/gtest.h>

namespace tervex {
namespace {

using testing::b64;
using testing::kittyReply;
using testing::KittyTerminal;
using testing::pngOf;
using Bytes = std::vector<std::uint8_t>;
using Cells = std::pair<std::int64_t, std::int64_t>;

// At 10 x 20 pixels per cell, 25 x 30 pixels round up to 3 columns and 2 rows. The cursor starts
// at 0-based 4,2 and so ends at 4 + 3 = 7 and 2 + 2 = 4.
TEST(KittyDisplay, TransmitAndDisplayDrawsStripesRegistersAndMovesTheCursor)
{
    KittyTerminal t; // cells of 10 x 20 pixels
    t.feed("\x1b[3;5H");
    t.send("a=T,f=32,s=25,v=30,i=1,p=4,z=-2", b64(testing::rgbaPixels(25, 30)));
    EXPECT_EQ(t.reply(), kittyReply("i=1,p=4;OK"));
    ASSERT_EQ(t.view.drawn.size(), 1u);
    ASSERT_TRUE(t.view.drawn[0].context);
    EXPECT_EQ(t.view.drawn[0].context->imageId, 1u);
    EXPECT_EQ(t.view.drawn[0].context->zIndex, -2);
    EXPECT_FALSE(t.terminal.kittyPlacementContext) << "only set while the view draws";

    const KittyPlacementRecord& record = t.store().placementsByKey.at({1, 4});
    EXPECT_EQ(record.col, 4);
    EXPECT_EQ(record.row, t.terminal.buffer->yBase() + 2);
    EXPECT_EQ(record.cols, 3);
    EXPECT_EQ(record.rows, 2);
    EXPECT_FALSE(record.isVirtual);
    EXPECT_EQ(t.stripes(record.row).size(), 1u);
    EXPECT_EQ(t.stripes(record.row + 1).size(), 1u);
    EXPECT_EQ(t.stripeCount(), 2u);
    EXPECT_EQ(t.cursor(), (Cells{7, 4})) << "after the last column, below the last row";
}

// Four puts succeed and draw, including the silenced one; the two that find no image draw nothing,
// which the final count of 4 confirms.
TEST(KittyDisplay, PutChoosesTheImageByNumberFirst)
{
    KittyTerminal t;
    t.transmit(5);
    t.send("a=t,I=3,f=24,s=1,v=1,q=2", "AAAA"); // id 1
    t.send("a=p,i=5");
    EXPECT_EQ(t.reply(), kittyReply("i=5;OK"));
    t.send("a=p,I=3,i=5");
    EXPECT_EQ(t.reply(), kittyReply("i=1,I=3;OK")) << "the number wins";
    t.send("a=p,I=44,i=5");
    EXPECT_EQ(t.reply(), kittyReply("i=5;OK")) << "a number that maps nowhere falls back to the id";
    t.send("a=p,i=6");
    EXPECT_EQ(t.reply(), kittyReply("i=6;ENOENT: image not found"));
    t.send("a=p");
    EXPECT_EQ(t.reply(), kittyReply(";ENOENT: image not found"));
    t.send("a=p,i=5,q=1");
    EXPECT_EQ(t.reply(), "");
    EXPECT_EQ(t.view.drawn.size(), 4u);
}

// The first put moves the cursor down a row, so the second one under the same key lands elsewhere.
// The old stripe must then be removed by key, since the new one does not cover it.
TEST(KittyDisplay, APlacementWithTheSameKeyReplacesTheOldOne)
{
    KittyTerminal t;
    t.transmit(2);
    t.send("a=p,i=2,p=1,q=2");
    std::int64_t firstRow = t.store().placementsByKey.at({2, 1}).row;
    t.send("a=p,i=2,p=1,q=2");
    EXPECT_EQ(t.stripeCount(), 1u);
    EXPECT_TRUE(t.stripes(firstRow).empty());
    EXPECT_EQ(t.store().placementsByKey.size(), 1u);
    t.send("a=p,i=2,q=2");
    t.send("a=p,i=2,q=2");
    EXPECT_EQ(t.stripeCount(), 3u) << "without a placement id both stay";
    EXPECT_EQ(t.store().placementsByKey.size(), 1u) << "and neither has a record";
}

// A virtual placement draws nothing and leaves the cursor alone, but its record still takes the
// cursor's cell. Out-of-range values are clamped rather than rejected: c=-3 becomes 0, X=-5
// becomes 0, and Y=50 becomes 19 in a cell 20 pixels high.
TEST(KittyDisplay, VirtualPlacementsAreRecordedOnly)
{
    KittyTerminal t;
    t.transmit(3);
    t.feed("\x1b[2;3H");
    t.send("a=p,i=3,U=1,c=-3,r=2,X=-5,Y=50");
    EXPECT_EQ(t.reply(), kittyReply("i=3;OK")) << "no placement id in the reply for an automatic one";
    EXPECT_TRUE(t.view.drawn.empty());
    EXPECT_EQ(t.cursor(), (Cells{2, 1}));
    const KittyPlacementRecord& record = t.store().placementsByKey.at({3, 1});
    EXPECT_TRUE(record.isVirtual);
    EXPECT_EQ(record.cols, 0);
    EXPECT_EQ(record.rows, 2);
    EXPECT_EQ(record.col, 2);
    EXPECT_EQ(record.row, t.terminal.buffer->yBase() + 1);
    EXPECT_EQ(record.pixelOffsetX, 0);
    EXPECT_EQ(record.pixelOffsetY, 19) << "within the cell";

    // Puts the counter on the last 32-bit value. The first put uses it, and the second wraps past
    // 0 and replaces the record that already has id 1.
    t.store().nextPlacementId = 4294967295u;
    t.send("a=p,i=3,U=1,q=2");
    t.send("a=p,i=3,U=1,q=2");
    EXPECT_EQ(t.store().placementsByKey.count({3, 4294967295u}), 1u);
    EXPECT_EQ(t.store().placementsByKey.count({3, 1}), 1u) << "0 is skipped, and 1 is taken again";
    EXPECT_EQ(t.store().placementsByKey.count({3, 0}), 0u);

    t.send("a=p,i=3,U=1,P=3,Q=1");
    EXPECT_EQ(t.reply(), kittyReply("i=3;EINVAL: virtual placement cannot refer to parent"));
}

// The image covers 3 x 2 cells. C=1 leaves the cursor at 4,4; explicit c=2,r=5 then moves it to
// 6,9. From column 78 on the last row, 78 + 3 would be 81, so the column stops at 79.
TEST(KittyDisplay, CursorPolicies)
{
    KittyTerminal t;
    t.transmit(1, 30, 40);
    t.feed("\x1b[5;5H");
    t.send("a=p,i=1,C=1,q=2");
    EXPECT_EQ(t.cursor(), (Cells{4, 4})) << "C=1 keeps the cursor where it was";
    t.send("a=p,i=1,c=2,r=5,q=2");
    EXPECT_EQ(t.cursor(), (Cells{6, 9}));
    t.feed("\x1b[24;79H");
    t.send("a=p,i=1,q=2");
    EXPECT_EQ(t.cursor(), (Cells{79, 23})) << "clamped into the screen";
}

// There is no view to draw or to report a cell size. Explicit c and r still give the cursor its
// steps: column 1 + 3 = 4, and from row 3 one step down plus one scroll. No record is made.
TEST(KittyDisplay, WithoutAViewOnlyTheCursorMoves)
{
    TerminalOptions options = testing::sized(20, 5, 10);
    Terminal terminal(nullptr, options);
    auto feed = [&](std::string_view control, std::string_view payload = {}) { terminal.feed(testing::kittyApc(control, payload)); };
    feed("a=t,i=1,f=24,s=1,v=1", "AAAA");
    terminal.feed("\x1b[4;2H");
    feed("a=p,i=1,c=3,r=2,p=1");
    EXPECT_EQ(terminal.buffer->x(), 4);
    EXPECT_EQ(terminal.buffer->y(), 4) << "two index steps, the second one scrolling";
    EXPECT_EQ(terminal.buffer->yBase(), 1);
    EXPECT_TRUE(terminal.kittyGraphicsState.placementsByKey.empty());
    feed("a=p,i=1");
    EXPECT_EQ(terminal.buffer->x(), 4) << "no cell size, no size: the cursor stays";

    // Counts from the program are bounded before anything loops on them.
    feed("a=p,i=1,c=1,r=9000000000000000000");
    EXPECT_EQ(terminal.buffer->y(), 4);
}

// In a cell of 8 x 16 pixels the offsets run from 0 to 7 and from 0 to 15, so X=20 becomes 7 and
// Y=-5 becomes 0. The view and the record must receive the same clamped value.
TEST(KittyDisplay, PixelOffsetsAreClampedIntoTheCell)
{
    KittyTerminal t;
    t.view.cellSize = Cells{8, 16};
    t.transmit(1);
    t.send("a=p,i=1,p=1,X=20,Y=-5,q=2");
    ASSERT_EQ(t.view.drawn.size(), 1u);
    EXPECT_EQ(t.view.drawn[0].context->pixelOffsetX, 7);
    EXPECT_EQ(t.view.drawn[0].context->pixelOffsetY, 0);
    EXPECT_EQ(t.store().placementsByKey.at({1, 1}).pixelOffsetX, 7);
}

// Each colour is scaled by alpha over 255: 200 * 128 / 255 is about 100, and likewise 100 gives 50
// and 50 gives 25. Converting again on a second display would darken the pixels to about half,
// which the last check rules out.
TEST(KittyDisplay, RawPixelsReachTheViewPremultiplied)
{
    KittyTerminal t;
    t.send("a=T,f=32,s=1,v=1,i=1,q=2", b64(Bytes{200, 100, 50, 128}));
    ASSERT_EQ(t.view.drawn.size(), 1u);
    EXPECT_EQ(t.view.drawn[0].bytes, (Bytes{100, 50, 25, 128}));
    const KittyGraphicsPayload& stored = t.store().imagesById.at(1).payload;
    EXPECT_EQ(stored.data(), (Bytes{100, 50, 25, 128})) << "stored as views take them, converted once";
    EXPECT_EQ(t.view.drawn[0].sharedFrom, stored.bytes.get()) << "the view shares the stored pixels";

    t.send("a=p,i=1,q=2");
    ASSERT_EQ(t.view.drawn.size(), 2u);
    EXPECT_EQ(t.view.drawn[1].sharedFrom, stored.bytes.get());
    EXPECT_EQ(t.view.drawn[1].bytes, (Bytes{100, 50, 25, 128})) << "a later display converts nothing again";
}

// Without w and h a crop runs to the image's edges, so starting at 1,1 in a 4 x 4 image leaves 3 x
// 3. Starting at x=4 leaves no width and is an error.
TEST(KittyDisplay, Cropping)
{
    KittyTerminal t;
    t.transmit(1, 4, 4);
    t.send("a=p,i=1,x=1,y=1,q=2");
    ASSERT_EQ(t.view.drawn.size(), 1u);
    EXPECT_EQ(t.view.drawn[0].width, 3);
    EXPECT_EQ(t.view.drawn[0].height, 3);
    EXPECT_EQ(t.view.drawn[0].sharedFrom, t.store().imagesById.at(1).payload.bytes.get()) << "a crop shares the stored pixels";
    t.send("a=p,i=1,x=4");
    EXPECT_EQ(t.reply(), kittyReply("i=1;EINVAL: bad crop"));

    t.send("a=t,i=2,f=100,q=2", b64(pngOf(6, 4)));
    t.send("a=p,i=2,w=2,q=2");
    ASSERT_EQ(t.view.drawn.size(), 2u);
    EXPECT_FALSE(t.view.drawn[1].png) << "a cropped PNG is drawn from its pixels";
    EXPECT_EQ(t.view.drawn[1].width, 2);
    EXPECT_EQ(t.view.drawn[1].height, 4);
    t.send("a=p,i=2,q=2");
    EXPECT_TRUE(t.view.drawn[2].png);

    t.send("a=t,i=3,f=100,q=2", b64(testing::pngHeaderOnly(6, 4)));
    // A crop is taken on the PNG's header; one that does not decode then draws nothing, as it
    // would whole.
    t.send("a=p,i=3,h=1");
    EXPECT_EQ(t.reply(), kittyReply("i=3;OK"));
    // The count stays at 3: the put was answered with OK, yet nothing reached the view.
    EXPECT_EQ(t.view.drawn.size(), 3u);
}

// The child's cell is the parent's plus H and V: 4 + 2 = 6 and 4 + 1 = 5, whatever the cursor's
// position. The two directions are treated differently, as a column past the edge is clamped while
// a row off the screen is an error.
TEST(KittyDisplay, RelativePlacements)
{
    KittyTerminal t;
    t.transmit(1);
    t.feed("\x1b[5;5H");
    t.send("a=p,i=1,p=1,q=2");
    t.feed("\x1b[20;1H");
    t.send("a=p,i=1,p=2,P=1,Q=1,H=2,V=1,q=2");
    EXPECT_EQ(t.cursor(), (Cells{0, 19})) << "a relative placement never moves the cursor";
    const KittyPlacementRecord& child = t.store().placementsByKey.at({1, 2});
    EXPECT_EQ(child.col, 6);
    EXPECT_EQ(child.row, t.terminal.buffer->yBase() + 5);
    EXPECT_EQ(child.parentImageId, 1u);

    t.send("a=p,i=1,p=3,P=1,Q=9");
    EXPECT_EQ(t.reply(), kittyReply("i=1;ENOPARENT: parent placement not found"));
    t.send("a=p,i=1,p=3,P=1,Q=1,V=-30");
    EXPECT_EQ(t.reply(), kittyReply("i=1;EINVAL: placement out of range"));
    // The largest 64-bit value would overflow when added to the parent's row, so the range has to
    // be checked without wrapping.
    t.send("a=p,i=1,p=3,P=1,Q=1,V=9223372036854775807");
    EXPECT_EQ(t.reply(), kittyReply("i=1;EINVAL: placement out of range"));
    t.send("a=p,i=1,p=3,P=1,Q=1,H=500,q=2");
    EXPECT_EQ(t.store().placementsByKey.at({1, 3}).col, 79) << "the column is clamped to the screen";

    // With its parent in the history, a far-negative row lies further below the screen's first row
    // than the integers hold.
    t.feed(std::string(30, '\n'));
    // Adding the smallest 64-bit value to the parent's row still fits. Taking the larger yBase off
    // that sum would not, so the case needs yBase to be past the parent.
    ASSERT_GT(t.terminal.buffer->yBase(), t.store().placementsByKey.at({1, 1}).row);
    t.send("a=p,i=1,p=4,P=1,Q=1,V=-9223372036854775808");
    EXPECT_EQ(t.reply(), kittyReply("i=1;EINVAL: placement out of range"));

    // Parent 1,1 belongs to the normal screen. Its record exists, but it cannot anchor a placement
    // on the alternate one, hence a different message from that for an unknown parent.
    t.feed("\x1b[?1049h");
    t.transmit(4);
    t.send("a=p,i=4,p=1,P=1,Q=1");
    EXPECT_EQ(t.reply(), kittyReply("i=4;ENOPARENT: parent placement not in current buffer"));
}

// Sizes round up: 100 / 8 gives 13 columns and 50 / 16 gives 4 rows. An offset of 4 still fits, as
// 104 / 8 is exactly 13, but 5 needs a 14th column. With one side given, the other follows the
// image's proportions: 2 rows are 32 pixels, so 64 pixels wide or 8 columns. With both sides given
// no cell size is needed, and a count of 0 is raised to 1.
TEST(KittyDisplay, GridSize)
{
    auto rgba = KittyGraphicsPayload::rgba(Bytes(100 * 50 * 4), 100, 50);
    auto cells = ImageSizeRequest::cells;
    auto none = ImageSizeRequest::automatic();
    std::optional<Cells> cell = Cells{8, 16};
    EXPECT_EQ(kittyPlacementGridSize(rgba, none, none, true, cell, 0, 0), (Cells{13, 4}));
    EXPECT_EQ(kittyPlacementGridSize(rgba, none, none, true, cell, 4, 0), (Cells{13, 4}));
    EXPECT_EQ(kittyPlacementGridSize(rgba, none, none, true, cell, 5, 0), (Cells{14, 4}));
    EXPECT_EQ(kittyPlacementGridSize(rgba, none, cells(2), true, cell, 0, 0), (Cells{8, 2}));
    EXPECT_EQ(kittyPlacementGridSize(rgba, cells(3), none, true, cell, 0, 0), (Cells{3, 1}));
    EXPECT_EQ(kittyPlacementGridSize(rgba, cells(3), cells(0), false, std::nullopt, 0, 0), (Cells{3, 1}));
    EXPECT_FALSE(kittyPlacementGridSize(rgba, ImageSizeRequest::percent(50), none, true, cell, 0, 0));
    EXPECT_FALSE(kittyPlacementGridSize(rgba, none, none, true, std::nullopt, 0, 0));
    EXPECT_FALSE(kittyPlacementGridSize(rgba, none, none, true, Cells{0, 0}, 0, 0)) << "a zero cell from a view";
    auto png = KittyGraphicsPayload::png(pngOf(16, 16));
    EXPECT_EQ(kittyPlacementGridSize(png, none, none, true, cell, 0, 0), (Cells{2, 1}));
}

// The parent's real row is read from its stripe, so its record changes from 10 to 9. The child
// then belongs at 9 + 1 = 10 and column 4 + 2 = 6, and its own child at row 11 and column 7.
// Records 4 and 5 name each other as parent, so the pass must notice the cycle and stop.
TEST(KittyRelative, ChildrenFollowTheirParentsAfterAScroll)
{
    KittyTerminal t(20, 30, 0);
    Terminal& term = t.terminal;
    auto stripe = [&](std::uint32_t image, std::int64_t row, std::int64_t col) {
        auto s = std::make_shared<testing::StripeImage>(10, 20, col);
        s->setKittyPlacement(testing::kittyStripePlacement(image, col, row));
        term.buffer->attachImage(s, row);
    };
    // The parent sat at (10, 4) and has been scrolled to row 9; its child still shows at row 11.
    term.registerKittyPlacement(1, 1, std::nullopt, std::nullopt, 0, 0, 0, 0, 4, 10, 1, 1, 0, false);
    term.registerKittyPlacement(2, 1, 1, 1, 2, 1, 0, 0, 6, 11, 1, 1, 0, false);
    term.registerKittyPlacement(3, 1, 2, 1, 1, 1, 0, 0, 7, 12, 1, 1, 0, true);
    term.registerKittyPlacement(4, 1, 5, 1, 0, 0, 0, 0, 0, 3, 1, 1, 0, false);
    term.registerKittyPlacement(5, 1, 4, 1, 0, 0, 0, 0, 0, 4, 1, 1, 0, false);
    stripe(1, 9, 4);
    stripe(2, 11, 6);
    term.updateKittyRelativePlacementsForCurrentBuffer();

    auto& records = t.store().placementsByKey;
    EXPECT_EQ(records.at({1, 1}).row, 9);
    EXPECT_EQ(records.at({2, 1}).row, 10);
    EXPECT_EQ(records.at({2, 1}).col, 6);
    ASSERT_EQ(t.stripes(10).size(), 1u);
    // The stripe carries a copy of its row, which has to change together with the line it is
    // attached to.
    EXPECT_EQ(t.stripes(10)[0]->kittyRow(), 10);
    EXPECT_EQ(t.stripes(10)[0]->col(), 6);
    EXPECT_TRUE(t.stripes(11).empty());
    EXPECT_EQ(records.at({3, 1}).row, 11) << "the chain moves in the same pass";
    EXPECT_EQ(records.at({3, 1}).col, 7);
    EXPECT_EQ(records.at({4, 1}).row, 3) << "a cycle is left where it is";
    EXPECT_EQ(records.at({5, 1}).row, 4);
}

// Each link starts at row 0 with zero offsets, so the last record can reach row 2 only by
// resolving through the chain to its root. One call level per link would need 100000 nested
// frames.
TEST(KittyRelative, LongChainsResolveWithoutDeepRecursion)
{
    KittyTerminal t(20, 5, 0);
    Terminal& term = t.terminal;
    term.registerKittyPlacement(1, 1, std::nullopt, std::nullopt, 0, 0, 0, 0, 0, 2, 1, 1, 0, true);
    for (std::uint32_t id = 2; id <= 100000; ++id)
        term.registerKittyPlacement(id, 1, id - 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, true);
    term.buffer->attachImage(std::make_shared<testing::OtherImage>(), 4);
    // From the top row, four feeds reach the bottom and the fifth scrolls.
    term.feed("\n\n\n\n\n");
    EXPECT_EQ(t.store().placementsByKey.at({100000, 1}).row, 2);
}

// A parent is found where its stripes are: moved by inserted lines, its record follows; pushed
// off its row by the children stacked on it, the children stand on its record as before; placed
// again, they stand on its new place.
TEST(KittyRelative, ChildrenFindTheirParentMovedGoneAndPlacedAgain)
{
    KittyTerminal t(20, 10, 100);
    t.transmit(1);
    t.feed("\x1b[3;5H");
    t.send("a=p,i=1,p=1,C=1,q=2");
    const auto& records = t.store().placementsByKey;
    const std::int64_t top = t.terminal.buffer->yBase();
    ASSERT_EQ(records.at({1, 1}).row, top + 2);

    // Inserting two lines at the top moves the parent's stripe from screen row 2 to 4. The child
    // therefore lands on row 4 + 1 = 5 and column 4 + 1 = 5, not on a row derived from the old
    // record.
    t.feed("\x1b[1;1H\x1b[2L");
    t.send("a=p,i=1,p=2,P=1,Q=1,H=1,V=1,q=2");
    EXPECT_EQ(records.at({1, 2}).row, top + 5);
    EXPECT_EQ(records.at({1, 2}).col, 5);
    EXPECT_EQ(records.at({1, 1}).row, top + 4) << "the record names the row its stripe moved to";

    // More children on the parent's row than it has cells: the parent's stripe gives way.
    for (int p = 10; p < 40; ++p)
        t.send("a=p,i=1,p=" + std::to_string(p) + ",P=1,Q=1,H=" + std::to_string(p % 15) + ",q=2");
    // Thirty children compete for a line of 20 cells. The parent's stripe is the oldest there, so
    // it is among those dropped, and later children can rely only on its record.
    const auto stripes = t.stripes(top + 4);
    ASSERT_EQ(stripes.size(), 20u);
    for (const auto* stripe : stripes)
        ASSERT_NE(stripe->kittyKey(), (KittyPlacementKey{1, 1}));
    // The second round replaces the child made in the first and must resolve to the same cell.
    for (int again = 0; again < 2; ++again) {
        t.send("a=p,i=1,p=3,P=1,Q=1,H=2,V=1,q=2");
        EXPECT_EQ(records.at({1, 3}).row, top + 5) << again;
        EXPECT_EQ(records.at({1, 3}).col, 6) << again;
    }

    // Placing the parent again gives it a stripe at 0-based column 1, row 7, so a child with
    // H=2,V=1 goes to column 3, row 8.
    t.feed("\x1b[8;2H");
    t.send("a=p,i=1,p=1,C=1,q=2");
    t.send("a=p,i=1,p=4,P=1,Q=1,H=2,V=1,q=2");
    EXPECT_EQ(records.at({1, 4}).row, t.terminal.buffer->yBase() + 8);
    EXPECT_EQ(records.at({1, 4}).col, 3);
}

// Without scrollback each scroll at the bottom drops the top line and shifts the rest up one row.
// Two scrolls take both records from row 2 to row 0, and they must still agree with the stripes
// found there.
TEST(KittyRelative, RecordsFollowTheRingWhileTheScreenScrolls)
{
    KittyTerminal t(20, 5, 0);
    t.transmit(1);
    t.feed("\x1b[3;1H");
    t.send("a=p,i=1,p=1,C=1,q=2");
    t.send("a=p,i=1,p=2,P=1,Q=1,H=3,q=2");
    t.feed("\x1b[5;1H\n\n");
    const auto& records = t.store().placementsByKey;
    EXPECT_EQ(records.at({1, 1}).row, 0);
    EXPECT_EQ(records.at({1, 2}).row, 0);
    EXPECT_EQ(records.at({1, 2}).col, 3);
    ASSERT_EQ(t.stripes(0).size(), 2u);
}

// What a host can make the terminal hold and walk with placements stays within the screen and
// the ring, however many it sends.
TEST(KittyBounds, PlacementsHoldNoMoreThanTheScreenAndTheRingShow)
{
    KittyTerminal t(20, 5, 25);
    t.transmit(1);
    const std::int64_t ring = t.terminal.buffer->lines().maxLength();

    // Placed between line feeds: records whose rows left the ring go with them.
    for (int k = 1; k <= 300; ++k)
        t.feed(testing::kittyApc("a=p,i=1,p=" + std::to_string(k) + ",q=2") + "\r\n");
    EXPECT_LE(std::int64_t(t.store().placementsByKey.size()), ring);
    EXPECT_EQ(t.store().placementsByKey.count({1, 300}), 1u);
    EXPECT_EQ(t.stripeCount(), t.store().placementsByKey.size()) << "each placement has its stripe or is gone";

    // Stacked on one cell: a line holds no more images than it has cells, the newest kept.
    t.feed("\x1b[2J\x1b[H");
    // The erase also dropped the image data, so the image must be sent again before it can be
    // placed.
    t.transmit(1);
    for (int k = 1; k <= 200; ++k)
        t.send("a=p,i=1,p=" + std::to_string(k) + ",C=1,q=2");
    const auto stacked = t.stripes(t.terminal.buffer->yBase());
    ASSERT_EQ(stacked.size(), 20u);
    // Of 200 placements the last 20 remain, ids 181 to 200, matching index 0 to 19.
    for (std::size_t k = 0; k < stacked.size(); ++k)
        EXPECT_EQ(stacked[k]->kittyPlacementId(), 181u + k) << "oldest first";
}

// A few bytes of `r` would otherwise cost thousands of line feeds and stripes per command.
TEST(KittyBounds, ARowCountIsBoundedByTheScreen)
{
    KittyTerminal t(80, 24, 1000);
    t.transmit(1);
    // The 3000 rows are cut to the screen's 24. From the top row, 24 cursor steps are 23 moves
    // down and one scroll, which gives the yBase of 1.
    t.send("a=p,i=1,p=1,c=400,r=3000,q=2");
    const KittyPlacementRecord& record = t.store().placementsByKey.at({1, 1});
    EXPECT_EQ(record.rows, 24);
    EXPECT_EQ(t.stripeCount(), 24u);
    EXPECT_EQ(t.terminal.buffer->yBase(), 1) << "the rows below the image scrolled one line, not thousands";

    t.send("a=p,i=1,p=2,c=2,r=3,q=2");
    EXPECT_EQ(t.store().placementsByKey.at({1, 2}).rows, 3) << "counts within the screen are kept";
}

TEST(KittyBounds, CursorStepsStopAtTheRingsLength)
{
    TerminalOptions options = testing::sized(20, 5, 10);
    Terminal terminal(nullptr, options);
    terminal.feed(testing::kittyApc("a=t,i=1,f=24,s=1,v=1", "AAAA"));
    // Fills the ring first, so that each further scroll trims a line and shows up in the counter.
    // Otherwise the first scrolls would only add to the scrollback and go uncounted.
    for (int i = 0; i < 30; ++i)
        terminal.feed("\n");
    const std::int64_t before = terminal.buffer->totalLinesTrimmed();
    terminal.feed(testing::kittyApc("a=p,i=1,c=1,r=10000"));
    EXPECT_LE(terminal.buffer->totalLinesTrimmed() - before, terminal.buffer->lines().maxLength());
}

// A chain of relative placements as deep as a host likes would make each new one walk it.
TEST(KittyBounds, RelativeChainsStopAtTheirDepthLimit)
{
    KittyTerminal t(80, 24, 100);
    t.transmit(1);
    t.send("a=p,i=1,p=1,C=1,q=2");
    // Placement k hangs on k - 1, so the last one made here has exactly the limit's number of
    // ancestors. Silencing with q=1 hides OK but still lets errors through, so an empty reply
    // means every link was accepted.
    for (std::int64_t k = 2; k <= kittyMaxRelativeDepth + 1; ++k)
        t.send("a=p,i=1,p=" + std::to_string(k) + ",P=1,Q=" + std::to_string(k - 1) + ",q=1");
    EXPECT_EQ(t.reply(), "") << "a placement with as many parents as the limit is placed";
    // One ancestor more than the limit is answered like a missing parent, and no record is left
    // behind.
    t.send("a=p,i=1,p=999,P=1,Q=" + std::to_string(kittyMaxRelativeDepth + 1) + ",q=1");
    EXPECT_EQ(t.reply(), kittyReply("i=1;ENOPARENT: parent placement not found"));
    EXPECT_EQ(t.store().placementsByKey.count({1, 999}), 0u);
}

// Ten records too many push out ids 1 to 10, which leaves 11 as the oldest. Registering 11 again
// moves it to the newest end, so the next new record evicts 12 instead.
TEST(KittyBounds, TheOldestRecordsGiveWayPastTheLimit)
{
    KittyTerminal t(20, 5, 0);
    const auto total = std::uint32_t(kittyMaxPlacementRecords + 10);
    for (std::uint32_t id = 1; id <= total; ++id)
        t.terminal.registerKittyPlacement(1, id, std::nullopt, std::nullopt, 0, 0, 0, 0, 0, 0, 1, 1, 0, true);
    EXPECT_EQ(t.store().placementsByKey.size(), kittyMaxPlacementRecords);
    EXPECT_EQ(t.store().placementsByKey.count({1, 10}), 0u);
    EXPECT_EQ(t.store().placementsByKey.count({1, 11}), 1u);
    // Made again, a record counts as new.
    t.terminal.registerKittyPlacement(1, 11, std::nullopt, std::nullopt, 0, 0, 0, 0, 0, 0, 1, 1, 0, true);
    t.terminal.registerKittyPlacement(1, total + 1, std::nullopt, std::nullopt, 0, 0, 0, 0, 0, 0, 1, 1, 0, true);
    EXPECT_EQ(t.store().placementsByKey.count({1, 11}), 1u);
    EXPECT_EQ(t.store().placementsByKey.count({1, 12}), 0u);
}

} // namespace
} // namespace tervex
