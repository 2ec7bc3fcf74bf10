/*
 * Feeds sixel strings to a Terminal and checks the picture its delegate receives, either as RGBA
 * pixels or as a packed bitmap that is drawn later. The picture's size comes from what the payload
 * draws and not from what it declares; payloads past the limits yield no image, and the text after
 * them still prints. Three delegates stand in for the view: ImageRecorder copies pixels,
 * PlacingDelegate also attaches the image to buffer rows and moves the cursor, and PackedRecorder
 * keeps the packed bytes. The SixelTest fixture joins a recorder to a 20 x 6 terminal and wraps
 * the decode step. Sixel characters carry six vertical pixels as their code minus 63, lowest bit
 * on top, which is the arithmetic behind the expected sizes.
 */
#include "Tervex/Terminal/TerminalTestSupport.h"

#include "Tervex/AllocationCounter.h"

#include <Tervex/Graphics/PackedBitmap.h>
#include <Tervex/Graphics/SixelDcsHandler.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <malloc.h>

namespace tervex {
namespace {

using testing::RecordingDelegate;
using testing::rowText;
using testing::sized;
using Pixel = std::array<std::uint8_t, 4>;

constexpr Pixel transparent{0, 0, 0, 0};
constexpr Pixel red{255, 0, 0, 255};
constexpr Pixel blue{0, 0, 255, 255};

// Rows follow each other without padding, four bytes a pixel in the order red, green, blue, alpha.
struct Image {
    std::vector<std::uint8_t> bytes;
    std::int64_t width = 0;
    std::int64_t height = 0;

    // Does no bounds check, so tests assert the width and height before they read. In an image 7
    // wide, pixel (2,1) starts at (1 * 7 + 2) * 4 = 36.
    Pixel at(std::int64_t x, std::int64_t y) const
    {
        const auto offset = static_cast<std::size_t>((y * width + x) * 4);
        return {bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]};
    }
};

class ImageRecorder : public RecordingDelegate {
public:
    void createImageFromBitmap(Terminal&, std::vector<std::uint8_t>& bytes, std::int64_t width, std::int64_t height) override
    {
        // Copies the pixels, so the recorded image does not depend on what happens to the caller's
        // buffer after the call.
        images.push_back({bytes, width, height});
    }

    std::vector<Image> images;
};

std::string sixel(std::string_view payload, std::string_view parameters = "")
{
    return "\x1bP" + std::string(parameters) + "q" + std::string(payload) + "\x1b\\";
}

class SixelTest : public ::testing::Test {
protected:
    SixelTest()
        : terminal(&delegate, sized(20, 6))
    {
        terminal.silentLog = true;
    }

    // The one image a payload decodes to.
    Image decode(std::string_view payload, std::string_view parameters = "")
    {
        // Forgets earlier images so that the count below is of this payload alone. The terminal
        // itself is kept between calls.
        delegate.images.clear();
        terminal.feed(sixel(payload, parameters));
        EXPECT_EQ(delegate.images.size(), 1u) << payload;
        // If nothing arrived, an empty image is returned: the expectation above has already
        // failed, and front() on an empty vector would be undefined.
        return delegate.images.empty() ? Image{} : delegate.images.front();
    }

    // The pixel of a one-column image drawn in the given register.
    Pixel colorOf(std::string_view definition, std::string_view registerNumber = "0")
    {
        // "@" is 63 + 1 and sets only the top pixel, so the result is one pixel wide and high.
        const Image image = decode(std::string(definition) + "#" + std::string(registerNumber) + "@");
        // The fallback 1,2,3,4 equals no colour expected in these tests, so an image of the wrong
        // size shows up as a colour mismatch.
        return image.width == 1 && image.height == 1 ? image.at(0, 0) : Pixel{1, 2, 3, 4};
    }

    Pixel defaultPaletteEntry(std::size_t index) const
    {
        // Palette channels hold 16 bits and the image 8, so the high byte is taken: 0xffff becomes
        // 255.
        const Color& color = terminal.defaultAnsiColors()[index];
        return {static_cast<std::uint8_t>(color.red >> 8), static_cast<std::uint8_t>(color.green >> 8),
            static_cast<std::uint8_t>(color.blue >> 8), 255};
    }

    // Declared before the terminal, which is given its address: members are built in this order
    // and destroyed in reverse, so the delegate is there for the terminal's whole life.
    ImageRecorder delegate;
    Terminal terminal;
};

TEST_F(SixelTest, PayloadWithoutColorIntroducerGivesAnEmptyImage)
{
    // Without a "#" the sixels draw nothing, but an image is still delivered, with both sides 0.
    const Image image = decode("\"1;1;20;10~~~-~~");
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_TRUE(image.bytes.empty());
}

TEST_F(SixelTest, RasterAttributesDoNotSizeTheImage)
{
    // The string declares 200 x 100 but draws a single "~", 63 + 63 with all six bits set, so the
    // image is 1 x 6.
    const Image image = decode("\"1;1;200;100#0;2;100;0;0#0~");
    ASSERT_EQ(image.width, 1);
    ASSERT_EQ(image.height, 6);
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ(image.at(0, row), red) << row;
}

TEST_F(SixelTest, BandsStackSixRowsApart)
{
    const Image image = decode("#0;2;100;0;0#0~~~~~~-~~");
    ASSERT_EQ(image.width, 6);
    ASSERT_EQ(image.height, 12);
    ASSERT_EQ(image.bytes.size(), 6u * 12 * 4);
    for (int row = 0; row < 12; ++row) {
        for (int col = 0; col < 6; ++col) {
            // The first band has six columns and the second two. The width is that of the widest
            // band, and the part of the second band that was not reached stays transparent.
            const bool drawn = row < 6 || col < 2;
            EXPECT_EQ(image.at(col, row), drawn ? red : transparent) << col << "," << row;
        }
    }
}

TEST_F(SixelTest, BitsMapTopToBottomAndCarriageReturnOverlays)
{
    // "A" sets bit 1, "_" (0x5F = 63 + 32) bit 5; "$" goes back over the same band in blue.
    const Image image = decode("#0;2;100;0;0#0A_$#1;2;0;0;100#1_A");
    ASSERT_EQ(image.width, 2);
    ASSERT_EQ(image.height, 6);
    // Column 0 gets row 1 from the red pass and row 5 from the blue one, column 1 the other way
    // round. A zero bit in the second pass leaves the pixel below it alone.
    EXPECT_EQ(image.at(0, 0), transparent);
    EXPECT_EQ(image.at(0, 1), red);
    EXPECT_EQ(image.at(0, 5), blue);
    EXPECT_EQ(image.at(1, 1), blue);
    EXPECT_EQ(image.at(1, 5), red);
    EXPECT_EQ(image.at(1, 3), transparent);
}

TEST_F(SixelTest, BlankSixelsCountForWidthOnly)
{
    // "?" is 63 with no bits set: it moves ten columns on but marks no row, and 10 x 0 pixels take
    // no bytes.
    const Image image = decode("#0!10?");
    EXPECT_EQ(image.width, 10);
    EXPECT_EQ(image.height, 0);
    EXPECT_TRUE(image.bytes.empty());
}

TEST_F(SixelTest, RepeatCounts)
{
    struct Row {
        const char* payload;
        std::int64_t width;
    };
    // A count of 0 draws nothing, while a missing count stands for 1. A count applies to the next
    // sixel only, so "!3~~" gives 3 + 1 columns.
    const Row rows[] = {
        {"#0;2;100;0;0#0!3~", 3},
        {"#0;2;100;0;0#0!0~", 0},
        {"#0;2;100;0;0#0!~", 1},
        {"#0;2;100;0;0#0!3~~", 4},
        // A count followed by a colour introducer is dropped.
        {"#0;2;100;0;0#0!5#0~", 1},
        // It survives "$" and "-".
        {"#0;2;100;0;0#0!4$~", 4},
        {"#0;2;100;0;0#0!4-~", 4},
    };
    for (const Row& row : rows) {
        const Image image = decode(row.payload);
        EXPECT_EQ(image.width, row.width) << row.payload;
        // The bottom row is checked because in the "-" case the first band is empty: the image is
        // 12 high and only rows 6 to 11 are red.
        for (std::int64_t col = 0; col < image.width && image.height > 0; ++col)
            EXPECT_EQ(image.at(col, image.height - 1), red) << row.payload << " column " << col;
    }
}

TEST_F(SixelTest, RgbAndHlsRegisters)
{
    struct Row {
        const char* definition;
        Pixel expected;
    };
    // RGB values are percentages: 50 gives 127, rounded down from 127.5, 150 is held at 100, and
    // surplus numbers are ignored. The HLS order is hue, lightness, saturation, with blue at hue
    // 0, red at 120 and green at 240. Hue does not wrap: 480 would become 120 and so red, yet it
    // gives the blue at the end of the circle. With saturation 0 the hue has no effect.
    const Row rows[] = {
        {"#0;2;50;50;50", {127, 127, 127, 255}},
        {"#0;2;150;0;0", {255, 0, 0, 255}},
        {"#0;2;0;100;0;7;7", {0, 255, 0, 255}},
        {"#0;1;120;50;100", {255, 0, 0, 255}},
        {"#0;1;0;50;100", {0, 0, 255, 255}},
        {"#0;1;240;50;100", {0, 255, 0, 255}},
        {"#0;1;77;50;0", {127, 127, 127, 255}},
        {"#0;1;480;50;100", {0, 0, 255, 255}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(colorOf(row.definition), row.expected) << row.definition;
}

TEST_F(SixelTest, UndefinedRegisters)
{
    // Registers 0 to 255 start from the terminal's default colours, so a picture may use them
    // without defining them.
    EXPECT_EQ(colorOf("", "1"), defaultPaletteEntry(1));
    EXPECT_EQ(colorOf("", "255"), defaultPaletteEntry(255));
    // Too few numbers or another colour system define nothing.
    EXPECT_EQ(colorOf("#1;2;100;0", "1"), defaultPaletteEntry(1));
    // Only 1 (HLS) and 2 (RGB) are known colour systems. A definition with another one is dropped
    // whole and the register keeps its default.
    EXPECT_EQ(colorOf("#1;3;100;0;0", "1"), defaultPaletteEntry(1));
    // Past the default palette an undefined register draws transparent, over what was there.
    const Image image = decode("#0;2;100;0;0#0~$#300~");
    ASSERT_EQ(image.width, 1);
    // Drawing in an undefined register is still drawing: it replaces the red pixel and does not
    // leave it showing.
    EXPECT_EQ(image.at(0, 0), transparent);
}

TEST_F(SixelTest, RedefiningARegisterKeepsWhatWasDrawn)
{
    // The colour is fixed when a sixel is drawn. The last "~" has no new selection before it and
    // turns blue because the definition also selects its register.
    const Image image = decode("#0;2;100;0;0#0~#0;2;0;0;100~");
    ASSERT_EQ(image.width, 2);
    EXPECT_EQ(image.at(0, 0), red);
    EXPECT_EQ(image.at(1, 0), blue);
}

TEST_F(SixelTest, NumberListEndsAtTheFirstMissingNumber)
{
    // "-" ends the list (register 1 selected, nothing defined) and then starts a new band.
    Image image = decode("#1;2-~");
    ASSERT_EQ(image.width, 1);
    // The empty first band still takes its six rows, which puts the "~" in rows 6 to 11.
    ASSERT_EQ(image.height, 12);
    EXPECT_EQ(image.at(0, 0), transparent);
    EXPECT_EQ(image.at(0, 6), defaultPaletteEntry(1));

    // An empty field ends it too; the ";" and "2" after it are ignored picture bytes.
    image = decode("#1;;2~");
    ASSERT_EQ(image.width, 1);
    EXPECT_EQ(image.at(0, 0), defaultPaletteEntry(1));

    // "#" with no number ends the image where it stands.
    image = decode("#0;2;100;0;0#0~~#x~~~~");
    EXPECT_EQ(image.width, 2);
}

TEST_F(SixelTest, BackgroundParameterDoesNotChangeTheImage)
{
    const Image clear = decode("#0;2;100;0;0#0A", "0;1");
    const Image opaque = decode("#0;2;100;0;0#0A", "0;2");
    // "A" sets only its second pixel, so the image ends at row 1 and is 2 high: height runs to the
    // lowest pixel drawn, not to the end of the band.
    ASSERT_EQ(clear.height, 2);
    EXPECT_EQ(clear.bytes, opaque.bytes);
    EXPECT_EQ(clear.at(0, 0), transparent);
}

TEST_F(SixelTest, DecodingLeavesTheGridAndCursorAlone)
{
    terminal.feed("ab");
    terminal.feed(sixel("#0;2;100;0;0#0~~~~-~~~~"));
    terminal.feed("c");
    EXPECT_EQ(rowText(terminal, 0), "abc");
    // Three columns for "abc": the image moved nothing, because this delegate only records. Any
    // cursor movement is the delegate's work, as PlacingDelegate shows further down.
    EXPECT_EQ(terminal.getCursorLocation(), (std::pair<std::int64_t, std::int64_t>{3, 0}));
    ASSERT_EQ(delegate.images.size(), 1u);

    // With the "$" intermediate the string is a status request, not an image.
    terminal.feed("\x1bP$qm\x1b\\");
    EXPECT_EQ(delegate.images.size(), 1u);
    // The request is answered through the delegate, so something must have been sent back.
    EXPECT_FALSE(delegate.sent.empty());
}

TEST_F(SixelTest, PayloadSplitAcrossFeedsDecodesTheSame)
{
    const std::string stream = sixel("#0;2;100;0;0#1;1;120;50;100#0!3~$#1A-#0~");
    terminal.feed(stream);
    ASSERT_EQ(delegate.images.size(), 1u);
    const Image whole = delegate.images.front();
    for (const char byte : stream)
        terminal.feed(std::string_view(&byte, 1));
    ASSERT_EQ(delegate.images.size(), 2u);
    EXPECT_EQ(delegate.images.back().bytes, whole.bytes);
    EXPECT_EQ(delegate.images.back().width, whole.width);
}

TEST(SixelWithoutDelegate, ImageIsDropped)
{
    Terminal terminal(nullptr, sized(10, 3));
    terminal.silentLog = true;
    // With nobody to take the image the string must still be consumed to its end; otherwise
    // picture bytes would show up on the screen before the "x".
    terminal.feed(sixel("#0;2;100;0;0#0~~") + "x");
    EXPECT_EQ(rowText(terminal, 0), "x");
}

TEST_F(SixelTest, ImagesPastTheBoundsAreDropped)
{
    // 10001 / 6 + 1 = 1667 band ends put the next sixel at row 10002, past the largest side of
    // 10000.
    const std::string rows10001(10001 / 6 + 1, '-');
    // The first two counts are there for overflow: one exceeds 64 bits, the other is the largest
    // signed 64-bit value, so adding to it would wrap. Two runs of 6000 are allowed singly but
    // pass the limit together.
    const std::string hostile[] = {
        "#0!99999999999999999999999999~",
        "#0!9223372036854775807~",
        "#0!10001~",
        "#0!6000~!6000~",
        "#0" + rows10001 + "~",
        // 5000 wide and 3400 high: within each side, past the pixel count.
        "#0!5000~" + [] {
            // 567 bands of 5000 columns come to 5000 x 3402 = 17010000 pixels. The solid 4096 x
            // 4092 image further down, 16760832 pixels, is accepted.
            std::string bands;
            for (int band = 0; band < 566; ++band)
                bands += "-!5000~";
            return bands; }(),
        // One band drawn over and over: a tiny canvas, a mountain of work.
        "#0" + [] {
            // 2000 passes of 10000 columns are 20 million columns of drawing on a canvas of 10000
            // x 6. The work is limited apart from the size; 600 such passes are accepted further
            // down.
            std::string overdraw;
            for (int pass = 0; pass < 2000; ++pass)
                overdraw += "!10000~$";
            return overdraw; }(),
    };
    for (const std::string& payload : hostile) {
        delegate.images.clear();
        terminal.feed(sixel(payload));
        // Payloads here run to thousands of characters, so a failure prints only the first 40.
        EXPECT_TRUE(delegate.images.empty()) << payload.substr(0, 40);
    }

    // At the bounds an image still decodes.
    const Image widest = decode("#0!10000~");
    EXPECT_EQ(widest.width, SixelDcsHandler::maximumDimension);
    EXPECT_EQ(widest.height, 6);
    // The huge declared size neither sizes nor refuses the image, since only what is drawn counts.
    const Image huge = decode("\"1;1;99999999;99999999#0;2;100;0;0#0~");
    EXPECT_EQ(huge.width, 1);
    // A small canvas may be mostly empty.
    const Image sparse = decode("#0~" + std::string(100, '-') + "!100?~");
    // The hundred blanks put the last "~" in column 100, and the hundred band ends put it in rows
    // 600 to 605, which gives 101 x 606.
    EXPECT_EQ(sparse.width, 101);
    EXPECT_EQ(sparse.height, 606);
}

// A plot as a program draws it: axes along the left and the bottom edge and a sine line, in
// one colour over a transparent canvas, each band's columns run-length coded.
struct SixelPlot {
    std::string payload;
    std::vector<std::int64_t> lineRows; // the line's row in each column
};

SixelPlot linePlot(std::int64_t width, std::int64_t height)
{
    SixelPlot plot;
    // Three full waves around the middle, reaching a third of the height either way: for 800 rows
    // roughly 133 to 667, clear of the top row and of the axis at the bottom.
    for (std::int64_t x = 0; x < width; ++x)
        plot.lineRows.push_back(std::int64_t(double(height) / 2 + double(height) / 3 * std::sin(double(x) * 6.0 * M_PI / double(width))));
    // A pixel is set on the left axis, on the bottom axis or on the line. The row list must be
    // complete before this is called.
    const auto set = [&](std::int64_t x, std::int64_t y) { return x == 0 || y == height - 1 || plot.lineRows[std::size_t(x)] == y; };
    plot.payload = "#1;2;100;0;0#1";
    for (std::int64_t top = 0; top < height; top += 6) {
        std::int64_t x = 0;
        while (x < width) {
            const auto bitsAt = [&](std::int64_t column) {
                int bits = 0;
                // The second condition cuts the last band when the height is no multiple of six:
                // 800 is 133 bands and 2 rows, and setting more bits would make the decoded image
                // 804 high.
                for (int k = 0; k < 6 && top + k < height; ++k)
                    bits |= set(column, top + k) ? 1 << k : 0;
                return bits;
            };
            const int bits = bitsAt(x);
            std::int64_t run = 1;
            while (x + run < width && bitsAt(x + run) == bits)
                ++run;
            const char sixel = char(63 + bits);
            // A coded run takes at least three characters, so it saves something only from four
            // equal columns on; shorter runs are written out.
            plot.payload += run > 3 ? "!" + std::to_string(run) + sixel : std::string(std::size_t(run), sixel);
            x += run;
        }
        // The last band is ended too. That adds nothing to the height, which follows the drawn
        // pixels.
        plot.payload += '-';
    }
    return plot;
}

// How few pixels an image sets is no reason to drop it: plots on a transparent canvas set a
// few in a thousand.
TEST_F(SixelTest, SparseImagesWithinTheBoundsDecode)
{
    for (const auto& [width, height] : {std::pair<std::int64_t, std::int64_t>{1280, 800}, {1600, 900}, {1920, 1080}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const SixelPlot plot = linePlot(width, height);
        const Image image = decode(plot.payload);
        ASSERT_EQ(image.width, width);
        ASSERT_EQ(image.height, height);
        // Column 0 is left out because the axis makes it red from top to bottom, which would hide
        // a missing line.
        for (const std::int64_t x : {std::int64_t(1), width / 7, width / 2, width - 1}) {
            EXPECT_EQ(image.at(x, plot.lineRows[std::size_t(x)]), red) << x;
            EXPECT_EQ(image.at(x, height - 1), red) << x;
        }
        EXPECT_EQ(image.at(0, height / 5), red);
        EXPECT_EQ(image.at(width / 2, 0), transparent);
        EXPECT_EQ(image.at(width - 1, plot.lineRows.back() == 3 ? 4 : 3), transparent);
    }
}

TEST_F(SixelTest, RegistersPastTheLimitAreNeverDefined)
{
    // 65535 is the highest register that can be defined. From 65536 on the definition is ignored
    // and drawing gives transparent. The number past 64 bits must do the same and not wrap round
    // to a valid register.
    EXPECT_EQ(colorOf("#65535;2;100;0;0", "65535"), red);
    EXPECT_EQ(colorOf("#65536;2;100;0;0", "65536"), transparent);
    EXPECT_EQ(colorOf("#99999999999999999999;2;100;0;0", "99999999999999999999"), transparent);
}

std::size_t heapInUse()
{
    // The word struct is required because the function of the same name hides the type. Large
    // blocks are mapped outside the heap and counted only in hblkhd, so both figures are added.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST_F(SixelTest, EndlessPayloadHoldsBoundedMemory)
{
    const std::string chunk = [] {
        std::string bands;
        // The unit is eight characters, so the chunk comes to exactly 64 KiB.
        while (bands.size() < (64u << 10))
            bands += "#1!100~-";
        return bands;
    }();
    const std::size_t before = heapInUse();
    // Opens the string without a terminator, so the decoder has to go on taking data until one
    // arrives.
    terminal.feed(std::string_view("\x1bPq"));
    std::size_t fed = 0;
    // Goes 2 MiB past the limit so that the memory check below happens after the payload has been
    // given up, with the string still open.
    while (fed < SixelDcsHandler::maximumPayloadLength + (2u << 20)) {
        terminal.feed(chunk);
        fed += chunk.size();
    }
    EXPECT_LT(heapInUse(), before + SixelDcsHandler::maximumPayloadLength / 8) << "the payload past the limit was let go";
    // The terminator ends the abandoned string: it yields no image, and "ok" is read as text
    // again.
    terminal.feed(std::string_view("\x1b\\ok"));
    EXPECT_TRUE(delegate.images.empty());
    EXPECT_EQ(rowText(terminal, 0), "ok");
}

// Plays the view's part: one stripe of the image per covered row at the cursor, a line feed
// after each, the column put back.
class PlacingDelegate : public ImageRecorder {
public:
    static constexpr std::int64_t cellWidth = 10;
    static constexpr std::int64_t cellHeight = 20;

    // Carries the size of the whole image and not that of its own strip; the buffer tests only
    // need to know which rows hold an image.
    struct Stripe : TerminalImage {
        std::int64_t width;
        std::int64_t height;
        std::int64_t column;
        std::int64_t pixelWidth() const override { return width; }
        std::int64_t pixelHeight() const override { return height; }
        std::int64_t col() const override { return column; }
        void setCol(std::int64_t value) override { column = value; }
    };

    void createImageFromBitmap(Terminal& terminal, std::vector<std::uint8_t>& bytes, std::int64_t width, std::int64_t height) override
    {
        ImageRecorder::createImageFromBitmap(terminal, bytes, width, height);
        Buffer& buffer = *terminal.buffer;
        const std::int64_t startColumn = buffer.x();
        // Rounds up so that a partly covered row counts: 45 pixels in cells of 20 give (45 + 19) /
        // 20 = 3 rows.
        const std::int64_t rows = (height + cellHeight - 1) / cellHeight;
        for (std::int64_t row = 0; row < rows; ++row) {
            auto stripe = std::make_shared<Stripe>();
            stripe->width = width;
            stripe->height = height;
            stripe->column = startColumn;
            // The row is worked out anew on each pass because the line feed below may scroll,
            // which changes yBase and leaves y where it is. A row taken once before the loop would
            // go stale.
            buffer.attachImage(stripe, buffer.yBase() + buffer.y());
            terminal.cmdLineFeed();
            // Puts the column back after the line feed, so the next stripe and the cursor after
            // the image line up with its left edge.
            buffer.setX(startColumn);
        }
    }
};

// Counts rows from the top of the whole buffer, scrollback included, so a row keeps its index when
// the screen scrolls past it.
std::vector<std::int64_t> ringRowsWithImages(Terminal& terminal)
{
    std::vector<std::int64_t> rows;
    Buffer& buffer = *terminal.buffer;
    for (std::int64_t row = 0; row < buffer.lines().count(); ++row) {
        if (buffer.lines()[row].images())
            rows.push_back(row);
    }
    return rows;
}

TEST(SixelPlacement, ImageCoversRowsBelowTheCursorAndScrollsWithThem)
{
    PlacingDelegate delegate;
    Terminal terminal(&delegate, sized(10, 5, 20));
    terminal.silentLog = true;

    // 25 x 45 pixels: three rows of 20-pixel cells, from row 1, column 2.
    const std::string payload = "#0;2;100;0;0#0!25~-!25~-!25~-!25~-!25~-!25~-!25~-!25F";
    // Leaves the cursor in column 2 of row 1, the top left corner of the image.
    terminal.feed("top\r\n  ");
    terminal.feed(sixel(payload));
    ASSERT_EQ(delegate.images.size(), 1u);
    EXPECT_EQ(delegate.images[0].width, 25);
    // Seven full bands are 42 rows, and "F", 63 + 7, adds the top three of an eighth.
    EXPECT_EQ(delegate.images[0].height, 45);
    EXPECT_EQ(ringRowsWithImages(terminal), (std::vector<std::int64_t>{1, 2, 3}));
    // One line feed for each of the three rows leads from row 1 to row 4, the last on the screen,
    // in the starting column.
    EXPECT_EQ(terminal.getCursorLocation(), (std::pair<std::int64_t, std::int64_t>{2, 4}));
    terminal.feed("after");
    // The length is given because the text starts with NUL characters, which would otherwise end
    // it at once. They are the two cells that the cursor skipped and nothing wrote to.
    const std::string indentedAfter("\0\0after", 7);
    EXPECT_EQ(rowText(terminal, 4), indentedAfter);

    // Two more lines push the top rows, image rows among them, into the scrollback.
    terminal.feed("\r\n\r\n");
    Buffer& buffer = *terminal.buffer;
    // The cursor was on the bottom row, so both line ends scroll. The image rows keep their buffer
    // indices, and the text moves from screen row 4 to 2.
    EXPECT_EQ(buffer.yBase(), 2);
    EXPECT_EQ(ringRowsWithImages(terminal), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(buffer.linesWithImagesCount(), 3);
    EXPECT_EQ(rowText(terminal, 2), indentedAfter);

    // A second image at the bottom scrolls the screen while it is placed.
    terminal.feed(sixel("#0~-~-~-~"));
    // Four bands are 24 pixels and need two rows, which makes 3 + 2. Each of the two line feeds
    // scrolls, so the cursor stays on the bottom row.
    EXPECT_EQ(buffer.linesWithImagesCount(), 5);
    EXPECT_EQ(terminal.getCursorLocation(), (std::pair<std::int64_t, std::int64_t>{0, 4}));
}

// Plays the view's part for a packed image: it keeps the packed bytes and draws nothing.
class PackedRecorder : public RecordingDelegate {
public:
    void createImageFromPackedBitmap(Terminal&, const std::vector<std::uint8_t>& bytes, std::int64_t width, std::int64_t height) override
    {
        packed.push_back({bytes, width, height});
    }

    // The bytes in these entries are the packed form, so Image::at must not be used on them before
    // they are unpacked.
    std::vector<Image> packed;
};

std::string repeatedText(std::string_view unit, int count)
{
    std::string text;
    for (int n = 0; n < count; ++n)
        text += unit;
    return text;
}

// Counts pixels that are not fully transparent. Together with a few sampled points, the count
// catches stray or missing pixels the samples would not hit.
std::int64_t drawnPixelCount(const Image& image)
{
    std::int64_t count = 0;
    for (std::int64_t y = 0; y < image.height; ++y)
        for (std::int64_t x = 0; x < image.width; ++x)
            count += image.at(x, y) != transparent;
    return count;
}

// A few bytes of sixel may declare tens of megabytes of pixels, legitimately: handing the image
// over costs its payload, and the pixels are drawn from the packed bytes where it is shown.
TEST(SixelPacked, AnImageIsHandedOverAtTheCostOfItsPayload)
{
    const struct {
        const char* name;
        std::string payload;
        // Worked out from the payload: 682 bands are 4092 rows; 38 band ends put the lone "~" in
        // rows 228 to 233; 270 put the "@" on row 1620. Overdrawn pixels count once, so 600 passes
        // still give 10000 * 6, and red over blue stays at 42.
        std::int64_t width, height, drawn;
        std::vector<std::pair<std::int64_t, std::int64_t>> redPixels, clearPixels;
    } cases[] = {
        {"a solid fill of 4096 x 4092", "#1;2;100;0;0#1" + repeatedText("!4096~-", 682), 4096, 4092, 4096 * 4092,
            {{0, 0}, {4095, 4091}, {2000, 3000}}, {}},
        {"600 passes over one band", "#1;2;100;0;0#1" + repeatedText("!10000~$", 600) + std::string(38, '-') + "~", 10000, 234,
            10000 * 6 + 6, {{9999, 5}, {0, 233}}, {{1, 233}, {0, 6}, {5000, 100}}},
        {"one band and one pixel far below it, 10000 x 1621 for 290 bytes", "#1;2;100;0;0#1!10000~" + std::string(270, '-') + "@",
            10000, 1621, 10000 * 6 + 1, {{9999, 5}, {0, 1620}}, {{1, 1620}, {0, 6}, {5000, 800}}},
        {"one band over another", "#1;2;100;0;0#2;2;0;0;100#2!7~$#1!3F-#0;2;100;0;0#0~", 7, 12, 42 + 6,
            {{0, 2}, {2, 2}, {0, 11}}, {{1, 6}}},
    };
    for (const auto& c : cases) {
        PackedRecorder delegate;
        Terminal terminal(&delegate, sized(80, 24));
        terminal.silentLog = true;
        const std::string stream = sixel(c.payload);
        testing::takeLargestAllocation();
        terminal.feed(stream);
        // The bound follows the length of the command and not the picture: about 5 KB for the
        // 290-byte case, whose pixels would take 10000 * 1621 * 4 = 64840000 bytes.
        EXPECT_LT(testing::takeLargestAllocation(), 4 * stream.size() + 4096) << c.name;
        ASSERT_EQ(delegate.packed.size(), 1u) << c.name;
        const Image& packed = delegate.packed.front();
        EXPECT_EQ(packed.width, c.width) << c.name;
        EXPECT_EQ(packed.height, c.height) << c.name;
        // The size can be read from the packed bytes without drawing them, and must agree with
        // what the delegate was told.
        EXPECT_EQ(packedBitmapSize(packed.bytes), (std::pair{c.width, c.height})) << c.name;

        const Image image{unpackBitmap(packed.bytes).value_or(std::vector<std::uint8_t>{}), c.width, c.height};
        // If unpacking fails the vector is empty, and stopping here keeps the pixel reads below
        // from running past its end.
        ASSERT_EQ(image.bytes.size(), std::size_t(c.width * c.height * 4)) << c.name;
        EXPECT_EQ(drawnPixelCount(image), c.drawn) << c.name;
        for (const auto& [x, y] : c.redPixels)
            EXPECT_EQ(image.at(x, y), red) << c.name << " at " << x << "," << y;
        for (const auto& [x, y] : c.clearPixels)
            EXPECT_EQ(image.at(x, y), transparent) << c.name << " at " << x << "," << y;
    }
}

TEST(SixelPacked, DamagedBytesDoNotDecode)
{
    const std::string payload = "#1;2;100;0;0#1~~";
    const std::vector<std::uint8_t> good
        = packSixelBitmap({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}, std::vector<std::uint32_t>(2), 2, 6);
    // Makes sure the undamaged bytes do decode, to 2 x 6 pixels; without this the failures below
    // would prove nothing.
    ASSERT_EQ(unpackBitmap(good).value_or(std::vector<std::uint8_t>{}).size(), 2u * 6 * 4);
    // Damages one byte in a copy, so each case starts from the same good bitmap.
    const auto changed = [&](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> bytes = good;
        bytes[at] = value;
        return bytes;
    };
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // Whether the header alone still yields a size. In the last two cases it does, because the
        // fault lies in how the payload and the header fit together, and only unpacking finds
        // that.
        bool sized;
    } cases[] = {
        {"nothing", {}, false},
        {"cut inside the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 12), false},
        {"another signature", changed(1, 'P'), false},
        {"an unknown kind", changed(8, 9), false},
        {"more colours than bytes", changed(17, 200), false},
        {"wider than a sixel may be", changed(11, 1), false},
        {"a width the payload does not draw", changed(9, 3), true},
        {"cut inside the payload", std::vector<std::uint8_t>(good.begin(), good.end() - 2), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(packedBitmapSize(c.bytes).has_value(), c.sized) << c.name;
        EXPECT_FALSE(unpackBitmap(c.bytes)) << c.name;
    }
}

} // namespace
} // namespace tervex
