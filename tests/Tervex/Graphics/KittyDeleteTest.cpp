/*
 * Feeds escape sequences to a small terminal and checks what image deletes, screen erases, buffer
 * switches and cache eviction leave behind. Three kinds of state are compared separately: image
 * data by id, placement records by image and placement id, and stripes attached to buffer rows. A
 * command may drop one kind and keep another, so a test that looked at the records alone could
 * miss leftover stripes or image data. The shared fixture reads off pending replies after its
 * setup, so a compared reply belongs to the command under test.
 */
#include "KittyTestSupport.h"

#include <gtest/gtest.h>

namespace tervex {
namespace {

using testing::kittyReply;
using testing::KittyTerminal;

// Places image `image` (one cell) with placement `placement` at a 1-based screen cell.
void placeAt(KittyTerminal& t, std::uint32_t image, std::uint32_t placement, int col, int row, std::string_view extra = "")
{
    // The cursor sequence takes the row before the column, the reverse of this function's
    // parameters.
    t.feed("\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H");
    // With q=2 neither success nor failure is answered, so a placement that fails shows only in
    // the store. `extra` has to bring its own leading comma.
    t.send("a=p,q=2,i=" + std::to_string(image) + ",p=" + std::to_string(placement) + std::string(extra));
}

bool placed(KittyTerminal& t, std::uint32_t image, std::uint32_t placement)
{
    return t.store().placementsByKey.count({image, placement}) > 0;
}

// Images 1 to 5 get one placement each, at column,row 1,1, 5,3, 5,6, 9,6 and 9,8, with images 2
// and 5 at z=4. Shared columns, rows and z values let one selector hit two of them. Images 6 to 8
// stay unplaced, so they are the ones a freeing delete picks up as unused.
struct DeleteFixture : ::testing::Test {
    KittyTerminal t{20, 10, 50};

    void SetUp() override
    {
        for (std::uint32_t id = 1; id <= 8; ++id)
            t.transmit(id);
        placeAt(t, 1, 1, 1, 1);
        placeAt(t, 2, 1, 5, 3, ",z=4");
        placeAt(t, 3, 1, 5, 6);
        placeAt(t, 4, 1, 9, 6);
        placeAt(t, 5, 1, 9, 8, ",z=4");
        // Empties the pending replies, so the tests see only what their own commands answer.
        t.reply();
    }
};

TEST_F(DeleteFixture, SelectorsRemoveTheirPlacements)
{
    struct Case {
        const char* command;
        std::vector<std::uint32_t> gone;
    };
    // Cell positions are 1-based and match the layout above. Without z, d=q looks for z=0 and
    // misses image 2 at z=4. Range bounds may come reversed: x=4,y=2 still covers ids 2 to 4, and
    // an upper bound too large for 32 bits covers the rest. d=c matches nothing because the last
    // placement, at 9,8, leaves the cursor at 10,9.
    const std::vector<Case> cases{
        {"a=d", {1, 2, 3, 4, 5}},
        {"a=d,d=i,i=3", {3}},
        {"a=d,d=i,i=3,p=2", {}},
        {"a=d,d=p,x=5,y=6", {3}},
        {"a=d,d=q,x=5,y=3", {}},
        {"a=d,d=q,x=5,y=3,z=4", {2}},
        {"a=d,d=x,x=9", {4, 5}},
        {"a=d,d=y,y=6", {3, 4}},
        {"a=d,d=z,z=4", {2, 5}},
        {"a=d,d=r,x=4,y=2", {2, 3, 4}},
        {"a=d,d=r,x=3,y=99999999999", {3, 4, 5}},
        {"a=d,d=c", {}},
    };
    for (const auto& c : cases) {
        KittyTerminal& k = t;
        // The framework has already run this once; repeating it restores the placements that the
        // previous case removed. Placing under the same keys replaces what is still there, so
        // nothing piles up.
        SetUp();
        k.send(c.command);
        EXPECT_EQ(k.reply(), "") << c.command << ": a delete never answers OK";
        for (std::uint32_t id = 1; id <= 5; ++id) {
            bool expectedGone = std::find(c.gone.begin(), c.gone.end(), id) != c.gone.end();
            EXPECT_EQ(placed(k, id, 1), !expectedGone) << c.command << " image " << id;
        }
        EXPECT_EQ(k.store().imagesById.size(), 8u) << c.command << ": lower case frees no image";
    }
}

// Freeing is not limited to the image named. Deleting image 3 also drops 6, 7 and 8, while image 1
// stays because its placement remains. After d=A no placement is left to hold any image.
TEST_F(DeleteFixture, UpperCaseFreesEveryUnusedImage)
{
    t.send("a=d,d=I,i=3");
    EXPECT_FALSE(placed(t, 3, 1));
    EXPECT_EQ(t.store().imagesById.count(3), 0u);
    EXPECT_EQ(t.store().imagesById.count(6), 0u) << "never displayed, so unused";
    EXPECT_EQ(t.store().imagesById.count(1), 1u);
    t.send("a=d,d=A");
    EXPECT_TRUE(t.store().imagesById.empty());
    EXPECT_EQ(t.stripeCount(), 0u);
}

// Upper-case letters make this strict: had a rejected command still run its freeing step, images 6
// to 8 would be gone and the count of 8 would fail. Cells count from 1, so x=0 and y=-1 are
// treated like absent keys.
TEST_F(DeleteFixture, MissingKeysAreErrorsThatChangeNothing)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a=d,d=I", "EINVAL: missing image id"},
        {"a=d,d=N", "EINVAL: missing image number"},
        {"a=d,d=P,x=0,y=3", "EINVAL: missing cell position"},
        {"a=d,d=Q,x=3", "EINVAL: missing cell position"},
        {"a=d,d=X", "EINVAL: missing column"},
        {"a=d,d=Y,y=-1", "EINVAL: missing row"},
        {"a=d,d=R,x=2", "EINVAL: missing id range"},
    };
    for (const auto& [command, message] : cases) {
        t.send(command);
        EXPECT_EQ(t.reply(), kittyReply(";" + message)) << command;
    }
    EXPECT_EQ(t.store().placementsByKey.size(), 5u);
    EXPECT_EQ(t.store().imagesById.size(), 8u);
}

// Here the freeing step runs even though the command is answered with an error. Lower-case f keeps
// all 8 images; the digit 7 frees the unplaced 6, 7 and 8 and leaves 5. The reply names an image
// only if the command did.
TEST_F(DeleteFixture, UnknownLettersReplyAndFreeByCase)
{
    t.send("a=d,d=f");
    EXPECT_EQ(t.reply(), kittyReply(";EINVAL: unsupported delete"));
    EXPECT_EQ(t.store().imagesById.size(), 8u);
    t.send("a=d,d=7,i=2");
    EXPECT_EQ(t.reply(), kittyReply("i=2;EINVAL: unsupported delete"));
    EXPECT_EQ(t.store().imagesById.size(), 5u) << "a digit counts as upper case";
    t.send("a=d,d=N,I=77");
    EXPECT_EQ(t.reply(), "") << "a number that maps nowhere is no error";
    EXPECT_EQ(t.store().placementsByKey.size(), 5u);
}

// The terminal picks the id of an image sent by number, so the test looks it up before checking
// keys. Adding p=2 narrows the delete to one of the image's two placements.
TEST_F(DeleteFixture, ByImageNumber)
{
    t.send("a=t,I=5,f=24,s=1,v=1,q=2", "AAAA");
    std::uint32_t id = t.store().imageNumbers.at(5);
    t.send("a=p,I=5,p=2,q=2");
    t.send("a=p,I=5,p=3,q=2");
    t.send("a=d,d=n,I=5,p=2");
    EXPECT_FALSE(placed(t, id, 2));
    EXPECT_TRUE(placed(t, id, 3));
}

TEST(KittyDelete, AllWorksOnTheLiveScreenAndOnRecordsOfEitherBuffer)
{
    KittyTerminal t(20, 5, 50);
    t.transmit(1);
    t.transmit(2);
    placeAt(t, 1, 1, 1, 1);
    // Six line feeds from the bottom row scroll six lines, which moves the first placement into
    // the scrollback. The next placement lands on the live screen.
    t.feed("\x1b[5;1H\n\n\n\n\n\n");
    placeAt(t, 1, 2, 2, 2);
    t.terminal.setViewYDisp(0); // the view shows scrollback
    // A placement of the alternate screen whose row number lies on the normal screen's rows.
    KittyPlacementRecord alternate{};
    alternate.imageId = 2;
    alternate.placementId = 1;
    alternate.row = t.terminal.buffer->yBase() + 2;
    alternate.isAlternateBuffer = true;
    t.store().placementsByKey[{2, 1}] = alternate;
    // The stripe is attached by hand to the inactive buffer under the same key as the record,
    // since a put would draw on the active one.
    auto stripe = std::make_shared<testing::StripeImage>(10, 20, 0);
    auto placement = std::make_shared<KittyStripePlacement>();
    placement->isKitty = true;
    placement->imageId = 2;
    placement->placementId = 1;
    stripe->setKittyPlacement(placement);
    t.terminal.altBuffer->attachImage(stripe, 2);

    t.send("a=d");
    EXPECT_TRUE(placed(t, 1, 1)) << "in the scrollback";
    EXPECT_FALSE(placed(t, 1, 2));
    EXPECT_FALSE(placed(t, 2, 1));
    EXPECT_EQ(t.stripeCount(t.terminal.altBuffer.get()), 0u) << "its stripes go by key";
    EXPECT_EQ(t.store().imagesById.size(), 2u) << "image data stays";
}

// The record is made directly at 0-based column 4, row 2 with zero columns and rows. That is cell
// 5,3 in command terms: x=6 misses it and x=5 hits, so an empty size is treated as one cell rather
// than none.
TEST(KittyDelete, AZeroSizedPlacementCoversOneCell)
{
    KittyTerminal t(20, 5, 0);
    t.terminal.registerKittyPlacement(1, 1, std::nullopt, std::nullopt, 0, 0, 0, 0, 4, 2, 0, 0, 0, true);
    t.send("a=d,d=p,x=6,y=3");
    EXPECT_TRUE(placed(t, 1, 1));
    t.send("a=d,d=p,x=5,y=3");
    EXPECT_FALSE(placed(t, 1, 1));
}

// Shifting only the record's column makes it disagree with its stripe. Position is tested on each
// separately, so the stripe at 1,1 goes while the record at column 10 remains.
TEST(KittyDelete, AMatchingStripeGoesEvenWhenItsRecordDoesNot)
{
    KittyTerminal t(20, 5, 0);
    t.transmit(1);
    placeAt(t, 1, 1, 1, 1);
    t.store().placementsByKey.at({1, 1}).col = 10;
    t.send("a=d,d=p,x=1,y=1");
    EXPECT_EQ(t.stripeCount(), 0u);
    EXPECT_TRUE(placed(t, 1, 1));
}

TEST(KittyDelete, RemovingFromAnotherBufferAsksNoRedraw)
{
    KittyTerminal t(20, 5, 0);
    t.transmit(1);
    placeAt(t, 1, 1, 1, 1);
    t.feed("\x1b[?1049h");
    // Forgets the redraw range left by the switch, so a range found afterwards could come only
    // from the delete.
    t.terminal.clearUpdateRange();
    t.send("a=d,d=i,i=1");
    EXPECT_EQ(t.stripeCount(t.terminal.normalBuffer.get()), 0u);
    EXPECT_FALSE(t.terminal.getUpdateRange());
}

TEST(KittyClearing, EraseAndResetDropKittyState)
{
    KittyTerminal t(20, 5, 0);
    t.transmit(1);
    placeAt(t, 1, 1, 1, 1);
    t.send("a=t,I=4,f=24,s=1,v=1,q=2", "AAAA");
    t.feed("\x1b[?1049h");
    t.transmit(2);
    placeAt(t, 2, 1, 1, 1);
    // Read after the last transmit. The erase restarts the access tick at 1 but must leave this
    // counter alone.
    std::uint32_t nextId = t.store().nextImageId;
    t.feed("\x1b[2J");
    EXPECT_EQ(t.stripeCount(t.terminal.normalBuffer.get()), 1u) << "the normal screen's stripes stay";
    EXPECT_EQ(t.stripeCount(t.terminal.altBuffer.get()), 0u);
    EXPECT_TRUE(t.store().imagesById.empty());
    EXPECT_TRUE(t.store().imageNumbers.empty());
    EXPECT_TRUE(t.store().placementsByKey.empty());
    EXPECT_EQ(t.store().totalImageBytes, 0);
    EXPECT_EQ(t.store().nextImageAccessTick, 1u);
    EXPECT_EQ(t.store().nextImageId, nextId);

    // These images do not belong to the kitty store, so this checks that a reset empties both
    // buffers of foreign images as well.
    t.terminal.normalBuffer->attachImage(std::make_shared<testing::OtherImage>(), 3);
    t.terminal.altBuffer->attachImage(std::make_shared<testing::OtherImage>(), 3);
    t.terminal.resetToInitialState();
    EXPECT_FALSE(t.terminal.normalBuffer->hasAnyImages());
    EXPECT_FALSE(t.terminal.altBuffer->hasAnyImages());
}

// Entering the alternate screen frees images without a placement; leaving it drops ordinary and
// virtual placements made there, and then image 3, which nothing uses any more.
TEST(KittyClearing, SwitchingScreensDropsTheAlternatePlacementsAndFreesUnusedImages)
{
    KittyTerminal t(20, 5, 0);
    t.transmit(1);
    t.transmit(2);
    placeAt(t, 1, 1, 1, 1);
    t.feed("\x1b[?1049h");
    EXPECT_EQ(t.store().imagesById.count(2), 0u) << "no normal-screen placement uses it";
    EXPECT_EQ(t.store().imagesById.count(1), 1u);
    t.transmit(3);
    placeAt(t, 3, 1, 1, 1);
    t.send("a=p,i=3,U=1,p=2,q=2");
    t.feed("\x1b[?1049l");
    EXPECT_FALSE(placed(t, 3, 1));
    EXPECT_FALSE(placed(t, 3, 2));
    EXPECT_EQ(t.store().imagesById.count(3), 0u);
    EXPECT_TRUE(placed(t, 1, 1));
}

// Two rounds with fresh ids show that the cleanup does not work only on the first switch. Image 1
// is held by its normal-screen placement throughout.
TEST(KittyClearing, EverySwitchDropsThePlacementsMadeSinceTheLast)
{
    KittyTerminal t(20, 5, 0);
    t.transmit(1);
    placeAt(t, 1, 1, 1, 1);
    for (std::uint32_t round = 2; round <= 3; ++round) {
        t.feed("\x1b[?1049h");
        t.transmit(round);
        placeAt(t, round, 1, 1, 1);
        t.send("a=p,i=" + std::to_string(round) + ",U=1,p=2,q=2");
        t.transmit(10 + round);
        t.feed("\x1b[?1049l");
        EXPECT_FALSE(placed(t, round, 1)) << round;
        EXPECT_FALSE(placed(t, round, 2)) << round;
        EXPECT_EQ(t.store().imagesById.count(round), 0u) << round;
        EXPECT_EQ(t.store().imagesById.count(10 + round), 0u) << "never placed, freed at the switch";
        EXPECT_TRUE(placed(t, 1, 1)) << round;
    }
}

TEST(KittyCache, LimitOfZeroKeepsNothing)
{
    TerminalOptions options = testing::sized(20, 5, 0);
    options.kittyImageCacheLimitBytes = 0;
    KittyTerminal t(20, 5, 0, options);
    t.transmit(1);
    EXPECT_TRUE(t.store().imagesById.empty());
    EXPECT_EQ(t.store().totalImageBytes, 0);
}

// Eviction takes unused images first, oldest access first, and turns to images in use only if that
// is not enough.
TEST(KittyCache, EvictsUnusedImagesOldestFirstThenAnyImage)
{
    TerminalOptions options = testing::sized(20, 5, 0);
    options.kittyImageCacheLimitBytes = 3 * 800 + 100; // three 10 x 20 images
    KittyTerminal t(20, 5, 0, options);
    // Starts automatic ids at 50, so the image sent by number cannot collide with the ids chosen
    // by hand.
    t.store().nextImageId = 50;
    t.transmit(1);
    t.transmit(2);
    t.transmit(3);
    t.send("a=p,i=2,q=2");
    t.send("a=p,i=1,U=1,q=2"); // image 1 is used, then unused again
    t.send("a=d,d=i,i=1");
    t.send("a=t,I=6,f=24,s=1,v=1,q=2", "AAAA");
    // Three images of 800 bytes, a few bytes for the tiny one and 840 for this one exceed the 2500
    // limit by less than 800, so dropping image 3 suffices. Image 1 is unused too, but its put
    // made it more recent.
    t.transmit(4, 10, 21); // over the limit by less than one image
    EXPECT_EQ(t.store().imagesById.count(3), 0u) << "the oldest unused image";
    for (std::uint32_t id : {1u, 2u, 4u, 50u})
        EXPECT_EQ(t.store().imagesById.count(id), 1u) << id;

    t.send("a=p,i=1,p=1,q=2");
    // The new data for image 2 takes 10 * 60 * 4 = 2400 bytes. Dropping 50 and 4 still leaves 3200
    // with image 1, so image 1 goes as well and exactly 2400 remain.
    t.transmit(2, 10, 60); // the images in use alone are over the limit now
    EXPECT_EQ(t.store().imagesById.count(50), 0u);
    EXPECT_EQ(t.store().imagesById.count(4), 0u);
    EXPECT_EQ(t.store().imagesById.count(1), 0u) << "in use, but older than image 2";
    EXPECT_EQ(t.store().imagesById.count(2), 1u);
    EXPECT_EQ(t.store().imageNumbers.count(6), 0u);
    EXPECT_TRUE(placed(t, 1, 1)) << "an evicted image's placements stay";
    EXPECT_EQ(t.stripeCount(), 2u);
    EXPECT_EQ(t.store().totalImageBytes, 2400);
}

} // namespace
} // namespace tervex
