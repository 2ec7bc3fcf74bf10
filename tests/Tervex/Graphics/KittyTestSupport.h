/*
 * Builds kitty graphics sequences and image data for tests, and supplies a terminal wired to a
 * view that places images. KittyTerminal wraps control keys and payload in an escape sequence and
 * feeds it to the Terminal, which calls back into KittyViewDelegate when an image is to be shown.
 * The delegate records the image, registers its placement and attaches one StripeRun to the
 * buffer, row by row. Replies gather in the view until reply() takes them, and stripes() reads the
 * attached images back from the buffer.
 */
#pragma once

#include <Tervex/Graphics/KittyPayloadDecoding.h>
#include <Tervex/Graphics/PackedBitmap.h>
#include <Tervex/Support/Base64.h>
#include <Tervex/Terminal/Terminal.h>

#include "Tervex/Terminal/TerminalTestSupport.h"

#include <png.h>
#include <zlib.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tervex::testing {

// Control "a=t,i=1" with payload "AAAA" becomes ESC _ G a=t,i=1;AAAA ESC \. With an empty payload
// the semicolon is left out too.
inline std::string kittyApc(std::string_view control, std::string_view payload = {})
{
    std::string out = "\x1b_G";
    out += control;
    if (!payload.empty())
        out += ";" + std::string(payload);
    return out + "\x1b\\";
}

// The body brings its own semicolon, as in "i=1;OK".
inline std::string kittyReply(std::string_view body)
{
    return "\x1b_G" + std::string(body) + "\x1b\\";
}

inline std::string b64(const std::vector<std::uint8_t>& bytes)
{
    return base64Encode(bytes);
}

inline std::string b64(std::string_view text)
{
    // Goes by the size of the view, so a NUL inside a name is encoded like any other byte.
    return base64Encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Four bytes per pixel, all equal, alpha included: 2 x 2 pixels give 16 bytes of 7.
inline std::vector<std::uint8_t> rgbaPixels(std::int64_t width, std::int64_t height, std::uint8_t value = 7)
{
    return std::vector<std::uint8_t>(std::size_t(width * height * 4), value);
}

inline std::vector<std::uint8_t> zlibCompressed(const std::vector<std::uint8_t>& data, bool rawDeflate = false)
{
    z_stream stream{};
    // Negative window bits make zlib write bare deflate data, without its header and checksum.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, rawDeflate ? -15 : 15, 8, Z_DEFAULT_STRATEGY);
    // The bound is asked for after deflateInit2, as it depends on the stream's settings. A buffer
    // of that size lets one deflate call with Z_FINISH complete; the excess is cut off afterwards.
    std::vector<std::uint8_t> out(deflateBound(&stream, uLong(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = uInt(data.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A real PNG of straight-alpha RGBA pixels.
inline std::vector<std::uint8_t> pngOf(std::int64_t width, std::int64_t height, const std::vector<std::uint8_t>& pixels)
{
    // libpng requires the structure to be zeroed and the version set before use.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The first call has no buffer and only finds the size; the second writes. A row stride of 0
    // means rows without gaps, so pixels must hold width x height x 4 bytes, which is not checked
    // here.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::vector<std::uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    out.resize(size);
    return out;
}

inline std::vector<std::uint8_t> pngOf(std::int64_t width, std::int64_t height)
{
    return pngOf(width, height, rgbaPixels(width, height, 200));
}

// A PNG whose header declares the size but whose image data are junk: its size can be read,
// its pixels cannot.
inline std::vector<std::uint8_t> pngHeaderOnly(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Appends one PNG chunk: the length of the data, the four type letters, the data, and a
    // checksum. The length leaves out the type, while the checksum covers type and data.
    auto chunk = [&out](const char* type, std::vector<std::uint8_t> data) {
        auto be32 = [&out](std::uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8)
                out.push_back(std::uint8_t(v >> shift));
        };
        be32(std::uint32_t(data.size()));
        std::vector<std::uint8_t> typed(type, type + 4);
        typed.insert(typed.end(), data.begin(), data.end());
        out.insert(out.end(), typed.begin(), typed.end());
        be32(std::uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
    };
    std::vector<std::uint8_t> header;
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(std::uint8_t(v >> shift));
    // Bit depth 8 and colour type 6 (RGBA), then the default compression and filter methods and no
    // interlace. With the two sizes this makes the 13 bytes a header chunk must have.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", header);
    // The chunk's checksum is right, so decoding gets as far as the data, which is no valid zlib
    // stream.
    chunk("IDAT", {1, 2, 3, 4});
    chunk("IEND", {});
    return out;
}

// The line image a view attaches for a kitty placement.
class StripeImage final : public KittyPlacementImage {
public:
    StripeImage(std::int64_t width, std::int64_t height, std::int64_t col, std::int64_t index = 0)
        : width_(width)
        , height_(height)
        , col_(col)
        , index_(index)
    {
    }
    std::int64_t pixelWidth() const override { return width_; }
    std::int64_t pixelHeight() const override { return height_; }
    std::int64_t col() const override { return col_; }
    void setCol(std::int64_t col) override { col_ = col; }
    // The row of its placement it stands for, from 0 at the top.
    std::int64_t index() const { return index_; }

private:
    // Width and height are those of the whole image, not of the one row; index_ tells the stripes
    // of a placement apart.
    std::int64_t width_, height_, col_, index_;
};

// The shared record of a kitty display of `imageId`, placement 1, at `col`, `row`.
inline std::shared_ptr<const KittyStripePlacement> kittyStripePlacement(std::uint32_t imageId, std::int64_t col, std::int64_t row)
{
    // Filled in while still mutable and returned as const, since all stripes of the placement
    // share it. Fields not set here keep their defaults.
    auto placement = std::make_shared<KittyStripePlacement>();
    placement->isKitty = true;
    placement->imageId = imageId;
    placement->placementId = 1;
    placement->col = col;
    placement->row = row;
    return placement;
}

// The stripes of one placement, made as the rows are read.
class StripeRun final : public TerminalImageRun {
public:
    StripeRun(std::int64_t width, std::int64_t height, std::int64_t col, std::shared_ptr<const KittyStripePlacement> placement)
        : width_(width)
        , height_(height)
        , col_(col)
        , placement_(std::move(placement))
    {
    }
    // Every call makes a new stripe, so asking twice for one index gives two objects; the
    // placement record is shared between them.
    std::shared_ptr<TerminalImage> stripe(std::int64_t index) const override
    {
        auto stripe = std::make_shared<StripeImage>(width_, height_, col_, index);
        stripe->setKittyPlacement(placement_);
        return stripe;
    }

private:
    std::int64_t width_, height_, col_;
    std::shared_ptr<const KittyStripePlacement> placement_;
};

// A non-kitty line image, such as a sixel picture.
class OtherImage final : public TerminalImage {
public:
    std::int64_t pixelWidth() const override { return 1; }
    std::int64_t pixelHeight() const override { return 1; }
    std::int64_t col() const override { return 0; }
    void setCol(std::int64_t) override { }
};

// Does what a terminal view does with the images a terminal hands it: sizes the image in cells,
// registers the kitty placement, attaches one stripe per row with a line feed after each, and
// moves the cursor past the image by the cursor policy.
class KittyViewDelegate : public RecordingDelegate {
public:
    // Without a value, insert() returns early and nothing is registered or attached, though the
    // image is still recorded.
    std::optional<std::pair<std::int64_t, std::int64_t>> cellSize = std::pair<std::int64_t, std::int64_t>{10, 20};
    struct Drawn {
        std::vector<std::uint8_t> bytes;
        std::int64_t width = 0, height = 0;
        bool png = false;
        // A copy taken when the image arrives, so a test can look at it after the terminal has
        // moved on.
        std::optional<KittyPlacementContext> context;
        // The pixels' owner, for a bitmap shared with the store.
        const void* sharedFrom = nullptr;
    };
    std::vector<Drawn> drawn;
    // Off for a benchmark, which places many images and looks at none.
    bool recordsImages = true;
    // As a view that reads each row before it attaches the row's stripe.
    bool readsRowsFirst = false;

    // The ids of stored images sent again, in order.
    std::vector<std::uint32_t> replaced;

    std::optional<std::pair<std::int64_t, std::int64_t>> cellSizeInPixels(Terminal&) override { return cellSize; }
    void kittyImageReplaced(Terminal&, std::uint32_t imageId) override { replaced.push_back(imageId); }

    void createImageFromBitmap(Terminal& terminal, std::vector<std::uint8_t>& bytes, std::int64_t width, std::int64_t height) override
    {
        placeBitmap(terminal, bytes, width, height, nullptr);
    }

    // Placed as the view places it, without its pixels, which are drawn only where it is shown.
    void createImageFromPackedBitmap(Terminal& terminal, const std::vector<std::uint8_t>& packed, std::int64_t width,
        std::int64_t height) override
    {
        // Unpacks only when recording. Data that cannot be unpacked are recorded as empty bytes,
        // and the image is still placed by its given size.
        if (recordsImages)
            drawn.push_back({unpackBitmap(packed).value_or(std::vector<std::uint8_t>{}), width, height, false,
                terminal.kittyPlacementContext});
        placeSized(terminal, width, height);
    }

    void createImageFromSharedBitmap(Terminal& terminal, std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::int64_t width,
        std::int64_t height, PixelRect shown) override
    {
        // Only the shown part is placed, with its cropped size. If the crop yields nothing, the
        // image is neither recorded nor placed. The address of the full pixels is passed on for
        // comparison, not to keep them alive.
        const auto part = cropRgba(*bytes, width, height, shown.x, shown.y, shown.width, shown.height);
        if (part)
            placeBitmap(terminal, part->bytes, part->width, part->height, bytes.get());
    }

    void createImage(Terminal& terminal, const std::vector<std::uint8_t>& data, const ImageSizeRequest& width,
        const ImageSizeRequest& height, bool) override
    {
        // An unreadable PNG gets size 0 x 0: it is recorded, but insert() then places nothing.
        auto size = kittyPngPixelSize(data).value_or(std::pair<std::int64_t, std::int64_t>{0, 0});
        if (recordsImages)
            drawn.push_back({data, size.first, size.second, true, terminal.kittyPlacementContext});
        insert(terminal, size.first, size.second, width, height);
    }

private:
    void placeBitmap(Terminal& terminal, const std::vector<std::uint8_t>& bytes, std::int64_t width, std::int64_t height,
        const void* sharedFrom)
    {
        if (recordsImages)
            drawn.push_back({bytes, width, height, false, terminal.kittyPlacementContext, sharedFrom});
        placeSized(terminal, width, height);
    }

    void placeSized(Terminal& terminal, std::int64_t width, std::int64_t height)
    {
        const auto& c = terminal.kittyPlacementContext;
        insert(terminal, width, height, c ? c->widthRequest : ImageSizeRequest::automatic(),
            c ? c->heightRequest : ImageSizeRequest::automatic());
    }

    // Turns the size into whole cells, then walks down the screen attaching one row at a time.
    // Start column and row are taken before the loop, as each line feed moves the cursor or
    // scrolls the buffer.
    void insert(Terminal& t, std::int64_t width, std::int64_t height, const ImageSizeRequest& wr, const ImageSizeRequest& hr)
    {
        if (width <= 0 || height <= 0 || !cellSize)
            return;
        // Only a request in cells replaces the image's own pixel size; other kinds of request fall
        // back to it.
        auto pixels = [](const ImageSizeRequest& r, std::int64_t cell, std::int64_t image) {
            return r.kind == ImageSizeRequest::Case::cells ? r.value * cell : image;
        };
        // Rounds up to whole cells, at least one: 25 pixels at 10 per cell give (25 + 9) / 10 = 3
        // columns, and a request for 3 cells gives 30 pixels and again 3.
        std::int64_t cols = std::max<std::int64_t>(1, (pixels(wr, cellSize->first, width) + cellSize->first - 1) / cellSize->first);
        std::int64_t rows = std::max<std::int64_t>(1, (pixels(hr, cellSize->second, height) + cellSize->second - 1) / cellSize->second);
        Buffer& b = *t.buffer;
        std::int64_t startCol = b.x();
        std::int64_t startRow = b.yBase() + b.y();
        const auto& c = t.kittyPlacementContext;
        // Needs both ids, as the terminal keeps placements by that pair. An image without them
        // still gets its stripes below.
        if (c && c->imageId && c->placementId)
            t.registerKittyPlacement(*c->imageId, *c->placementId, c->parentImageId, c->parentPlacementId, c->parentOffsetH,
                c->parentOffsetV, c->pixelOffsetX, c->pixelOffsetY, startCol, startRow, cols, rows, c->zIndex, false);
        auto placement = std::make_shared<KittyStripePlacement>();
        if (c) {
            placement->isKitty = true;
            placement->imageId = c->imageId;
            placement->imageNumber = c->imageNumber;
            placement->placementId = c->placementId;
            placement->zIndex = c->zIndex;
            placement->pixelOffsetX = c->pixelOffsetX;
            placement->pixelOffsetY = c->pixelOffsetY;
        }
        placement->col = startCol;
        placement->row = startRow;
        placement->cols = cols;
        placement->rows = rows;
        // One run serves all rows; each row is attached with its index and makes its stripe from
        // that when read.
        const auto run = std::make_shared<const StripeRun>(width, height, startCol, std::move(placement));
        for (std::int64_t r = 0; r < rows; ++r) {
            // The read is for its effect alone: indexing the list makes the row, so the stripe is
            // attached to a real row instead of one never read.
            if (readsRowsFirst)
                t.buffer->lines()[t.buffer->yBase() + t.buffer->y()];
            // The row is worked out afresh each time: at the bottom of the screen a line feed
            // scrolls, so yBase can change while y stays.
            t.buffer->attachImageRow(run, r, t.buffer->yBase() + t.buffer->y());
            t.cmdLineFeed();
            t.buffer->setX(startCol);
        }
        // Policy 0 puts the cursor right of the image, where the sum can pass the edge: column 75
        // plus 10 is 85 on 80 columns, so restrictCursor follows. Otherwise this view leaves it at
        // the start column after the last line feed.
        if (c && c->cursorPolicy == 0 && !c->isRelative) {
            t.buffer->setX(startCol + cols);
            t.buffer->setY(startRow + rows - t.buffer->yBase());
            t.restrictCursor(true);
        }
    }
};

struct KittyTerminal {
    explicit KittyTerminal(std::int64_t cols = 80, std::int64_t rows = 24, std::int64_t scrollback = 100,
        TerminalOptions options = sized(80, 24, 100))
        : terminal(&view, [&] {
            // The three sizes always win over those in the options passed in, so callers use the
            // options for everything else.
            options.cols = cols;
            options.rows = rows;
            options.scrollback = scrollback;
            return options;
        }())
    {
        terminal.silentLog = true;
    }

    // Declared before the terminal, which holds its address: members are built in this order and
    // destroyed in reverse, so the view outlives the terminal.
    KittyViewDelegate view;
    Terminal terminal;

    KittyTerminal& feed(std::string_view text)
    {
        terminal.feed(text);
        return *this;
    }
    KittyTerminal& send(std::string_view control, std::string_view payload = {})
    {
        return feed(kittyApc(control, payload));
    }
    std::string reply()
    {
        std::string out = std::move(view.sent);
        // A moved-from string has no specified content, so it is cleared to start the next reply
        // empty.
        view.sent.clear();
        return out;
    }
    KittyGraphicsState& store() { return terminal.kittyGraphicsState; }
    std::pair<std::int64_t, std::int64_t> cursor() const { return {terminal.buffer->x(), terminal.buffer->y()}; }

    // Kitty stripes of one ring row of a buffer.
    std::vector<const KittyPlacementImage*> stripes(std::int64_t ringRow, Buffer* in = nullptr)
    {
        Buffer& b = in ? *in : *terminal.buffer;
        std::vector<const KittyPlacementImage*> out;
        // Reading the row makes it, and its stripes, if it was never read. The pointers returned
        // belong to the row, so they last only as long as it keeps those images.
        if (const auto* images = b.lines()[ringRow].images())
            for (const auto& image : *images)
                if (auto* k = dynamic_cast<const KittyPlacementImage*>(image.get()))
                    out.push_back(k);
        return out;
    }
    std::size_t stripeCount(Buffer* in = nullptr)
    {
        Buffer& b = in ? *in : *terminal.buffer;
        std::size_t n = 0;
        // Goes through every row and thereby makes them all, so a test about rows never read has
        // to check those first.
        for (std::int64_t row = 0; row < b.lines().count(); ++row)
            n += stripes(row, &b).size();
        return n;
    }

    // Stores an RGBA image of width x height pixels under an id.
    void transmit(std::uint32_t id, std::int64_t width = 10, std::int64_t height = 20, std::string_view extra = "q=2")
    {
        // With the default q=2 the terminal sends no reply, so nothing mixes with later answers.
        // Passing extra replaces that key, so a caller who still wants silence must repeat it.
        send("a=t,f=32,s=" + std::to_string(width) + ",v=" + std::to_string(height) + ",i=" + std::to_string(id) + "," + std::string(extra),
            b64(rgbaPixels(width, height)));
    }
};

} // namespace tervex::testing
