/*
 * Takes Kitty graphics commands from control text to reply: how keys are parsed, the exact reply
 * bytes, the quiet levels and transfers sent in chunks. The parser tests call
 * parseKittyGraphicsControl directly, while the others send commands to a terminal of their own
 * and look at its replies and its image store. A reply read holds only what was answered since the
 * read before, so the order of the send and reply calls matters.
 */
#include "KittyTestSupport.h"

#include <gtest/gtest.h>

namespace tervex {
namespace {

using testing::b64;
using testing::kittyApc;
using testing::kittyReply;
using testing::KittyTerminal;

KittyGraphicsControl parsed(std::string_view text)
{
    return parseKittyGraphicsControl({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}).first;
}

TEST(KittyStore, StartsEmpty)
{
    KittyTerminal t;
    const KittyGraphicsState& s = t.store();
    EXPECT_TRUE(s.imagesById.empty());
    EXPECT_TRUE(s.imageNumbers.empty());
    EXPECT_TRUE(s.placementsByKey.empty());
    EXPECT_FALSE(s.pending);
    // The counters begin at 1, which leaves 0 free: i=0 in the control text reads as no id.
    EXPECT_EQ(s.nextImageId, 1u);
    EXPECT_EQ(s.nextPlacementId, 1u);
    EXPECT_EQ(s.nextImageAccessTick, 1u);
    EXPECT_EQ(s.totalImageBytes, 0);
    EXPECT_FALSE(t.terminal.kittyPlacementContext);
}

TEST(KittyControl, KeysAreReadByKind)
{
    // Letter keys take the first character, so Tx is T. Ids are 32 bits and not zero: 4294967295
    // fits, while 0 and 4294967296 give none. The height is a signed 64-bit number, and
    // 9223372036854775808 is one too many for it.
    auto c = parsed("a=Tx,i=0,I=4294967295,p=4294967296,q=-1,s=+12,v=9223372036854775808,f=1e3,o=,d=Ix");
    EXPECT_EQ(c.action, 'T');
    EXPECT_FALSE(c.imageId);
    EXPECT_EQ(c.imageNumber, 4294967295u);
    EXPECT_FALSE(c.placementId);
    EXPECT_EQ(c.suppressResponses, -1);
    EXPECT_EQ(c.width, 12);
    EXPECT_EQ(c.height, 0) << "out of range keeps the default";
    EXPECT_EQ(c.format, 32) << "not a decimal keeps the default";
    EXPECT_FALSE(c.compression);
    EXPECT_EQ(c.deleteMode, 'I');

    EXPECT_EQ(parsed("a=").action, 't');
    EXPECT_EQ(parsed(" a=q").action, 't') << "a blank is part of the key";
    EXPECT_EQ(parsed("ab=q").action, 't');
    EXPECT_EQ(parsed("i=3,i=8").imageId, 8u);
    // The value of z is not a number, so z keeps its default, and the keys after it are still
    // read.
    auto nonAscii = parsed("a=p,i=5,z=\xc3\xa9,c=3");
    EXPECT_EQ(nonAscii.action, 'p');
    EXPECT_EQ(nonAscii.zIndex, 0);
    EXPECT_EQ(nonAscii.columns, 3);
    EXPECT_EQ(parsed("m=1").more, 1);
    EXPECT_EQ(parsed("m=1,t=f").more, 0) << "only direct data come in chunks";
    EXPECT_EQ(parsed("z=-9223372036854775808").zIndex, std::numeric_limits<std::int64_t>::min());
}

TEST(KittyControl, PayloadIsEverythingAfterTheFirstSemicolon)
{
    std::string text = "a=q;AB;CD";
    auto [control, payload] = parseKittyGraphicsControl({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    EXPECT_EQ(control.action, 'q');
    EXPECT_EQ(std::string(payload.begin(), payload.end()), "AB;CD");
    std::string bare = "a=q,i=4";
    EXPECT_TRUE(parseKittyGraphicsControl({reinterpret_cast<const std::uint8_t*>(bare.data()), bare.size()}).second.empty());
}

TEST(KittyReplies, ExactBytes)
{
    KittyTerminal t;
    // AAAA decodes to three bytes, just what one 24-bit pixel needs.
    t.send("a=q,i=31,s=1,v=1,f=24", "AAAA");
    EXPECT_EQ(t.reply(), "\x1b_Gi=31;OK\x1b\\");
    t.send("a=x,i=7");
    EXPECT_EQ(t.reply(), kittyReply("i=7;EINVAL: unsupported action"));
    t.send("a=x,I=8");
    EXPECT_EQ(t.reply(), kittyReply("I=8;EINVAL: unsupported action"));
    t.send("a=x,p=3");
    EXPECT_EQ(t.reply(), kittyReply(";EINVAL: unsupported action")) << "errors never carry a placement id";
    t.send("a=q,i=4");
    EXPECT_EQ(t.reply(), kittyReply("i=4;EINVAL: bad payload")) << "a query without payload";
    t.send("a=q,I=2,p=9,s=1,v=1,f=24", "AAAA");
    EXPECT_EQ(t.reply(), kittyReply("I=2,p=9;OK"));
    t.feed("\x1b_G;" + b64(std::string(8, 'x')) + "\x1b\\");
    EXPECT_EQ(t.reply(), kittyReply(";EINVAL: bad payload")) << "an empty control part transmits 0 x 0 RGBA";

    // With 8-bit controls the reply opens and closes with the single bytes 9f and 9c in place of
    // the two-byte escape forms.
    t.terminal.cmdSet8BitControls();
    t.send("a=x,i=7");
    EXPECT_EQ(t.reply(), "\x9fGi=7;EINVAL: unsupported action\x9c");
}

TEST(KittyReplies, QuietLevels)
{
    struct Case {
        int q;
        bool ok, error;
    };
    for (Case c : {Case{0, true, true}, Case{1, false, true}, Case{2, false, false}, Case{-1, false, false}}) {
        KittyTerminal t;
        std::string q = ",q=" + std::to_string(c.q);
        t.send("a=q,i=1,s=1,v=1,f=24" + q, "AAAA");
        EXPECT_EQ(!t.reply().empty(), c.ok) << c.q;
        // Without a payload the query fails at each level; q only decides whether the error is
        // sent.
        t.send("a=q,i=1" + q);
        EXPECT_EQ(!t.reply().empty(), c.error) << c.q;
    }
}

TEST(KittyChunks, AreJoinedAndProcessedOnceWithTheFirstControl)
{
    KittyTerminal t;
    // Twelve bytes become 16 characters, sent as 4, 8 and 4. They fill 2 x 2 pixels of three
    // bytes; if the f=32 of the second chunk counted, 16 bytes would be needed and the transfer
    // would fail.
    std::string text = b64(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    t.send("a=t,f=24,s=2,v=2,i=5,m=1", text.substr(0, 4));
    t.send("m=1,i=99,f=32", text.substr(4, 8));
    EXPECT_EQ(t.reply(), "");
    ASSERT_TRUE(t.store().pending);
    t.send("m=0,a=x", text.substr(12));
    EXPECT_EQ(t.reply(), kittyReply("i=5;OK"));
    EXPECT_FALSE(t.store().pending);
    ASSERT_EQ(t.store().imagesById.count(5), 1u);
    // The pixels are stored with four bytes each, 2 x 2 x 4 = 16, though they were sent with
    // three.
    EXPECT_EQ(t.store().imagesById.at(5).payload.data().size(), 16u);
    EXPECT_EQ(t.store().imagesById.count(99), 0u);
}

TEST(KittyChunks, AQueryDuringATransferIsItsLastChunkAndADeleteDiscardsIt)
{
    KittyTerminal t;
    t.send("a=t,f=24,s=1,v=1,i=3,m=1", "AA");
    // The two halves join to AAAA, one whole pixel, and the reply carries the id of the first
    // chunk instead of 9.
    t.send("a=q,i=9", "AA");
    EXPECT_EQ(t.reply(), kittyReply("i=3;OK"));
    EXPECT_EQ(t.store().imagesById.count(3), 1u);

    t.send("a=t,f=24,s=1,v=1,i=4,m=1", "AA");
    t.send("a=d,d=A");
    // If the delete had left the transfer open, this query would be taken as its last chunk and
    // answered with i=4.
    t.send("a=q,i=9,s=1,v=1,f=24", "AAAA");
    EXPECT_EQ(t.reply(), kittyReply("i=9;OK")) << "the discarded chunk is never answered";
    EXPECT_EQ(t.store().imagesById.count(4), 0u);
}

TEST(KittyChunks, AFileTransferWithMoreIsProcessedAtOnce)
{
    KittyTerminal t;
    t.send("a=t,t=f,i=2,m=1", b64("/nonexistent"));
    EXPECT_EQ(t.reply(), kittyReply("i=2;ENOTSUP: unsupported transmission"));
    EXPECT_FALSE(t.store().pending);
}

TEST(KittyChunks, AnEndlessTransferIsCutOffWithOneErrorAndDoesNotGrow)
{
    KittyTerminal t;
    std::string chunk = b64(std::string(48, 'x'));
    t.send("a=t,f=32,s=1,v=1,i=6,m=1", chunk);
    for (int i = 0; i < 200; ++i)
        t.send("m=1", chunk);
    EXPECT_EQ(t.reply(), kittyReply("i=6;EINVAL: bad payload"));
    // One pixel needs 4 bytes and each chunk brings 48, so the transfer is over its size at once.
    // It stays pending with its payload emptied, to swallow the chunks still to come; if it were
    // dropped, the next m=1 would open a transfer of its own and could bring another error.
    ASSERT_TRUE(t.store().pending);
    EXPECT_TRUE(t.store().pending->base64Payload.empty());
    t.send("m=0", chunk);
    EXPECT_EQ(t.reply(), "");
    EXPECT_FALSE(t.store().pending);
    EXPECT_TRUE(t.store().imagesById.empty());

    t.send("a=t,f=24,s=1,v=1,i=7", "AAAA");
    EXPECT_EQ(t.reply(), kittyReply("i=7;OK")) << "the next command is its own";
}

TEST(KittyChunks, APngTransferIsNotCutShort)
{
    KittyTerminal t;
    auto png = testing::pngOf(40, 30);
    std::string text = b64(png);
    // The command gives no width or height, so no byte count follows from them to cut the transfer
    // at. The first chunk alone carries the other keys, and a text whose length is a multiple of
    // 16 still ends with m=0.
    for (std::size_t at = 0; at < text.size(); at += 16)
        t.send(at + 16 < text.size() ? (at == 0 ? "a=t,f=100,i=8,m=1" : "m=1") : "m=0", text.substr(at, 16));
    EXPECT_EQ(t.reply(), kittyReply("i=8;OK"));
    ASSERT_EQ(t.store().imagesById.count(8), 1u);
    // A PNG is stored as the very bytes that were sent, unlike the 24-bit pixels above, which are
    // widened.
    EXPECT_EQ(t.store().imagesById.at(8).payload.data(), png);
}

} // namespace
} // namespace tervex
