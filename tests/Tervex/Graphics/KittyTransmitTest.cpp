/*
 * Exercises the path of an image sent over the kitty graphics protocol: control keys and a base64
 * payload go in through KittyTerminal, and the tests then look at the reply, the image store and
 * what the view was asked to draw. Sizes are checked before pixels are decoded, and a refused
 * image leaves the store as it was. Compressed raw pixels may stay packed in the store until
 * drawn, so several tests also bound the largest allocation made while a command is handled. The
 * KittyDecoding tests call the decoding functions directly, without a terminal. Reading the reply
 * also clears it, so the order of sends and reply checks within a test matters.
 */
#include "KittyTestSupport.h"

#include "Tervex/AllocationCounter.h"

#include <Tervex/Graphics/PackedBitmap.h>

#include <gtest/gtest.h>

#include <thread>

namespace tervex {
namespace {

using testing::b64;
using testing::kittyReply;
using testing::KittyTerminal;
using testing::pngOf;
using testing::zlibCompressed;
using Bytes = std::vector<std::uint8_t>;

// Gives a view of the characters as bytes without copying them, so the string must outlive the
// result. The callers here pass literals.
std::span<const std::uint8_t> text(std::string_view s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Two RGB pixels are six bytes; an alpha of 255 goes in after every third, so 1,2,3,4,5,6 is
// stored as eight bytes. The byte counts below are of that stored form, not of the six received.
TEST(KittyTransmit, RgbBecomesOpaqueRgba)
{
    KittyTerminal t;
    t.send("a=t,i=1,f=24,s=2,v=1", b64(Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(t.reply(), kittyReply("i=1;OK"));
    const KittyGraphicsImage& image = t.store().imagesById.at(1);
    EXPECT_FALSE(image.payload.isPng());
    EXPECT_EQ(image.payload.data(), (Bytes{1, 2, 3, 255, 4, 5, 6, 255}));
    EXPECT_EQ(image.payload.width, 2);
    EXPECT_EQ(image.payload.height, 1);
    EXPECT_EQ(image.byteSize, 8);
    EXPECT_EQ(t.store().totalImageBytes, 8);
}

// A large image goes to the runner, and what follows it waits until its result is in: text and
// replies come after the image's, in order. Small images are decoded in place.
TEST(KittyTransmit, ALargeImageIsDecodedAsideWhileTheRestWaits)
{
    KittyTerminal t;
    // Holds the work and its completion callback without running either, so the test itself
    // decides when the decode happens and can look at the terminal while it waits.
    std::vector<std::pair<Terminal::KittyDecodeWork, std::function<void(KittyMediaResult)>>> asked;
    t.terminal.kittyDecodeRunner = [&](Terminal::KittyDecodeWork work, std::function<void(KittyMediaResult)> done) {
        asked.emplace_back(std::move(work), std::move(done));
    };
    // 1024 x 1024 pixels of four bytes are 4 MiB, enough to be handed to the runner; the 2 x 2
    // image further down is not.
    const std::string large = testing::kittyApc("a=t,i=7,f=32,s=1024,v=1024,o=z", b64(zlibCompressed(testing::rgbaPixels(1024, 1024))));
    // Cut inside the string terminator, as a read may cut it.
    t.feed(large.substr(0, large.size() - 1)).feed("\\after");
    // This query is small enough to answer at once, but it arrives behind the large image and so
    // has to queue: neither its reply nor a second request to the runner may appear yet.
    t.send("a=q,i=8,f=24,s=1,v=1", b64(Bytes{1, 2, 3}));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(t.terminal.isWaitingForDecode());
    EXPECT_EQ(t.reply(), "");
    // The cursor has not moved, which shows that the text "after" is held back along with the
    // query.
    EXPECT_EQ(t.cursor(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    EXPECT_FALSE(t.store().imagesById.contains(7));

    KittyMediaResult result;
    // The work runs on another thread, as a real runner would do it, and is joined before the
    // result is handed back. The work must therefore not depend on being called from the
    // terminal's thread.
    std::thread([&] { result = asked[0].first(); }).join();
    // The callback runs on the test's thread and releases the queue before it returns: the checks
    // below feed nothing more and already see the image, both replies and the text.
    asked[0].second(std::move(result));
    EXPECT_FALSE(t.terminal.isWaitingForDecode());
    EXPECT_EQ(t.reply(), kittyReply("i=7;OK") + kittyReply("i=8;OK"));
    EXPECT_EQ(t.store().imagesById.at(7).payload.width, 1024);
    // Five columns are the five letters of "after".
    EXPECT_EQ(t.cursor(), (std::pair<std::int64_t, std::int64_t>{5, 0}));

    t.send("a=t,i=9,f=32,s=2,v=2", b64(testing::rgbaPixels(2, 2)));
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(t.reply(), kittyReply("i=9;OK"));

    // A runner may also answer at once; a payload that does not decode is refused in its turn.
    t.terminal.kittyDecodeRunner = [](Terminal::KittyDecodeWork work, std::function<void(KittyMediaResult)> done) { done(work()); };
    // Three bytes are no deflate stream, so the work itself fails. The "x" behind the image still
    // prints and moves the cursor from column 5 to 6, so a failed decode releases the queue as a
    // good one does.
    t.feed(testing::kittyApc("a=t,i=10,f=32,s=1024,v=1024,o=z", b64(Bytes{1, 2, 3})) + "x");
    EXPECT_EQ(t.reply(), kittyReply("i=10;EINVAL: bad payload"));
    EXPECT_EQ(t.cursor(), (std::pair<std::int64_t, std::int64_t>{6, 0}));
}

// Raw pixels declare their size before any of them arrive: more than the store may keep is
// refused before anything is decoded, aside or in place.
TEST(KittyTransmit, AnImageLargerThanTheCacheLimitIsRefusedUnread)
{
    TerminalOptions options = testing::sized(80, 24, 100);
    // The limit is 8388608 bytes. A square of 1449 needs 1449 * 1449 * 4 = 8398404 and is just
    // over; one of 1448 needs 8386816 and just fits.
    options.kittyImageCacheLimitBytes = 8 << 20;
    KittyTerminal t(80, 24, 100, options);
    std::size_t asked = 0;
    t.terminal.kittyDecodeRunner = [&](Terminal::KittyDecodeWork work, std::function<void(KittyMediaResult)> done) {
        ++asked;
        done(work());
    };
    const Bytes packed = zlibCompressed(testing::rgbaPixels(1449, 1449));
    t.send("a=T,i=1,f=32,s=1449,v=1449,o=z", b64(packed));
    EXPECT_EQ(t.reply(), kittyReply("i=1;EINVAL: bad payload"));
    // As three bytes a pixel this would be 6298803 bytes and within the limit, so only counting
    // the stored four bytes refuses it. The payload holds RGBA data, which does not matter because
    // it is not inflated.
    t.send("a=T,i=2,f=24,s=1449,v=1449,o=z", b64(packed));
    EXPECT_EQ(t.reply(), kittyReply("i=2;EINVAL: bad payload")) << "counted as the four bytes a pixel it is kept in";
    EXPECT_EQ(asked, 0u);
    EXPECT_TRUE(t.store().imagesById.empty());
    EXPECT_TRUE(t.view.drawn.empty());

    // The accepted image is large, so it takes the route through the runner and raises the count
    // to one. That also proves the runner was in place for the two refusals above.
    t.send("a=t,i=3,f=32,s=1448,v=1448,o=z", b64(zlibCompressed(testing::rgbaPixels(1448, 1448))));
    EXPECT_EQ(t.reply(), kittyReply("i=3;OK")) << "an image within the limit is taken";
    EXPECT_EQ(asked, 1u);
}

TEST(KittyTransmit, BadPayloadsAreRefusedAndStoreNothing)
{
    Bytes png = pngOf(3, 2);
    Bytes compressed = zlibCompressed(testing::rgbaPixels(4, 4));
    struct Case {
        const char* name;
        std::string control;
        std::string payload;
    };
    // Rows are built so that the named fault decides: 40004 bytes are exactly 10001 x 1 x 4, so
    // that row fails on its width and not on its length. In "AAAAA" four characters make three
    // bytes and the fifth leaves six bits, too few for another. Cutting six bytes removes the
    // four-byte zlib check value and the last two bytes of deflate data. The two largest sides
    // would overflow 64 bits if multiplied unchecked.
    const std::vector<Case> cases{
        {"five RGB bytes", "f=24,s=2,v=1", b64(Bytes{1, 2, 3, 4, 5})},
        {"seven RGB bytes", "f=24,s=2,v=1", b64(Bytes{1, 2, 3, 4, 5, 6, 7})},
        {"unknown format", "f=99,s=1,v=1", b64(Bytes{1, 2, 3, 4})},
        {"unknown compression", "f=32,s=1,v=1,o=x", b64(Bytes{1, 2, 3, 4})},
        {"empty payload", "f=32,s=1,v=1", ""},
        {"not an image", "f=100", b64("hello, not a png")},
        {"data after padding", "f=32,s=1,v=1", "AQ==AQID"},
        {"one stray sextet", "f=24,s=1,v=1", "AAAAA"},
        {"cut deflate stream", "f=32,s=4,v=4,o=z", b64(Bytes(compressed.begin(), compressed.end() - 6))},
        {"width 0", "f=32,s=0,v=1", b64(Bytes(4, 1))},
        {"width 10001", "f=32,s=10001,v=1", b64(Bytes(40004, 1))},
        {"huge declared size, tiny data", "f=32,s=10000,v=10000", b64(Bytes(16, 1))},
        {"dimensions past the integers", "f=24,s=9223372036854775807,v=9223372036854775807", b64(Bytes(3, 1))},
        {"png too wide", "f=100", b64(testing::pngHeaderOnly(10001, 1))},
        {"png with junk before it", "f=100", b64([&] {
             // One zero byte in front moves the PNG signature to offset 1, and the decoder must
             // not search for it there.
             Bytes junk{0};
             junk.insert(junk.end(), png.begin(), png.end());
             return junk;
         }())},
    };
    // A fresh terminal for each row keeps a leftover image or reply of one case from hiding a
    // failure in the next.
    for (const auto& c : cases) {
        KittyTerminal t;
        t.send("a=t,i=4," + c.control, c.payload);
        EXPECT_EQ(t.reply(), kittyReply("i=4;EINVAL: bad payload")) << c.name;
        EXPECT_TRUE(t.store().imagesById.empty()) << c.name;
        EXPECT_EQ(t.store().totalImageBytes, 0) << c.name;
    }
}

// A few kilobytes of zlib can inflate to hundreds of megabytes; inflation stops once the output
// passes what the declared image can hold.
TEST(KittyTransmit, InflationStopsAtWhatTheImageNeeds)
{
    constexpr std::size_t bomb = 32 << 20;
    Bytes png = pngOf(2, 2);
    Bytes pngThenZeros = png;
    // The front is still a complete, valid PNG, followed by zeros up to 32 MiB. Decoding whatever
    // comes first would succeed, so the refusal has to come from the amount of output.
    pngThenZeros.resize(bomb);
    struct Case {
        const char* name;
        std::string control;
        Bytes inflated;
    };
    const std::vector<Case> cases{
        {"rgba 1 x 1", "f=32,s=1,v=1", Bytes(bomb)},
        {"rgb 2 x 2", "f=24,s=2,v=2", Bytes(bomb)},
        {"rgba of a size past the limits", "f=32,s=20000,v=1", Bytes(bomb)},
        {"png of 2 x 2 with 32 MiB after it", "f=100", pngThenZeros},
    };
    for (const auto& c : cases) {
        const std::string payload = b64(zlibCompressed(c.inflated));
        KittyTerminal t;
        // Building the payload has itself allocated 32 MiB. Taking the figure here discards that,
        // so the next call measures only the send.
        testing::takeLargestAllocation();
        t.send("a=t,i=4,o=z," + c.control, payload);
        // 4 MiB is an eighth of what the stream inflates to, so neither the full output nor a
        // buffer grown to half of it would pass.
        EXPECT_LT(testing::takeLargestAllocation(), std::size_t(4 << 20)) << c.name;
        EXPECT_EQ(t.reply(), kittyReply("i=4;EINVAL: bad payload")) << c.name;
        EXPECT_TRUE(t.store().imagesById.empty()) << c.name;
    }
    // What the image does need still inflates.
    KittyTerminal t;
    t.send("a=t,i=4,o=z,f=100", b64(zlibCompressed(png)));
    EXPECT_EQ(t.reply(), kittyReply("i=4;OK"));
}

// Compressed raw pixels that no reply waits on are kept as they came: a 20 KB command may
// declare 16 MB of pixels, which are inflated only where the image is drawn, and then to the very
// pixels an answered transmission stores.
TEST(KittyTransmit, CompressedPixelsWithoutRepliesAreKeptPackedUntilDrawn)
{
    Bytes straight = testing::rgbaPixels(64, 32, 0x40);
    // Starting at offset 3 and stepping 28 bytes hits the alpha of every seventh pixel (0, 7, 14
    // and so on), so some pixels are opaque whatever alpha the others have.
    for (std::size_t at = 3; at < straight.size(); at += 28)
        straight[at] = 0xff;
    const Bytes rgb(64 * 32 * 3, 0x90);
    const struct {
        const char* name;
        std::string control;
        Bytes pixels;
    } cases[] = {
        {"rgba", "f=32,s=64,v=32", straight},
        {"rgb", "f=24,s=64,v=32", rgb},
        {"rgba in raw deflate", "f=32,s=64,v=32,raw", straight},
    };
    for (const auto& c : cases) {
        // The ",raw" ending is a mark of this table and no protocol key: it selects deflate data
        // without the zlib wrapper and is cut off, four characters, before the control string is
        // sent.
        const bool raw = c.control.ends_with(",raw");
        const std::string control = c.control.substr(0, c.control.size() - (raw ? 4 : 0));
        const std::string payload = b64(zlibCompressed(c.pixels, raw));
        KittyTerminal answered;
        answered.send("a=T,i=1,o=z," + control, payload);
        ASSERT_EQ(answered.reply(), kittyReply("i=1;OK")) << c.name;
        const KittyGraphicsPayload& decoded = answered.store().imagesById.at(1).payload;
        // At 64 x 32 an answered image is inflated when it arrives, which makes it the reference
        // for the packed one. Larger answered images stay packed, as the next test shows.
        ASSERT_FALSE(decoded.isPacked()) << c.name;

        KittyTerminal quiet;
        // With recording off the a=T below leaves nothing in the drawn list, so no copy of the
        // pixels made for the test counts towards the measured allocation.
        quiet.view.recordsImages = false;
        testing::takeLargestAllocation();
        quiet.send("a=T,i=1,o=z,q=2," + control, payload);
        // 64 * 32 * 3 = 6144 bytes is the smaller of the two decoded sizes, RGBA needing 8192, so
        // a buffer for the whole picture in either format would break the bound.
        EXPECT_LT(testing::takeLargestAllocation(), 64u * 32 * 3) << c.name;
        EXPECT_EQ(quiet.reply(), "") << c.name;
        // Placing an image needs only its declared size, so the cursor must end in the same place
        // whether or not the pixels have been inflated.
        EXPECT_EQ(quiet.cursor(), answered.cursor()) << c.name;
        const KittyGraphicsImage& kept = quiet.store().imagesById.at(1);
        ASSERT_TRUE(kept.payload.isPacked()) << c.name;
        // The cache is charged 8192 bytes though far fewer are held; otherwise packed images could
        // slip under a limit that their pixels exceed when drawn.
        EXPECT_EQ(kept.byteSize, 64 * 32 * 4) << c.name << ": counted as the pixels it will hold";
        EXPECT_EQ(unpackBitmap(kept.payload.data()), decoded.data()) << c.name;

        // Drawn whole, and cut out of the packed pixels as out of stored ones.
        quiet.view.recordsImages = true;
        quiet.send("a=p,i=1,q=2");
        answered.send("a=p,i=1,x=3,y=2,w=5,h=4,q=2");
        quiet.send("a=p,i=1,x=3,y=2,w=5,h=4,q=2");
        ASSERT_EQ(quiet.view.drawn.size(), 2u) << c.name;
        EXPECT_EQ(quiet.view.drawn[0].bytes, decoded.data()) << c.name;
        EXPECT_EQ(quiet.view.drawn[1].width, 5) << c.name;
        // The answered terminal also recorded its first a=T, so its crop is the last entry, while
        // the quiet one has only the two placements made since recording was turned on.
        EXPECT_EQ(quiet.view.drawn[1].bytes, answered.view.drawn.back().bytes) << c.name;
    }

    // Unanswered, a stream that does not inflate is only found where it is drawn: it draws nothing,
    // as a PNG whose pixels do not decode.
    KittyTerminal t;
    // The declared 4 x 4 size is valid, so the image is accepted on that alone. With q=2 nobody is
    // told, and the three bytes are not tried until something unpacks them.
    t.send("a=t,i=2,f=32,s=4,v=4,o=z,q=2", b64(Bytes{1, 2, 3}));
    ASSERT_TRUE(t.store().imagesById.at(2).payload.isPacked());
    EXPECT_FALSE(unpackBitmap(t.store().imagesById.at(2).payload.data()));
    t.send("a=t,i=3,f=32,s=0,v=4,o=z,q=2", b64(zlibCompressed(straight)));
    EXPECT_FALSE(t.store().imagesById.contains(3)) << "a size no image may have is still refused";
}

// A large image's compressed pixels are kept packed when a reply waits on them too: the reply
// comes from one inflation to a count of the bytes, which keeps none of them, and refuses what
// does not inflate to the declared size; what is kept draws as those pixels.
TEST(KittyTransmit, LargeAnsweredCompressedPixelsAreCheckedAndKeptPacked)
{
    const Bytes pixels = testing::rgbaPixels(1024, 1024, 0x60);
    const Bytes stream = zlibCompressed(pixels);
    Bytes badCheck = stream;
    // Flipping one bit in the last byte damages only the check value at the end of the zlib
    // stream. The pixels still inflate to the right count, so counting bytes alone would miss it.
    badCheck.back() ^= 1;
    // 1200 x 1200 RGB is 4320000 bytes as sent, and 5760000 once counted at four bytes a pixel.
    const Bytes rgb(1200 * 1200 * 3, 0x90);
    const struct {
        const char* name;
        std::string control;
        Bytes data;
        // The expected reply without its framing; an empty one means silence. With q=1 that is the
        // sign of success, since OK is held back while errors are still sent.
        std::string reply;
    } cases[] = {
        {"zlib", "f=32,s=1024,v=1024", stream, "i=1;OK"},
        {"raw deflate", "f=32,s=1024,v=1024", zlibCompressed(pixels, true), "i=1;OK"},
        {"rgb", "f=24,s=1200,v=1200", zlibCompressed(rgb), "i=1;OK"},
        {"errors only", "f=32,s=1024,v=1024,q=1", stream, ""},
        {"wrong check value", "f=32,s=1024,v=1024", badCheck, "i=1;EINVAL: bad payload"},
        {"wrong check value, errors only", "f=32,s=1024,v=1024,q=1", badCheck, "i=1;EINVAL: bad payload"},
        {"cut off", "f=32,s=1024,v=1024", Bytes(stream.begin(), stream.end() - 9), "i=1;EINVAL: bad payload"},
        {"a pixel short", "f=32,s=1024,v=1024", zlibCompressed(Bytes(pixels.size() - 4, 0x60)), "i=1;EINVAL: bad payload"},
        {"a pixel over", "f=32,s=1024,v=1024", zlibCompressed(Bytes(pixels.size() + 4, 0x60)), "i=1;EINVAL: bad payload"},
        {"a byte over", "f=24,s=1200,v=1200", zlibCompressed(Bytes(rgb.size() + 1, 0x90)), "i=1;EINVAL: bad payload"},
    };
    for (const auto& c : cases) {
        KittyTerminal t;
        t.view.recordsImages = false;
        const std::string payload = b64(c.data);
        testing::takeLargestAllocation();
        t.send("a=T,i=1,o=z," + c.control, payload);
        // The pixels are at least 4 MiB, so staying below 1 MiB shows that the checking pass
        // writes into a small buffer it reuses or drops, and not into one for the image.
        EXPECT_LT(testing::takeLargestAllocation(), std::size_t(1) << 20) << c.name;
        EXPECT_EQ(t.reply(), c.reply.empty() ? "" : kittyReply(c.reply)) << c.name;
        // Silence counts as taken because the only row without a reply is the good stream sent
        // with q=1.
        const bool taken = c.reply.empty() || c.reply.ends_with("OK");
        ASSERT_EQ(t.store().imagesById.contains(1), taken) << c.name;
        if (!taken)
            continue;
        const KittyGraphicsImage& kept = t.store().imagesById.at(1);
        ASSERT_TRUE(kept.payload.isPacked()) << c.name;
        const bool isRgb = c.control.starts_with("f=24");
        // The reference goes through the plain conversion from the uncompressed pixels, so a fault
        // in packing or unpacking cannot appear on both sides of the comparison.
        const auto expected = isRgb ? kittyRawPixelsToRgba(rgb, 3, 1200, 1200) : kittyRawPixelsToRgba(pixels, 4, 1024, 1024);
        EXPECT_EQ(kept.byteSize, isRgb ? 1200 * 1200 * 4 : 1024 * 1024 * 4) << c.name;
        t.view.recordsImages = true;
        // The first display was not recorded, so this placement is the single drawn entry, and
        // drawing it is what inflates the kept stream.
        t.send("a=p,i=1,q=2");
        ASSERT_EQ(t.view.drawn.size(), 1u) << c.name;
        EXPECT_EQ(t.view.drawn[0].bytes, expected) << c.name;
    }
}

TEST(KittyTransmit, TransmissionAndIdErrors)
{
    KittyTerminal t;
    t.send("a=t,t=x,i=2", "AAAA");
    EXPECT_EQ(t.reply(), kittyReply("i=2;ENOTSUP: unsupported transmission"));
    // "AAAA" is three zero bytes, one valid RGB pixel, so the refusal is down to the two ids. The
    // reply carries the i alone.
    t.send("a=t,i=5,I=7,f=24,s=1,v=1", "AAAA");
    EXPECT_EQ(t.reply(), kittyReply("i=5;EINVAL: i and I are mutually exclusive"));
    EXPECT_TRUE(t.store().imagesById.empty());
    t.send("a=t,f=24,s=1,v=1", "AAAA");
    EXPECT_EQ(t.reply(), "") << "no id: nothing stored, nothing answered";
    EXPECT_TRUE(t.store().imagesById.empty());
}

TEST(KittyTransmit, AcceptedEncodings)
{
    Bytes pixels = testing::rgbaPixels(4, 4, 9);
    std::string wrapped = b64(pixels);
    wrapped.insert(10, "\r\n");
    // The first insertion has already made the string two characters longer, so this one lands at
    // offset 28 of the original, between two groups of four; the first, at 10, splits a group.
    wrapped.insert(30, " \n");
    std::string unpadded = b64(Bytes{1, 2, 3, 4});
    // Four bytes encode to "AQIDBA=="; erasing from the first "=" leaves "AQIDBA", whose last two
    // characters still carry the fourth byte.
    unpadded.erase(unpadded.find('='));
    struct Case {
        const char* name;
        std::string control;
        std::string payload;
    };
    // The same o=z covers both zlib and bare deflate data, so the receiver has to tell them apart
    // from the bytes. For a PNG the size comes from the file and no s or v is given.
    const std::vector<Case> cases{
        {"line breaks", "f=32,s=4,v=4", wrapped},
        {"no padding", "f=32,s=1,v=1", unpadded},
        {"zlib", "f=32,s=4,v=4,o=z", b64(zlibCompressed(pixels))},
        {"raw deflate", "f=32,s=4,v=4,o=z", b64(zlibCompressed(pixels, true))},
        {"png", "f=100", b64(pngOf(5, 3))},
        {"compressed png", "f=100,o=z", b64(zlibCompressed(pngOf(5, 3)))},
    };
    for (const auto& c : cases) {
        KittyTerminal t;
        t.send("a=t,i=4," + c.control, c.payload);
        EXPECT_EQ(t.reply(), kittyReply("i=4;OK")) << c.name;
        EXPECT_EQ(t.store().imagesById.count(4), 1u) << c.name;
    }
}

TEST(KittyTransmit, IdsAndNumbers)
{
    KittyTerminal t;
    t.send("a=t,i=3,f=24,s=1,v=1", "AAAA");
    // Sending id 3 again replaces a 4-byte image with an 8-byte one. The total must come to 8: 12
    // would mean the old image was still counted.
    t.send("a=t,i=3,f=24,s=2,v=1", b64(Bytes(6, 1)));
    EXPECT_EQ(t.store().imagesById.size(), 1u);
    EXPECT_EQ(t.store().totalImageBytes, 8);
    // Drops the two replies for id 3 so that the next check sees only those of the numbered
    // images.
    t.reply();

    // A number does not name an image directly: each transmission gets a new id, here 1 and then
    // 2, and the number points to the latest.
    t.send("a=t,I=9,f=24,s=1,v=1", "AAAA");
    t.send("a=t,I=9,f=24,s=1,v=1", "AAAA");
    EXPECT_EQ(t.reply(), kittyReply("i=1,I=9;OK") + kittyReply("i=2,I=9;OK"));
    EXPECT_EQ(t.store().imageNumbers.at(9), 2u);
    EXPECT_EQ(t.store().imagesById.count(1), 1u) << "the earlier image stays under its own id";

    // Setting the counter to the largest 32-bit value reaches the wrap at once: the next ids are
    // 4294967295 and 0, and the counter then stands at 1.
    t.store().nextImageId = 4294967295u;
    t.send("a=t,I=10,f=24,s=1,v=1,q=2", "AAAA");
    t.send("a=t,I=11,f=24,s=1,v=1,q=2", "AAAA");
    EXPECT_EQ(t.store().imageNumbers.at(10), 4294967295u);
    EXPECT_EQ(t.store().imageNumbers.at(11), 0u);
    EXPECT_EQ(t.store().nextImageId, 1u);
}

// The view hears of an image sent again under its id, whose placements then show the new one;
// a first image under an id, or one under a number, which takes a new id, replaces nothing.
TEST(KittyTransmit, AnImageSentAgainUnderItsIdIsReportedToTheView)
{
    KittyTerminal t;
    t.send("a=t,i=3,f=24,s=1,v=1,q=2", "AAAA");
    t.send("a=t,I=9,f=24,s=1,v=1,q=2", "AAAA");
    t.send("a=t,I=9,f=24,s=1,v=1,q=2", "AAAA");
    EXPECT_TRUE(t.view.replaced.empty());
    // Both a=T and a=t report the replacement, which gives two entries for the same id.
    t.send("a=T,i=3,f=24,s=1,v=1,q=2", "AAAA");
    t.send("a=t,i=3,f=24,s=2,v=1,q=2", b64(Bytes(6, 1)));
    EXPECT_EQ(t.view.replaced, (std::vector<std::uint32_t>{3, 3}));
    EXPECT_EQ(t.store().imagesById.at(3).payload.width, 2) << "the store holds the new image when the view hears of it";
}

TEST(KittyTransmit, APngCountsItsDecodedPixelsAgainstTheCache)
{
    KittyTerminal t;
    Bytes small = pngOf(2, 2);
    t.send("a=t,i=1,f=100", b64(small));
    // The charge is the larger of the file's size and the decoded 2 x 2 x 4 = 16 bytes, so neither
    // a bulky file nor a well compressed one is undercounted.
    EXPECT_EQ(t.store().imagesById.at(1).byteSize, std::max<std::int64_t>(std::int64_t(small.size()), 16));
    EXPECT_TRUE(t.store().imagesById.at(1).payload.isPng());
    EXPECT_EQ(t.store().imagesById.at(1).payload.data(), small) << "stored as received";

    // A small file that decodes to 400 MB must not slip under the cache limit.
    t.send("a=t,i=2,f=100", b64(testing::pngHeaderOnly(10000, 10000)));
    EXPECT_EQ(t.store().imagesById.count(2), 0u);
    EXPECT_LE(t.store().totalImageBytes, t.terminal.options.kittyImageCacheLimitBytes);
}

TEST(KittyDecoding, DimensionLimits)
{
    // 10000 is the last side accepted, in both directions at once. These functions look at the
    // sides only; the cache limit is applied separately.
    EXPECT_TRUE(validateKittyRawDimensions(10000, 10000, 4));
    EXPECT_FALSE(validateKittyRawDimensions(10001, 1, 4));
    EXPECT_FALSE(validateKittyRawDimensions(0, 1, 3));
    EXPECT_TRUE(validateKittyPngDimensions(testing::pngHeaderOnly(10000, 10000)));
    EXPECT_FALSE(validateKittyPngDimensions(testing::pngHeaderOnly(10001, 1)));
    EXPECT_EQ(kittyPngPixelSize(testing::pngHeaderOnly(7, 3)), (std::pair<std::int64_t, std::int64_t>{7, 3}));
    EXPECT_FALSE(decodePngToRgba(testing::pngHeaderOnly(7, 3))) << "the size is readable, the pixels are not";
}

TEST(KittyDecoding, PngDecodesToPremultipliedRgba)
{
    // The first pixel is half transparent: 200 * 128 / 255 is about 100, and 100 and 50 become 50
    // and 25. The second has alpha 255 and comes through unchanged.
    Bytes pixels{200, 100, 50, 128, 10, 20, 30, 255};
    auto decoded = decodePngToRgba(pngOf(2, 1, pixels));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 2);
    EXPECT_EQ(decoded->height, 1);
    EXPECT_EQ(decoded->bytes, (Bytes{100, 50, 25, 128, 10, 20, 30, 255}));
}

TEST(KittyDecoding, Cropping)
{
    Bytes pixels(4 * 4 * 4);
    // The four bytes of a pixel all hold its index, 0 to 15 in reading order, so one byte tells
    // where a cropped pixel came from.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint8_t(i / 4);
    // A width or height of 0 means up to the edge: from (1,1) that leaves 3 x 3, starting at index
    // 1 * 4 + 1 = 5.
    auto corner = cropRgba(pixels, 4, 4, 1, 1, 0, 0);
    ASSERT_TRUE(corner);
    EXPECT_EQ(corner->width, 3);
    EXPECT_EQ(corner->height, 3);
    EXPECT_EQ(corner->bytes[0], 5) << "pixel (1,1)";
    EXPECT_EQ(corner->bytes.back(), 15) << "pixel (3,3)";
    auto whole = cropRgba(pixels, 4, 4, 0, 0, 0, 0);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->bytes, pixels);
    // An origin left of the image and a width past its right side are cut to the four columns
    // there are. Below, an origin at or past the edge leaves nothing and gives no result.
    auto clipped = cropRgba(pixels, 4, 4, -3, 2, 99, 1);
    ASSERT_TRUE(clipped);
    EXPECT_EQ(clipped->width, 4);
    EXPECT_EQ(clipped->height, 1);
    EXPECT_FALSE(cropRgba(pixels, 4, 4, 4, 0, 0, 0));
    EXPECT_FALSE(cropRgba(pixels, 4, 4, 0, 9, 0, 0));
}

TEST(KittyDecoding, Base64SkipsUnknownBytes)
{
    // The line break, "-" and "_" are skipped, leaving "QUJD". The last two are digits only in the
    // URL-safe alphabet; read as such, they would add a fourth byte.
    EXPECT_EQ(base64Decode(text("QU\nJD-_"), Base64Decoding::lenient), (Bytes{'A', 'B', 'C'}));
    EXPECT_EQ(base64Decode(text("QQ"), Base64Decoding::lenient), (Bytes{'A'}));
    EXPECT_EQ(base64Decode(text("QQ=="), Base64Decoding::lenient), (Bytes{'A'}));
    // A single character carries six bits and cannot make a byte, whatever padding follows. In the
    // next line the fault is data after the padding.
    EXPECT_FALSE(base64Decode(text("Q==="), Base64Decoding::lenient));
    EXPECT_FALSE(base64Decode(text("QQ=A"), Base64Decoding::lenient));
}

TEST(KittyQuery, DecodesWithoutStoring)
{
    KittyTerminal t;
    t.send("a=q,i=1,f=100", b64(pngOf(2, 2)));
    EXPECT_EQ(t.reply(), kittyReply("i=1;OK"));
    // With t=f the payload would name a file when transmitting. A query ignores that and decodes
    // "AAAA" as one RGB pixel.
    t.send("a=q,i=1,t=f,f=24,s=1,v=1", "AAAA");
    EXPECT_EQ(t.reply(), kittyReply("i=1;OK")) << "a query always reads its payload as direct data";
    EXPECT_TRUE(t.store().imagesById.empty());
    EXPECT_EQ(t.store().nextImageAccessTick, 1u);
}

} // namespace
} // namespace tervex
