#include "../ViewTestSupport.h"
#include "peers/TestLimits.h"

#include <Tervex/Qt/View/TerminalView.h>
#include <Tervex/Qt/Images/ViewImage.h>
#include <Tervex/Qt/Images/ViewImageDecoder.h>
#include <Tervex/Support/Base64.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTest>

#include <map>
#include <vector>

using namespace tervex;

namespace {

std::vector<std::uint8_t> pngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer device(&bytes);
    device.open(QIODevice::WriteOnly);
    image.save(&device, "PNG");
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> pngOf(const QColor& colour, int side = 64)
{
    QImage image(side, side, QImage::Format_RGBA8888_Premultiplied);
    image.fill(colour);
    return pngOf(image);
}

QColor colourOf(int i)
{
    return QColor(20 + (i * 7) % 230, 240 - (i * 3) % 200, (i * 37) % 256);
}

// Image files of one row each, `count` distinct ones starting at `first`.
std::string inlineImages(int first, int count)
{
    std::string text;
    for (int i = first; i < first + count; ++i)
        text += "\x1b]1337;File=inline=1;width=2;height=1;preserveAspectRatio=0:" + base64Encode(pngOf(colourOf(i))) + "\x07";
    return text;
}

QColor cellCentre(const QImage& image, QSizeF cell, int col, int row)
{
    const double scale = image.devicePixelRatio();
    return image.pixelColor(int((col + 0.5) * cell.width() * scale), int((row + 0.5) * cell.height() * scale));
}

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
}

} // namespace

// A frame never waits for a decode: it asks for the images it shows, and their arrival redraws
// the rows, each shown image decoded once and the ones scrolled away before any frame never.
TEST(ImageDecoding, AFrameDecodesNothingItselfAndItsImagesShowOnceTheyArrive)
{
    TerminalView view(QRect(0, 0, 400, 300), testMonoFont(12));
    RecordingViewDelegate delegate;
    view.setTerminalDelegate(&delegate);
    view.notifyUpdateChanges = true;
    const int rows = int(view.getTerminal().rows);
    const int count = 3 * rows;
    view.feed(inlineImages(0, count));
    view.updateDisplay();
    (void)view.grab();
    EXPECT_EQ(view.imageSources().decodeCount(), 0u) << "the frame decoded images itself";
    EXPECT_GT(view.imageSources().pendingDecodeCount(), 0u);

    delegate.ranges.clear();
    ASSERT_TRUE(settleImageDecodes(view));
    // The cursor's row is the last shown one and holds no image.
    const int shown = rows - 1;
    EXPECT_EQ(view.imageSources().decodeCount(), std::size_t(shown));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.ranges.empty(); }, kelvo::test::liveWaitMilliseconds))
        << "the arrival redraws the rows";
    const QImage frame = view.grab().toImage();
    for (int row = 0; row < shown; ++row)
        EXPECT_TRUE(near(cellCentre(frame, *view.cellDimension(), 1, row), colourOf(count - shown + row))) << "row " << row;
    EXPECT_EQ(view.imageSources().decodeCount(), std::size_t(shown)) << "drawing again decodes nothing more";
}

// Output that scrolls a frame's images away before a worker gets to them: only what the newest
// frame shows is decoded, besides the few decodes already running.
TEST(ImageDecoding, ImagesScrolledAwayBeforeTheirDecodeStartsAreNotDecoded)
{
    TerminalView view(QRect(0, 0, 400, 600), testMonoFont(12));
    const int rows = int(view.getTerminal().rows);
    const int shown = rows - 1;
    for (int screen = 0; screen < 4; ++screen) {
        view.feed(inlineImages(screen * rows, rows));
        view.updateDisplay();
        (void)view.grab();
    }
    ASSERT_TRUE(settleImageDecodes(view));
    const std::size_t workers = 4;
    EXPECT_GE(view.imageSources().decodeCount(), std::size_t(shown));
    EXPECT_LE(view.imageSources().decodeCount(), std::size_t(shown) + 3 * workers)
        << "images of " << 4 * rows << " rows, " << shown << " shown at the end";
}

// A large kitty image is decoded away from the view's thread: the feed comes back with the
// image and the text after it held, and both come in once the decode is done.
TEST(ImageDecoding, ALargeKittyImageIsDecodedAwayFromTheViewsThread)
{
    TerminalView view(QRect(0, 0, 400, 300), testMonoFont(12));
    const std::vector<std::uint8_t> pixels(1024 * 1024 * 4, 0x80);
    view.feed("\x1b_Ga=t,f=32,s=1024,v=1024,i=3,q=2;" + base64Encode(pixels) + "\x1b\\after");
    Terminal& terminal = view.getTerminal();
    EXPECT_TRUE(terminal.isWaitingForDecode());
    EXPECT_FALSE(terminal.kittyGraphicsState.imagesById.contains(3));
    EXPECT_EQ(terminal.buffer->x(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !terminal.isWaitingForDecode(); }, kelvo::test::liveWaitMilliseconds));
    EXPECT_TRUE(terminal.kittyGraphicsState.imagesById.contains(3));
    EXPECT_EQ(terminal.buffer->lines()[terminal.buffer->yBase()].translateToString(true), "after");
}

// The decoded pixels of a large kitty image reach the view without a copy: its source shares
// the store's bytes, and a later display of the same image finds that source again.
TEST(ImageDecoding, ALargeKittyImageIsSharedWithTheStoreNotCopied)
{
    TerminalView view(QRect(0, 0, 400, 300), testMonoFont(12));
    std::vector<std::uint8_t> pixels(1024 * 1024 * 4, 0x80);
    view.feed("\x1b_Ga=T,f=32,s=1024,v=1024,i=3,q=2;" + base64Encode(pixels) + "\x1b\\");
    Terminal& terminal = view.getTerminal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !terminal.isWaitingForDecode(); }, kelvo::test::liveWaitMilliseconds));
    const KittyGraphicsPayload& stored = terminal.kittyGraphicsState.imagesById.at(3).payload;
    EXPECT_EQ(stored.data()[0], 0x40) << "premultiplied once, away from the view's thread";
    EXPECT_EQ(stored.bytes.use_count(), 2) << "held by the store and the view's one source";
    EXPECT_EQ(view.imageSources().count(), 1u);

    view.feed("\x1b_Ga=p,i=3,q=2\x1b\\");
    EXPECT_EQ(stored.bytes.use_count(), 2);
    EXPECT_EQ(view.imageSources().count(), 1u) << "the same stored image is the same source";
}

// The decoder on its own: one decode per key however often asked, the newest request first,
// requests no longer wanted dropped unstarted, and nothing reported once it is gone.
TEST(ImageDecoding, TheDecoderRunsTheNewestWantedRequestsOnceEach)
{
    const auto big = pngOf(Qt::red, 512);
    const auto small = pngOf(Qt::blue, 8);
    const std::map<std::uint64_t, std::vector<std::uint8_t>> files{{1, big}, {2, small}, {4, small}, {5, {1, 2, 3}}, {6, big}};
    std::vector<std::uint64_t> asked;
    std::vector<std::uint64_t> order;
    std::vector<QSize> sizes;
    {
        ViewImageDecoder decoder({[&](std::uint64_t key) -> std::optional<ViewImageFile> {
                                      asked.push_back(key);
                                      const auto found = files.find(key);
                                      if (found == files.end())
                                          return std::nullopt;
                                      return ViewImageFile{std::make_shared<const std::vector<std::uint8_t>>(found->second), {}};
                                  },
                                     [&](std::uint64_t key, QImage image) {
                                         order.push_back(key);
                                         sizes.push_back(image.size());
                                     }},
            1);
        for (std::uint64_t key : {1, 2, 3, 4, 2, 4})
            decoder.request(key);
        EXPECT_EQ(decoder.pendingCount(), 4u) << "one running, three queued once each";
        EXPECT_EQ(asked, (std::vector<std::uint64_t>{1})) << "a queued request holds no bytes";
        ASSERT_TRUE(QTest::qWaitFor([&] { return decoder.pendingCount() == 0; }, kelvo::test::liveWaitMilliseconds));
        EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 4, 2}));
        EXPECT_EQ(sizes.front(), QSize(512, 512));
        EXPECT_EQ(decoder.droppedCount(), 1u);

        decoder.request(5);
        ASSERT_TRUE(QTest::qWaitFor([&] { return decoder.pendingCount() == 0; }, kelvo::test::liveWaitMilliseconds));
        EXPECT_TRUE(sizes.back().isEmpty()) << "a file that does not decode gives a null image";

        decoder.request(6);
    }
    QTest::qWait(50);
    EXPECT_EQ(order.back(), 5u) << "a decoder that is gone reports nothing";
}

// A part of a file's pixels is cut from them once decoded; a part outside them gives nothing.
TEST(ImageDecoding, APartOfAFileIsCutFromItsPixels)
{
    QImage columns(4, 2, QImage::Format_RGBA8888_Premultiplied);
    columns.fill(Qt::red);
    for (int y = 0; y < 2; ++y)
        columns.setPixelColor(3, y, Qt::blue);
    const std::vector<std::uint8_t> file = pngOf(columns);
    const struct {
        QRect part;
        QSize size;
        QColor last;
    } cases[] = {
        {{}, {4, 2}, Qt::blue},
        {{0, 0, 4, 2}, {4, 2}, Qt::blue},
        {{2, 1, 2, 1}, {2, 1}, Qt::blue},
        {{0, 0, 3, 2}, {3, 2}, Qt::red},
        {{3, 0, 2, 2}, {0, 0}, {}},
        {{-1, 0, 2, 2}, {0, 0}, {}},
    };
    for (const auto& c : cases) {
        const QImage image = decodeImageFile(file, c.part);
        EXPECT_EQ(image.size(), c.size) << c.part.x() << "," << c.part.y() << " " << c.part.width() << "x" << c.part.height();
        if (!image.isNull()) {
            EXPECT_EQ(image.pixelColor(image.width() - 1, image.height() - 1), c.last);
        }
    }
}
