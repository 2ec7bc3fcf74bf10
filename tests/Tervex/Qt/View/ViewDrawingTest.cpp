#include "../ViewTestSupport.h"

#include <Tervex/Graphics/PackedBitmap.h>
#include <Tervex/Qt/Images/ViewImage.h>
#include <Tervex/Qt/View/CaretView.h>
#include <Tervex/Qt/View/TerminalView.h>
#include <Tervex/Render/ColorConversion.h>
#include <Tervex/Screen/Buffer.h>
#include <Tervex/Support/Base64.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <optional>
#include <vector>

using namespace tervex;

namespace {

// A view of white text on black, painted offscreen with its children (caret, scroller).
class ViewDrawing : public ::testing::Test {
protected:
    ViewDrawing()
        : view(QRect(0, 0, 400, 200), testMonoFont(12))
    {
        view.setNativeForegroundColor(Qt::white);
        view.setNativeBackgroundColor(Qt::black);
        view.setCaretColor(Qt::red);
        cell = *view.cellDimension();
    }

    QImage paint(std::string_view bytes = {})
    {
        if (!bytes.empty())
            view.feed(bytes);
        view.updateDisplay();
        QImage image = view.grab().toImage();
        if (view.imageSources().pendingDecodeCount() == 0)
            return image;
        // Image files are decoded off the GUI thread: the frame after their arrival shows them.
        EXPECT_TRUE(settleImageDecodes(view));
        view.updateDisplay();
        return view.grab().toImage();
    }

    QRect cellRect(const QImage& image, int col, int row) const
    {
        const double scale = image.devicePixelRatio();
        return QRectF(col * cell.width() * scale, row * cell.height() * scale, cell.width() * scale, cell.height() * scale)
            .toRect();
    }

    int ink(const QImage& image, const QRect& area, const std::function<bool(const QColor&)>& test) const
    {
        int count = 0;
        for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
            for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x)
                count += test(image.pixelColor(x, y));
        return count;
    }

    int inkInCell(const QImage& image, int col, int row, const QColor& colour) const
    {
        return ink(image, cellRect(image, col, row), [&](const QColor& c) { return c == colour; });
    }

    int litInCell(const QImage& image, int col, int row) const
    {
        return ink(image, cellRect(image, col, row), [](const QColor& c) { return c.value() > 60; });
    }

    QColor at(const QImage& image, int col, int row, double fx, double fy) const
    {
        const double scale = image.devicePixelRatio();
        return image.pixelColor(int((col + fx) * cell.width() * scale), int((row + fy) * cell.height() * scale));
    }

    TerminalView view;
    QSizeF cell;
};

bool isRed(const QColor& c)
{
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}

} // namespace

// The caret drawn into a cell-sized image, focused and not, for every shape.
TEST_F(ViewDrawing, CaretShapes)
{
    struct Case {
        CursorStyle style;
        bool focused;
        bool centre, bottom, left;
    };
    const Case cases[] = {
        {CursorStyle::steadyBlock, true, true, true, true},
        {CursorStyle::blinkBlock, true, true, true, true},
        {CursorStyle::steadyUnderline, true, false, true, false},
        {CursorStyle::blinkUnderline, true, false, true, false},
        {CursorStyle::steadyBar, true, false, false, true},
        {CursorStyle::blinkBar, true, false, false, true},
        {CursorStyle::steadyBlock, false, false, true, true},
        {CursorStyle::steadyBar, false, false, true, true},
    };
    const int W = int(cell.width());
    const int H = int(cell.height());
    for (const Case& c : cases) {
        view.getTerminal().setCursorStyle(c.style);
        view.updateCaretView();
        QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            view.drawCursor(painter, QRectF(0, 0, W, H), c.focused);
        }
        SCOPED_TRACE(testing::Message() << int(c.style) << " focused " << c.focused);
        EXPECT_EQ(isRed(image.pixelColor(W / 2, H / 2)), c.centre);
        EXPECT_EQ(isRed(image.pixelColor(W / 2, H - 1)), c.bottom);
        EXPECT_EQ(isRed(image.pixelColor(0, H / 2)), c.left);
    }
}

TEST_F(ViewDrawing, CaretViewSitsOverTheCursorCellAndBlinksOnlyInBlinkingStyles)
{
    paint("ab");
    CaretView* caret = view.caretView();
    ASSERT_NE(caret, nullptr);
    EXPECT_EQ(caret->geometry().topLeft(), QPointF(2 * cell.width(), 0).toPoint());
    caret->tracksFocus = false;
    view.setCaretViewTracksFocus(false);
    view.getTerminal().setCursorStyle(CursorStyle::blinkBar);
    view.updateCaretView();
    EXPECT_TRUE(caret->isBlinking());
    view.getTerminal().setCursorStyle(CursorStyle::steadyBar);
    view.updateCaretView();
    EXPECT_FALSE(caret->isBlinking());
    // Hidden by the program.
    paint("\x1b[?25l");
    EXPECT_FALSE(caret->isShown());
    paint("\x1b[?25h");
    EXPECT_TRUE(caret->isShown());
}

// The caret covers the cells its character and its row take on screen.
TEST_F(ViewDrawing, CaretTakesTheWidthOfItsCharacterAndItsRow)
{
    struct Case {
        const char* name;
        std::string_view bytes;
        double x, width; // in cells
    };
    const Case cases[] = {
        {"plain", "ab\b", 1, 1},
        {"wide character", "a\xe4\xb8\xad\b\b", 1, 2},
        {"double-width row", "\x1b#6ab\b", 2, 2},
        {"wide character on a double-width row", "\x1b#6\xe4\xb8\xad\b\b", 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        paint("\x1b[H\x1b[2J");
        paint(c.bytes);
        const QRect caret = view.caretView()->geometry();
        EXPECT_EQ(caret.x(), QRectF(c.x * cell.width(), 0, 1, 1).toAlignedRect().x());
        EXPECT_NEAR(caret.width(), c.width * cell.width(), 1.0);
    }
}

// Focused, a block caret shows the character of its cell in the caret's text colour.
TEST_F(ViewDrawing, TheCharacterUnderABlockCaretIsDrawnInTheCaretTextColour)
{
    view.setCaretViewTracksFocus(false);
    view.getTerminal().setCursorStyle(CursorStyle::steadyBlock);
    view.show();
    for (const std::optional<QColor>& textColour : {std::optional<QColor>(Qt::green), std::optional<QColor>()}) {
        view.setCaretTextColor(textColour);
        const QColor expected = textColour.value_or(Qt::black);
        const QImage image = paint("\rM\b");
        SCOPED_TRACE(expected.name().toStdString());
        EXPECT_GT(inkInCell(image, 0, 0, QColor(Qt::red)), 0) << "the block";
        EXPECT_GT(ink(image, cellRect(image, 0, 0),
                      [&](const QColor& c) {
                          return std::abs(c.red() - expected.red()) < 40 && std::abs(c.green() - expected.green()) < 40
                              && c.blue() < 40;
                      }),
            4)
            << "the M";
    }
}

// Until the owner or the program picks one, the caret takes the foreground in force.
TEST_F(ViewDrawing, ADefaultCaretIsTheForeground)
{
    TerminalView fresh(QRect(0, 0, 200, 100), testMonoFont(12));
    fresh.setNativeForegroundColor(QColor(0x11, 0x22, 0x33));
    fresh.setNativeBackgroundColor(QColor(0xee, 0xdd, 0xcc));
    EXPECT_EQ(fresh.effectiveCaretColor(), QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(fresh.effectiveCaretTextColor(), QColor(0xee, 0xdd, 0xcc));
    fresh.setCursorColor(Color(0xffff, 0, 0), std::nullopt);
    EXPECT_EQ(fresh.effectiveCaretColor(), QColor(Qt::red));
    fresh.setCursorColor(std::nullopt, Color(0, 0xffff, 0));
    EXPECT_EQ(fresh.effectiveCaretColor(), QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(fresh.effectiveCaretTextColor(), QColor(Qt::green));
}

// The program's caret colour is kept by the terminal for its reports; the owner's caret colour
// stays through a program's set and reset.
TEST_F(ViewDrawing, ProgramCaretColourLeavesTheOwnersCaret)
{
    TerminalView fresh(QRect(0, 0, 200, 100), testMonoFont(12));
    fresh.setNativeForegroundColor(QColor(0x11, 0x22, 0x33));
    fresh.setCaretColor(QColor(0xff, 0xaa, 0x00));
    fresh.getTerminal().feed("\x1b]12;#0000ff\x1b\\");
    ASSERT_TRUE(fresh.getTerminal().cursorColor());
    EXPECT_EQ(ColorConversion::make(*fresh.getTerminal().cursorColor()), QColor(Qt::blue));
    EXPECT_EQ(fresh.effectiveCaretColor(), QColor(0xff, 0xaa, 0x00));
    fresh.getTerminal().feed("\x1b]112\x1b\\");
    EXPECT_FALSE(fresh.getTerminal().cursorColor());
    EXPECT_EQ(fresh.effectiveCaretColor(), QColor(0xff, 0xaa, 0x00));
}

TEST_F(ViewDrawing, SelectionTakesTheSelectionColours)
{
    view.setSelectedTextBackgroundColor(Qt::blue);
    view.setSelectedTextForegroundColor(Qt::yellow);
    view.feed(std::string_view("hello world\r\n"));
    view.selection().setSelection(Position(1, 0), Position(4, 0));
    view.selection().setActive(true);
    const QImage image = paint();
    EXPECT_EQ(at(image, 0, 0, 0.05, 0.05), QColor(Qt::black));
    EXPECT_EQ(at(image, 1, 0, 0.05, 0.05), QColor(Qt::blue));
    EXPECT_EQ(at(image, 3, 0, 0.05, 0.05), QColor(Qt::blue));
    EXPECT_EQ(at(image, 4, 0, 0.05, 0.05), QColor(Qt::black));
    EXPECT_GT(inkInCell(image, 2, 0, Qt::yellow), 0);
    EXPECT_EQ(inkInCell(image, 6, 0, Qt::yellow), 0);
}

TEST_F(ViewDrawing, HighlightedLinkIsUnderlined)
{
    view.feed(std::string_view("\x1b]8;;https://example.com\x1b\\link\x1b]8;;\x1b\\ text\r\n"));
    const auto underlineInk = [&](const QImage& image, int col) {
        const double scale = image.devicePixelRatio();
        const QRawFont normal = QRawFont::fromFont(view.fontSet().normal);
        const double baselineY = cell.height() - std::ceil(normal.descent() + normal.leading());
        const QRect below = QRectF(col * cell.width() * scale, std::floor(baselineY * scale), cell.width() * scale,
            (cell.height() - baselineY) * scale)
                                .toRect();
        return ink(image, below, [](const QColor& c) { return c.value() > 20; });
    };
    const QImage plain = paint();
    // "i" and "n" have no descender: anything below their baseline is the underline.
    EXPECT_EQ(underlineInk(plain, 1), 0);
    view.setLinkHighlightMode(TerminalView::LinkHighlightMode::always);
    const QImage always = paint();
    EXPECT_GT(underlineInk(always, 1), 0);
    EXPECT_GT(underlineInk(always, 2), 0);
    EXPECT_EQ(underlineInk(always, 6), 0);

    view.setLinkHighlightMode(TerminalView::LinkHighlightMode::hover);
    view.setLinkHighlight(std::vector<LinkMatch::RowRange>{{0, {5, 9}}});
    view.getTerminal().updateFullScreen();
    const QImage hovered = paint();
    EXPECT_EQ(underlineInk(hovered, 1), 0);
    EXPECT_GT(underlineInk(hovered, 6), 0);
}

TEST_F(ViewDrawing, CombiningMarkStaysInsideItsCell)
{
    const QImage image = paint("e\xcc\x81\r\n");
    EXPECT_GT(litInCell(image, 0, 0), 0);
    EXPECT_EQ(litInCell(image, 1, 0), 0);
    // The accent sits above the letter: some ink in the top part of the cell.
    const double scale = image.devicePixelRatio();
    const QRect top = QRectF(0, 0, cell.width() * scale, cell.height() * scale * 0.35).toRect();
    EXPECT_GT(ink(image, top, [](const QColor& c) { return c.value() > 60; }), 0);
}

namespace {

// An installed Latin family without an italic or oblique face, monospaced ones first, so that
// Qt has to slant its upright one.
std::optional<QString> familyWithoutItalic()
{
    std::vector<QString> candidates;
    for (const QString& family : QFontDatabase::families()) {
        const QStringList styles = QFontDatabase::styles(family);
        const bool slanted = std::any_of(styles.begin(), styles.end(), [](const QString& style) {
            return style.contains("Italic", Qt::CaseInsensitive) || style.contains("Oblique", Qt::CaseInsensitive);
        });
        if (!slanted && QFontDatabase::writingSystems(family).contains(QFontDatabase::Latin))
            candidates.push_back(family);
    }
    std::stable_partition(candidates.begin(), candidates.end(), [](const QString& family) {
        return QFontDatabase::isFixedPitch(family) || family.contains("Mono");
    });
    return candidates.empty() ? std::nullopt : std::optional(candidates.front());
}

} // namespace

// Italic text in a font without an italic face is slanted all the same: the ink of an "I" sits
// further right at the top of its cell than at the bottom, and only on the italic row.
TEST_F(ViewDrawing, ItalicIsSlantedInAFontWithoutAnItalicFace)
{
    const std::optional<QString> family = familyWithoutItalic();
    if (!family)
        GTEST_SKIP() << "every installed Latin font has an italic or oblique face";
    QFont font(*family);
    font.setPointSizeF(24);
    view.setTerminalFont(font);
    cell = *view.cellDimension();
    const QImage image = paint("\x1b[?25lIIII\r\n\x1b[3mIIII\x1b[m");
    // The mean column of lit pixels in a band of a row, in device pixels.
    const auto meanInkColumn = [&](int row, double from, double to) {
        const double scale = image.devicePixelRatio();
        const QRect band = QRectF(0, (row + from) * cell.height() * scale, 4 * cell.width() * scale, (to - from) * cell.height() * scale)
                               .toRect();
        double sum = 0;
        int count = 0;
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x)
                if (image.pixelColor(x, y).value() > 128) {
                    sum += x;
                    ++count;
                }
        return count ? sum / count : 0.0;
    };
    const auto lean = [&](int row) { return meanInkColumn(row, 0.2, 0.45) - meanInkColumn(row, 0.55, 0.8); };
    SCOPED_TRACE(family->toStdString());
    EXPECT_LT(std::abs(lean(0)), 0.5) << "upright";
    EXPECT_GT(lean(1), 1.5) << "italic";
}

TEST_F(ViewDrawing, KittyImageIsDrawnAtItsCells)
{
    // 2x2 opaque red pixels stretched over 3 by 2 cells at column 2.
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 4; ++i)
        pixels.insert(pixels.end(), {255, 0, 0, 255});
    const std::string payload = base64Encode(pixels);
    const QImage image = paint("\x1b[2C\x1b_Ga=T,f=32,s=2,v=2,c=3,r=2,i=7;" + payload + "\x1b\\");
    EXPECT_FALSE(isRed(at(image, 1, 0, 0.5, 0.5)));
    EXPECT_TRUE(isRed(at(image, 2, 0, 0.5, 0.5)));
    EXPECT_TRUE(isRed(at(image, 4, 1, 0.5, 0.5)));
    EXPECT_FALSE(isRed(at(image, 5, 0, 0.5, 0.5)));
    EXPECT_FALSE(isRed(at(image, 2, 2, 0.5, 0.5)));
}

// A virtual placement of 2 by 2 cells shown through placeholder cells: each cell draws its own
// quarter of the image fitted over the whole placement. The second cell of each row names only
// its row and continues its left neighbour.
TEST_F(ViewDrawing, KittyPlaceholderCellsShowTheirPieceOfTheImage)
{
    // Red, green / blue, white.
    const std::vector<std::uint8_t> pixels{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    const std::string placeholder = "\xf4\x8e\xbb\xae";
    const std::string zero = "\xcc\x85";
    const std::string one = "\xcc\x8d";
    const QImage image = paint("\x1b_Ga=T,U=1,f=32,s=2,v=2,c=2,r=2,i=42,q=2;" + base64Encode(pixels) + "\x1b\\"
        + "\x1b[38;5;42m" + placeholder + zero + zero + placeholder + zero + "\r\n" + placeholder + one + zero
        + placeholder + one + one + "\x1b[m" + "\r\n\x1b[38;5;43m" + placeholder + zero + zero + "\x1b[m");
    // The image is square and the cells tall: it is centred, the top pixels in the lower half of row 0.
    // Scaling blends neighbouring pixels a little: each channel is only told high or low.
    const auto is = [](const QColor& c, int r, int g, int b) {
        return (c.red() > 150) == (r > 0) && (c.green() > 150) == (g > 0) && (c.blue() > 150) == (b > 0);
    };
    EXPECT_TRUE(is(at(image, 0, 0, 0.5, 0.7), 255, 0, 0));
    EXPECT_TRUE(is(at(image, 1, 0, 0.5, 0.7), 0, 255, 0));
    EXPECT_TRUE(is(at(image, 0, 1, 0.5, 0.3), 0, 0, 255));
    EXPECT_TRUE(is(at(image, 1, 1, 0.5, 0.3), 255, 255, 255));
    EXPECT_TRUE(is(at(image, 0, 0, 0.5, 0.1), 0, 0, 0)) << "the letterbox stays clear";
    EXPECT_EQ(litInCell(image, 2, 0), 0);
    EXPECT_EQ(litInCell(image, 0, 2), 0) << "an image id without a placement draws nothing, not even the character";
}

TEST(KittyAspectFit, CentresTheLargestRectangleOfTheImageProportions)
{
    const struct {
        QSizeF image;
        QRectF rect;
        QRectF fitted;
    } cases[] = {
        {{100, 50}, {0, 0, 40, 40}, {0, 10, 40, 20}},
        {{50, 100}, {10, 0, 40, 40}, {20, 0, 20, 40}},
        {{0, 50}, {0, 0, 40, 40}, {0, 0, 40, 40}},
        {{100, 50}, {0, 0, 0, 40}, {0, 0, 0, 40}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerminalView::kittyAspectFitRect(c.image, c.rect), c.fitted) << c.image.width() << "x" << c.image.height();
}

TEST_F(ViewDrawing, SixelImageIsDrawnAtTheCursor)
{
    // A red band 12 pixels wide and 12 high (two sixel rows), starting on the second row.
    const QImage image = paint("\r\n\x1bPq#1;2;100;0;0#1!12~-#1!12~\x1b\\");
    EXPECT_TRUE(isRed(at(image, 0, 1, 0.3, 0.2)));
    EXPECT_FALSE(isRed(at(image, 0, 0, 0.3, 0.5)));
    EXPECT_FALSE(isRed(at(image, 3, 1, 0.5, 0.5)));
}

// Only a kitty display gives slices kitty fields: any other image's keep their defaults.
TEST_F(ViewDrawing, SixelSlicesKeepTheKittyDefaults)
{
    view.feed("\r\n\x1b[3C\x1bPq#1;2;100;0;0#1!12~-#1!12~\x1b\\");
    Buffer& buffer = view.getTerminal().displayBuffer();
    std::int64_t slices = 0;
    for (std::int64_t row = 0; row < buffer.lines().count(); ++row) {
        const auto* images = buffer.lines()[row].images();
        for (const auto& image : images ? *images : std::vector<TerminalImagePtr>()) {
            const auto& slice = dynamic_cast<const KittyPlacementImage&>(*image);
            ++slices;
            EXPECT_FALSE(slice.kittyIsKitty());
            EXPECT_EQ(slice.kittyImageId(), std::nullopt);
            EXPECT_EQ(std::tuple(slice.kittyCol(), slice.kittyRow(), slice.kittyCols(), slice.kittyRows()), std::tuple(0, 0, 0, 0));
        }
    }
    EXPECT_GT(slices, 0);
}

// A few bytes of sixel that declare megabytes of pixels are kept as those bytes until drawn.
TEST_F(ViewDrawing, SixelImageIsKeptPackedUntilDrawn)
{
    std::string bands;
    for (int band = 0; band < 166; ++band)
        bands += "!1000~-";
    view.feed("\x1bPq#1;2;100;0;0#1" + bands + "\x1b\\");
    const ViewImageSources& sources = view.imageSources();
    EXPECT_EQ(sources.count(), 1u);
    EXPECT_EQ(sources.decodeCount(), 0u);
    EXPECT_LT(sources.bytes(), 4096);

    EXPECT_TRUE(isRed(at(paint(), 0, 0, 0.5, 0.5)));
    EXPECT_EQ(sources.decodeCount(), 1u);
    EXPECT_GE(sources.bytes(), 1000 * 996 * 4);
}

// A 1 x 1 pixel image stretched over thousands of cells: the placement covers no more than the
// screen's width and height, and only rows that are drawn get pixels.
TEST_F(ViewDrawing, HugePlacementsAreBoundedAndSlicedOnlyWhereDrawn)
{
    Terminal& terminal = view.getTerminal();
    Buffer& buffer = terminal.displayBuffer();
    const auto slicesOf = [&](std::uint32_t imageId) {
        std::int64_t count = 0;
        for (std::int64_t row = 0; row < buffer.lines().count(); ++row)
            if (const auto* images = buffer.lines()[row].images())
                for (const auto& image : *images)
                    count += dynamic_cast<const KittyPlacementImage&>(*image).kittyImageId() == imageId;
        return count;
    };
    view.feed("\x1b_Ga=T,f=32,s=1,v=1,c=3000,r=2,i=1,p=1;AAAA/w==\x1b\\");
    EXPECT_EQ(terminal.kittyGraphicsState.placementsByKey.at({1, 1}).cols, terminal.cols);
    EXPECT_EQ(slicesOf(1), 2);
    view.feed("\x1b_Ga=T,f=32,s=1,v=1,c=1,r=5000,i=2,p=1;/////w==\x1b\\");
    EXPECT_EQ(terminal.kittyGraphicsState.placementsByKey.at({2, 1}).rows, terminal.rows);
    EXPECT_EQ(slicesOf(2), terminal.rows);
    EXPECT_EQ(view.imageSlices().builtCount(), 0u) << "nothing was drawn yet";

    const QImage image = paint();
    EXPECT_GT(view.imageSlices().builtCount(), 0u);
    EXPECT_LE(view.imageSlices().builtCount(), std::size_t(terminal.rows));
    EXPECT_GT(at(image, int(terminal.cols) - 1, int(terminal.rows) - 2, 0.5, 0.5).value(), 100) << "the drawn rows show the image";
}

// The rows of a tall image that scroll away unread hold no slice until read; read later, each
// row draws its own part of the picture.
TEST_F(ViewDrawing, TallImageRowsScrolledAwayUnreadDrawTheirOwnPartWhenShown)
{
    Terminal& terminal = view.getTerminal();
    Buffer& buffer = terminal.displayBuffer();
    const int rows = int(terminal.rows);
    // A pixel a row: red over the first half, blue under it.
    std::vector<std::uint8_t> pixels;
    for (int row = 0; row < rows; ++row)
        pixels.insert(pixels.end(), {std::uint8_t(row < rows / 2 ? 255 : 0), 0, std::uint8_t(row < rows / 2 ? 0 : 255), 255});
    // Placed on the bottom row, so that its other rows are new ones, then scrolled away.
    const std::int64_t top = rows - 1;
    view.feed("\x1b[" + std::to_string(rows) + ";1H\x1b_Ga=T,f=32,s=1,v=" + std::to_string(rows) + ",c=2,r=" + std::to_string(rows)
        + ",i=3,p=1;" + base64Encode(pixels) + "\x1b\\" + std::string(std::size_t(rows), '\n'));
    const BufferLinePtr& unread = buffer.lines().getArray()[std::size_t(buffer.lines().debugGetCyclicIndex(top + rows - 2))];
    ASSERT_FALSE(unread);
    ASSERT_EQ(CircularBufferLineList::imagesOf(unread).size(), 1u) << "a marked row answers for its slice";

    const std::string expected = std::string(std::size_t(rows / 2), 'r') + std::string(std::size_t(rows - rows / 2), 'b');
    for (int pass = 0; pass < 2; ++pass) {
        view.scrollTo(top);
        const QImage image = paint();
        std::string seen;
        for (int row = 0; row < rows; ++row) {
            const QColor c = at(image, 0, row, 0.5, 0.5);
            seen += c.red() > 200 && c.blue() < 60 ? 'r' : c.blue() > 200 && c.red() < 60 ? 'b' : '?';
        }
        EXPECT_EQ(seen, expected) << "pass " << pass;
        view.scrollTo(buffer.yBase());
        paint();
    }
}

// Built slices count against a byte limit: the least recently drawn give their pixels up.
TEST(ViewImageSlices, BuiltSlicesStayWithinTheirLimit)
{
    auto slices = std::make_shared<ViewImageSlices>();
    auto sources = std::make_shared<ViewImageSources>();
    sources->setLimits(0, 1 << 20);
    QImage white(1, 1, QImage::Format_RGBA8888_Premultiplied);
    white.fill(Qt::white);
    auto picture = std::make_shared<ViewImagePicture>();
    picture->source = sources->fromBitmap(white);
    picture->target = QRectF(0, 0, 100, 1000);
    picture->rowHeight = 10;
    std::vector<std::shared_ptr<ViewImage>> rows;
    for (int row = 0; row < 100; ++row)
        rows.push_back(std::make_shared<ViewImage>(picture, row, 100, 10, 0, slices));
    constexpr std::int64_t sliceBytes = 100 * 10 * 4;
    for (const auto& row : rows)
        EXPECT_FALSE(slices->pixels(*row, 10 * sliceBytes).isNull());
    EXPECT_EQ(slices->bytes(), 10 * sliceBytes);
    EXPECT_EQ(slices->builtCount(), 10u);
    EXPECT_TRUE(rows.back()->isBuilt());
    EXPECT_FALSE(rows.front()->isBuilt());
    // Drawing a built slice again builds nothing; a slice that goes away gives its bytes back.
    const std::size_t builds = slices->buildCount();
    slices->pixels(*rows.back(), 10 * sliceBytes);
    EXPECT_EQ(slices->buildCount(), builds);
    rows.pop_back();
    EXPECT_EQ(slices->bytes(), 9 * sliceBytes);
}

namespace {

QImage solid(int width, int height, const QColor& colour)
{
    QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
    image.fill(colour);
    return image;
}

std::vector<std::uint8_t> pngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer device(&bytes);
    device.open(QIODevice::WriteOnly);
    image.save(&device, "PNG");
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> rgbaOf(const QImage& image)
{
    const QImage straight = image.convertToFormat(QImage::Format_RGBA8888);
    return {straight.constBits(), straight.constBits() + straight.sizeInBytes()};
}

// An inline image file two cells wide and one high, stretched over them.
std::string inlineFile(const std::vector<std::uint8_t>& file)
{
    return "\x1b]1337;File=inline=1;width=2;height=1;preserveAspectRatio=0:" + base64Encode(file) + "\x07";
}

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
}

} // namespace

std::vector<std::uint8_t> packedSixel(std::string_view payload, std::size_t colors, std::int64_t width, std::int64_t height)
{
    return packSixelBitmap({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}, std::vector<std::uint32_t>(colors),
        width, height);
}

// However often one image is placed, its placements share one decoded copy.
TEST_F(ViewDrawing, PlacementsOfOneImageShareOneDecodedCopy)
{
    const QImage red = solid(32, 32, Qt::red);
    const std::string sixelRow = "#1;2;100;0;0#1!12~";
    const struct {
        const char* name;
        std::string first;
        std::string again;
        std::int64_t bytes;
    } cases[] = {
        {"an inline image file", inlineFile(pngOf(red)), inlineFile(pngOf(red)), std::int64_t(pngOf(red).size()) + 32 * 32 * 4},
        {"a kitty image placed again", "\x1b_Ga=T,f=32,s=32,v=32,c=2,r=1,i=5,q=2;" + base64Encode(rgbaOf(red)) + "\x1b\\",
            "\x1b_Ga=p,i=5,c=2,r=1,q=2\x1b\\", 32 * 32 * 4},
        {"a sixel image, kept packed", "\x1bPq" + sixelRow + "\x1b\\", "\x1bPq" + sixelRow + "\x1b\\",
            std::int64_t(packedSixel(sixelRow, 2, 12, 6).size()) + 12 * 6 * 4},
    };
    for (const auto& c : cases) {
        TerminalView fresh(QRect(0, 0, 400, 200), testMonoFont(12));
        fresh.feed(c.first);
        for (int i = 0; i < 199; ++i)
            fresh.feed(c.again);
        fresh.updateDisplay();
        (void)fresh.grab();
        EXPECT_TRUE(settleImageDecodes(fresh)) << c.name;
        EXPECT_EQ(fresh.imageSources().count(), 1u) << c.name;
        EXPECT_EQ(fresh.imageSources().bytes(), c.bytes) << c.name;
        EXPECT_LE(fresh.imageSources().decodeCount(), 1u) << c.name;
    }
}

// A crop of a stored image draws exactly what its part sent alone draws, from the store's own
// pixels: a part shown again is found again, another part is a source of its own.
TEST_F(ViewDrawing, ACroppedKittyImageDrawsItsPartAsThatPartSentAlone)
{
    QImage whole(4, 4, QImage::Format_RGBA8888_Premultiplied);
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::white};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            whole.setPixelColor(x, y, colours[(y / 2) * 2 + x / 2]);
    const QImage part = whole.copy(2, 0, 2, 2);
    const QImage image = paint("\x1b_Ga=t,f=32,s=4,v=4,i=1,q=2;" + base64Encode(rgbaOf(whole)) + "\x1b\\"
        + "\x1b_Ga=p,i=1,x=2,y=0,w=2,h=2,c=2,r=1,q=2\x1b\\\x1b[3;1H"
        + "\x1b_Ga=T,f=32,s=2,v=2,c=2,r=1,i=2,q=2;" + base64Encode(rgbaOf(part)) + "\x1b\\");
    const QRect cropped = cellRect(image, 0, 0).united(cellRect(image, 1, 0));
    const QRect alone = cellRect(image, 0, 2).united(cellRect(image, 1, 2));
    EXPECT_TRUE(near(image.pixelColor(cropped.center()), Qt::green));
    EXPECT_EQ(image.copy(cropped), image.copy(alone));
    EXPECT_EQ(view.imageSources().count(), 2u);

    view.feed("\x1b_Ga=p,i=1,x=2,y=0,w=2,h=2,c=2,r=1,q=2\x1b\\");
    EXPECT_EQ(view.imageSources().count(), 2u) << "the same part is found again";
    view.feed("\x1b_Ga=p,i=1,x=0,y=2,w=2,h=2,c=2,r=1,q=2\x1b\\");
    EXPECT_EQ(view.imageSources().count(), 3u) << "another part is not";
}

// The four colours in 2 x 2 blocks of a 4 x 4 image.
QImage quadrants()
{
    QImage whole(4, 4, QImage::Format_RGBA8888_Premultiplied);
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::white};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            whole.setPixelColor(x, y, colours[(y / 2) * 2 + x / 2]);
    return whole;
}

// The kitty keys and payload that send `image` as a PNG and as raw pixels kept deflated.
std::vector<std::pair<std::string, std::string>> storedFiles(const QImage& image)
{
    const QByteArray deflated = qCompress(QByteArray(reinterpret_cast<const char*>(rgbaOf(image).data()), qsizetype(image.sizeInBytes()))).mid(4);
    const std::string size = ",s=" + std::to_string(image.width()) + ",v=" + std::to_string(image.height());
    return {{"f=100", base64Encode(pngOf(image))},
        {"f=32,o=z" + size, base64Encode(std::vector<std::uint8_t>(deflated.begin(), deflated.end()))}};
}

// A crop of a stored PNG or packed image keeps the store's file, is decoded where it is drawn,
// on the decoder, and draws what the same part of raw pixels sent alone draws.
TEST_F(ViewDrawing, ACropOfAStoredFileIsDecodedWhereDrawnAndDrawsAsItsPartSentAlone)
{
    const QImage whole = quadrants();
    std::string output = "\x1b_Ga=T,f=32,s=2,v=2,c=2,r=1,i=1,q=2;" + base64Encode(rgbaOf(whole.copy(2, 0, 2, 2))) + "\x1b\\";
    std::uint32_t id = 2;
    for (const auto& [keys, payload] : storedFiles(whole)) {
        output += "\x1b[" + std::to_string(id) + ";1H\x1b_Ga=t,i=" + std::to_string(id) + ",q=2," + keys + ";" + payload + "\x1b\\";
        output += "\x1b_Ga=p,i=" + std::to_string(id) + ",x=2,y=0,w=2,h=2,c=2,r=1,q=2\x1b\\";
        ++id;
    }
    view.feed(output);
    const ViewImageSources& sources = view.imageSources();
    EXPECT_EQ(sources.decodeCount(), 0u) << "nothing is decoded as the output is read";

    const QImage image = paint();
    EXPECT_EQ(sources.decodeCount(), 2u) << "each file is decoded for its first frame";
    const auto rowOf = [&](int row) { return image.copy(cellRect(image, 0, row).united(cellRect(image, 1, row))); };
    EXPECT_TRUE(near(rowOf(0).pixelColor(rowOf(0).rect().center()), Qt::green));
    EXPECT_EQ(rowOf(1), rowOf(0)) << "the PNG";
    EXPECT_EQ(rowOf(2), rowOf(0)) << "the packed pixels";
}

// An image sent again under its id shows its new pixels in every placement of it, drawn or
// through placeholder cells, as raw pixels, a PNG or deflated pixels; the sending itself marks
// the rows to draw again.
TEST_F(ViewDrawing, AKittyImageSentAgainUnderItsIdShowsItsNewPixelsWherePlaced)
{
    const std::string cells = "\x1b[38;5;42m\xf4\x8e\xbb\xae\xcc\x85\xcc\x85\xf4\x8e\xbb\xae\xcc\x85\x1b[m";
    const QImage red = solid(2, 2, Qt::red);
    const QImage blue = solid(2, 2, Qt::blue);
    std::vector<std::pair<std::string, std::string>> formats{{"f=32,s=2,v=2", base64Encode(rgbaOf(red))}};
    std::vector<std::pair<std::string, std::string>> again{{"f=32,s=2,v=2", base64Encode(rgbaOf(blue))}};
    for (const auto& file : storedFiles(red))
        formats.push_back(file);
    for (const auto& file : storedFiles(blue))
        again.push_back(file);
    for (std::size_t format = 0; format < formats.size(); ++format) {
        for (const bool throughCells : {false, true}) {
            SCOPED_TRACE(formats[format].first + (throughCells ? ", placeholder cells" : ", drawn"));
            TerminalView fresh(QRect(0, 0, 400, 200), testMonoFont(12));
            fresh.setNativeBackgroundColor(Qt::black);
            const auto frame = [&] {
                fresh.updateDisplay();
                (void)fresh.grab();
                EXPECT_TRUE(settleImageDecodes(fresh));
                fresh.updateDisplay();
                return fresh.grab().toImage();
            };
            fresh.feed("\x1b_Ga=T,c=2,r=1,i=42,q=2," + std::string(throughCells ? "U=1," : "") + formats[format].first + ";"
                + formats[format].second + "\x1b\\" + (throughCells ? cells : "") + "\x1b[5;1H");
            ASSERT_TRUE(near(at(frame(), 0, 0, 0.5, 0.5), Qt::red));
            ASSERT_FALSE(fresh.getTerminal().getUpdateRange());

            fresh.feed("\x1b_Ga=t,i=42,q=2," + again[format].first + ";" + again[format].second + "\x1b\\");
            const auto damaged = fresh.getTerminal().getUpdateRange();
            ASSERT_TRUE(damaged) << "the placement's rows are drawn again";
            EXPECT_LE(damaged->first, 0);
            EXPECT_TRUE(near(at(frame(), 0, 0, 0.5, 0.5), Qt::blue));
        }
    }
}

// A placement of a part of an image shows that part of the image sent again, or all of a new
// image too small to have that part.
TEST_F(ViewDrawing, ACroppedPlacementShowsItsPartOfTheImageSentAgain)
{
    const auto sent = [](const QImage& image) {
        return "\x1b_Ga=t,f=32,s=" + std::to_string(image.width()) + ",v=" + std::to_string(image.height()) + ",i=1,q=2;"
            + base64Encode(rgbaOf(image)) + "\x1b\\";
    };
    const QImage image = paint(sent(quadrants()) + "\x1b_Ga=p,i=1,x=2,y=0,w=2,h=2,c=2,r=1,q=2\x1b\\");
    const QRect placement = cellRect(image, 0, 0).united(cellRect(image, 1, 0));
    ASSERT_TRUE(near(image.pixelColor(placement.center()), Qt::green));
    EXPECT_TRUE(near(paint(sent(quadrants().mirrored(false, true))).pixelColor(placement.center()), Qt::white));
    EXPECT_TRUE(near(paint(sent(solid(1, 1, Qt::yellow))).pixelColor(placement.center()), Qt::yellow));
}

// Placeholder cells of a stored PNG or packed image draw it as they draw the same raw pixels.
// Each file is decoded once, on the decoder, never in a paint, and the frame after shows it.
TEST_F(ViewDrawing, PlaceholderCellsOfAStoredFileDrawItDecodedAsideOnce)
{
    const QImage whole = quadrants();
    const std::string placeholder = "\xf4\x8e\xbb\xae";
    const std::string zero = "\xcc\x85";
    const std::string one = "\xcc\x8d";
    const auto cellsOf = [&](std::uint32_t id) {
        const std::string colour = "\x1b[38;5;" + std::to_string(id) + "m";
        return colour + placeholder + zero + zero + placeholder + zero + "\r\n" + colour + placeholder + one + zero + placeholder + one
            + one + "\x1b[m\r\n";
    };
    std::string output = "\x1b_Ga=T,U=1,f=32,s=4,v=4,c=2,r=2,i=1,q=2;" + base64Encode(rgbaOf(whole)) + "\x1b\\" + cellsOf(1);
    std::uint32_t id = 2;
    for (const auto& [keys, payload] : storedFiles(whole)) {
        output += "\x1b_Ga=T,U=1,c=2,r=2,q=2,i=" + std::to_string(id) + "," + keys + ";" + payload + "\x1b\\" + cellsOf(id);
        ++id;
    }
    view.feed(output);
    view.updateDisplay();
    (void)view.grab();
    const ViewImageSources& sources = view.imageSources();
    EXPECT_EQ(sources.decodeCount(), 0u) << "a paint decodes nothing";
    EXPECT_EQ(sources.pendingDecodeCount(), 2u) << "it asks the decoder for each file";

    const QImage image = paint();
    const auto rowsOf = [&](int row) { return image.copy(cellRect(image, 0, row).united(cellRect(image, 1, row + 1))); };
    EXPECT_TRUE(near(at(image, 1, 0, 0.5, 0.7), Qt::green));
    EXPECT_EQ(rowsOf(2), rowsOf(0)) << "the PNG";
    EXPECT_EQ(rowsOf(4), rowsOf(0)) << "the packed pixels";
    (void)paint();
    (void)paint();
    EXPECT_EQ(sources.decodeCount(), 2u) << "made once for each image, not at every paint";
}

// A file shared with the store is found again by its address and the part shown, and is taken
// only for a part inside the size its header gives.
TEST(ViewImageSources, SharedFilesAreFoundByAddressAndPartAndTakenOnTheirHeader)
{
    auto sources = std::make_shared<ViewImageSources>();
    const auto file = std::make_shared<const std::vector<std::uint8_t>>(pngOf(solid(8, 4, Qt::red)));
    const auto whole = sources->fromSharedFile(file, 8, 4, {0, 0, 8, 4});
    ASSERT_TRUE(whole);
    EXPECT_EQ(sources->fromSharedFile(file, 8, 4, {0, 0, 8, 4}), whole);
    const auto part = sources->fromSharedFile(file, 8, 4, {2, 1, 3, 2});
    ASSERT_TRUE(part);
    EXPECT_NE(part, whole);
    EXPECT_EQ(part->size(), QSize(3, 2));
    EXPECT_EQ(part->pixels().size(), QSize(3, 2));
    EXPECT_EQ(part->pixels().pixelColor(2, 1), QColor(Qt::red));
    const auto copy = std::make_shared<const std::vector<std::uint8_t>>(*file);
    EXPECT_NE(sources->fromSharedFile(copy, 8, 4, {0, 0, 8, 4}), whole) << "other bytes are another image";

    const struct {
        const char* name;
        std::int64_t width, height;
        PixelRect part;
    } refused[] = {
        {"a part past the right edge", 8, 4, {6, 0, 3, 4}},
        {"a part above the top", 8, 4, {0, -1, 8, 2}},
        {"an empty part", 8, 4, {0, 0, 0, 4}},
        {"a size the header does not give", 9, 4, {0, 0, 9, 4}},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(sources->fromSharedFile(file, c.width, c.height, c.part)) << c.name;
    const auto notAnImage = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a'});
    EXPECT_FALSE(sources->fromSharedFile(notAnImage, 1, 1, {0, 0, 1, 1}));
}

// Distinct images stay within the image cache limit, counted in bytes: their decoded pixels
// are given up oldest first and decoded again where they are drawn.
TEST_F(ViewDrawing, ManyInlineImagesStayWithinTheImageCacheLimitAndStillShow)
{
    constexpr std::int64_t limit = 100 * 1024;
    constexpr std::int64_t decodedBytes = 64 * 64 * 4;
    constexpr int count = 40;
    Terminal& terminal = view.getTerminal();
    terminal.options.kittyImageCacheLimitBytes = limit;
    const auto colourOf = [](int i) { return QColor(50 + i * 5, 250 - i * 5, (i * 37) % 256); };
    std::int64_t fileBytes = 0;
    for (int i = 0; i < count; ++i) {
        const auto file = pngOf(solid(64, 64, colourOf(i)));
        fileBytes += std::int64_t(file.size());
        view.feed(inlineFile(file));
    }
    const ViewImageSources& sources = view.imageSources();
    EXPECT_EQ(sources.count(), std::size_t(count));
    EXPECT_EQ(sources.decodeCount(), 0u) << "an image is decoded when it is drawn";
    EXPECT_EQ(sources.bytes(), fileBytes) << "every file is kept, so nothing is lost";

    const QImage image = paint();
    const int shown = int(terminal.rows) - 1;
    ASSERT_LT(shown, count);
    for (int row = 0; row < shown; ++row) {
        const QColor expected = colourOf(count - shown + row);
        EXPECT_TRUE(near(at(image, 1, row, 0.5, 0.5), expected)) << "row " << row;
    }
    EXPECT_LE(sources.decodeCount(), std::size_t(shown)) << "only the images drawn are decoded, once each";
    EXPECT_LE(sources.decodedBytes(), limit);
    EXPECT_LE(sources.bytes(), limit);
    EXPECT_GE(sources.bytes(), fileBytes + decodedBytes) << "every file is kept, so nothing is lost";
}

// Only the formats inline image files come in are decoded; anything else inserts nothing.
TEST_F(ViewDrawing, InlineImageFilesOfOtherFormatsInsertNothing)
{
    const QImage red = solid(8, 8, Qt::red);
    const auto encoded = [&](const char* format) {
        QByteArray bytes;
        QBuffer device(&bytes);
        device.open(QIODevice::WriteOnly);
        red.save(&device, format);
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    };
    auto cutInItsHeader = pngOf(red);
    cutInItsHeader.resize(20);
    const struct {
        const char* name;
        std::vector<std::uint8_t> file;
    } cases[] = {{"bmp", encoded("BMP")}, {"xpm", encoded("XPM")}, {"ppm", encoded("PPM")}, {"a png cut inside its header", cutInItsHeader}};
    Buffer& buffer = view.getTerminal().displayBuffer();
    for (const auto& c : cases) {
        ASSERT_FALSE(c.file.empty()) << c.name;
        view.feed(inlineFile(c.file));
        EXPECT_EQ(view.imageSources().count(), 0u) << c.name;
        EXPECT_EQ(buffer.y(), 0) << c.name;
    }
    view.feed(inlineFile(pngOf(red)));
    EXPECT_EQ(view.imageSources().count(), 1u);
    EXPECT_TRUE(isRed(at(paint(), 0, 0, 0.5, 0.5)));

    // A file taken on its header whose pixels then do not decode is drawn as nothing.
    auto cutInItsPixels = pngOf(solid(64, 64, Qt::green));
    cutInItsPixels.resize(cutInItsPixels.size() - 20);
    view.feed(inlineFile(cutInItsPixels));
    const QImage drawn = paint();
    EXPECT_EQ(litInCell(drawn, 0, 1), 0);
    EXPECT_EQ(view.imageSources().bytes(), std::int64_t(pngOf(red).size()) + 8 * 8 * 4) << "nothing is held for it";
}

// Decoded pixels that can be decoded again go first; only past the hard limit are images lost,
// the least recently used first, and the one asked for always stays.
TEST(ViewImageSources, GiveUpDecodedPixelsFirstAndLoseImagesOnlyPastTheHardLimit)
{
    auto sources = std::make_shared<ViewImageSources>();
    constexpr std::int64_t decoded = 16 * 16 * 4;
    sources->setLimits(2 * decoded, 1 << 20);
    std::vector<std::shared_ptr<ViewImageSource>> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(sources->fromFile(pngOf(solid(16, 16, QColor(i * 40, 0, 0)))));
        EXPECT_FALSE(held.back()->pixels().isNull());
    }
    EXPECT_EQ(sources->decodedBytes(), 2 * decoded);
    EXPECT_FALSE(held[0]->isDecoded());
    EXPECT_TRUE(held[4]->isDecoded());
    EXPECT_EQ(held[0]->pixels().pixelColor(0, 0), QColor(0, 0, 0)) << "decoded again";
    EXPECT_FALSE(held[3]->isDecoded()) << "the least recently used gave way";

    const std::int64_t files = sources->bytes() - sources->decodedBytes();
    sources->setLimits(0, files + decoded - 1);
    const auto bitmap = sources->fromBitmap(solid(16, 16, Qt::green));
    ASSERT_TRUE(bitmap);
    EXPECT_FALSE(bitmap->isLost()) << "the image asked for stays";
    EXPECT_LE(sources->bytes(), files + decoded - 1);
    EXPECT_TRUE(held[1]->isLost()) << "the least recently used is lost";
    EXPECT_TRUE(held[1]->pixels().isNull());
    EXPECT_FALSE(held[0]->isLost()) << "it was drawn since";

    held.clear();
    EXPECT_EQ(sources->count(), 1u);
    EXPECT_EQ(sources->bytes(), decoded) << "images that go give their bytes back";
    EXPECT_FALSE(sources->fromFile(std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a'})) << "undecodable";
}

// Line feeds with a held image move its placement with the ring, without walking the scrollback.
TEST_F(ViewDrawing, PlacementRecordFollowsItsStripesThroughAFullScrollback)
{
    const auto lines = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "line\r\n";
        return text;
    };
    // The ring (500 rows of scrollback and the screen) is full before the image comes.
    view.feed(lines(600));
    std::vector<std::uint8_t> pixels(4 * 4, 255);
    view.feed("\x1b_Ga=T,f=32,s=2,v=2,c=2,r=2,i=9,p=1;" + base64Encode(pixels) + "\x1b\\");
    view.feed(lines(300));
    Terminal& terminal = view.getTerminal();
    const auto& records = terminal.kittyGraphicsState.placementsByKey;
    const auto record = records.find(KittyPlacementKey{9, 1});
    ASSERT_NE(record, records.end());
    Buffer& buffer = terminal.displayBuffer();
    std::int64_t stripeRow = -1;
    for (std::int64_t row = 0; row < buffer.lines().count() && stripeRow < 0; ++row) {
        if (const auto* images = buffer.lines()[row].images(); images && !images->empty())
            stripeRow = row;
    }
    ASSERT_GE(stripeRow, 0);
    EXPECT_EQ(record->second.row, stripeRow);
    EXPECT_LT(stripeRow, buffer.lines().count() - 300);
}

// Blinking text blinks only while someone can see it move, and each phase redraws its rows alone.
TEST_F(ViewDrawing, TextBlinksOnlyWhileSeenAndRedrawsOnlyItsRows)
{
    view.show();
    view.setTextBlinkApplicationActive(true);
    paint("plain\r\n\r\n\x1b[5mblink\x1b[0m\r\nplain");
    ASSERT_TRUE(view.textBlinkTimerRunning());
    EXPECT_EQ(view.visibleBlinkRows(), std::vector<std::int64_t>{2});
    view.getTerminal().clearUpdateRange();
    view.textBlinkTick();
    EXPECT_FALSE(view.textBlinkVisible);
    EXPECT_EQ(view.getTerminal().getUpdateRange(), std::make_optional(std::pair<std::int64_t, std::int64_t>(2, 2)));

    view.setTextBlinkApplicationActive(false);
    EXPECT_FALSE(view.textBlinkTimerRunning()) << "an inactive application";
    EXPECT_TRUE(view.textBlinkVisible) << "stopping shows the text";
    view.setTextBlinkApplicationActive(true);
    EXPECT_TRUE(view.textBlinkTimerRunning());
    view.setTextBlinkMotionReduced(true);
    EXPECT_FALSE(view.textBlinkTimerRunning()) << "reduced motion";
    view.setTextBlinkMotionReduced(false);
    EXPECT_TRUE(view.textBlinkTimerRunning());
    paint("\x1b[3;1H\x1b[2K");
    EXPECT_FALSE(view.textBlinkTimerRunning()) << "no blinking cell left";
}
