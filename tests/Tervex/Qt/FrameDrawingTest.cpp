/*
 * Renders a small terminal into an image and checks single pixels of it. A test feeds escape
 * sequences through paint(), which returns the grabbed view, and then looks at one point of a cell
 * or counts the pixels of one colour in it. Cell sizes are logical while images are in device
 * pixels, so each lookup multiplies by the image's device pixel ratio. Colours are compared
 * exactly, which is why the fixture fixes those of text, background and caret.
 */
#include "ViewTestSupport.h"

#include <Tervex/Qt/TerminalView.h>
#include <Tervex/Render/ColorConversion.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

using namespace tervex;

namespace {

// A view of 20 by 4 cells on black with white text, painted offscreen.
class FrameDrawing : public ::testing::Test {
protected:
    FrameDrawing()
        : view(QRect(0, 0, 400, 200), testMonoFont(12))
    {
        view.setNativeForegroundColor(Qt::white);
        view.setNativeBackgroundColor(Qt::black);
        // A caret of its own colour, so that it never passes for the text's ink.
        view.setCaretColor(Qt::red);
        cell = *view.cellDimension();
    }

    // Output adds up: a second call within a test would draw on top of what the first one fed.
    QImage paint(std::string_view bytes)
    {
        view.getTerminal().feed(bytes);
        return view.grab().toImage();
    }

    // The pixel at a fraction of cell (col, row).
    QColor at(const QImage& image, int col, int row, double fx, double fy) const
    {
        const double scale = image.devicePixelRatio();
        // With cells 8 wide and a ratio of 2, column 1 at fraction 0.5 is pixel int(1.5 * 8 * 2) =
        // 24.
        return image.pixelColor(int((col + fx) * cell.width() * scale), int((row + fy) * cell.height() * scale));
    }

    // Counts exact matches, so the blended pixels at the edge of a smoothed glyph are left out.
    int inkInCell(const QImage& image, int col, int row, const QColor& colour) const
    {
        const double scale = image.devicePixelRatio();
        int count = 0;
        // The end of one cell is computed just as the start of the next, so neighbouring cells
        // share no pixel.
        for (int y = int(row * cell.height() * scale); y < int((row + 1) * cell.height() * scale); ++y)
            for (int x = int(col * cell.width() * scale); x < int((col + 1) * cell.width() * scale); ++x)
                count += image.pixelColor(x, y) == colour;
        return count;
    }

    TerminalView view;
    QSizeF cell;
};

QColor palette(TerminalView& view, int index)
{
    // QColor's comparison also looks at the colour model, so the colour is brought to RGB, as
    // pixelColor() returns it.
    return ColorConversion::make(view.getTerminal().ansiColors[std::size_t(index)]).toRgb();
}

} // namespace

TEST_F(FrameDrawing, TextAndBackgroundTakeTheirColours)
{
    const QImage image = paint("\x1b[31;42mX\x1b[0m");
    const QColor green = palette(view, 2);
    // The corner of the cell is clear of the glyph and shows the plain background.
    EXPECT_EQ(at(image, 0, 0, 0.05, 0.05), green);
    EXPECT_GT(inkInCell(image, 0, 0, palette(view, 1)), 0);
    EXPECT_EQ(at(image, 1, 0, 0.5, 0.5), QColor(Qt::black));
    EXPECT_EQ(inkInCell(image, 2, 0, Qt::white), 0);
}

TEST_F(FrameDrawing, InverseSwapsTheDefaults)
{
    const QImage image = paint("\x1b[7m \x1b[0m");
    EXPECT_EQ(at(image, 0, 0, 0.5, 0.5), QColor(Qt::white));
    EXPECT_EQ(at(image, 1, 0, 0.5, 0.5), QColor(Qt::black));
}

TEST_F(FrameDrawing, UnderlineSitsBelowTheBaselineInsideItsCell)
{
    // A space has no ink of its own, so white pixels in the first cell can only be the underline.
    const QImage image = paint("\x1b[4m \x1b[0m\r\n ");
    const double scale = image.devicePixelRatio();
    const QRawFont normal = QRawFont::fromFont(view.fontSet().normal);
    // The baseline is measured up from the cell's bottom: with a height of 16 and descent plus
    // leading of 3.4 it lies at 16 - 4 = 12.
    const double baselineY = cell.height() - std::ceil(normal.descent() + normal.leading());
    int firstInk = -1;
    for (int y = 0; y < int(cell.height() * scale); ++y) {
        if (image.pixelColor(int(cell.width() * scale / 2), y) == QColor(Qt::white)) {
            firstInk = y;
            break;
        }
    }
    ASSERT_GE(firstInk, 0);
    EXPECT_GE(firstInk / scale, baselineY);
    EXPECT_LT(firstInk / scale, cell.height());
    EXPECT_EQ(inkInCell(image, 0, 1, Qt::white), 0);
}

TEST_F(FrameDrawing, BoxDrawingCellIsALineAcrossItsMiddle)
{
    const QImage image = paint("\xe2\x94\x80");
    EXPECT_EQ(at(image, 0, 0, 0.5, 0.1), QColor(Qt::black));
    EXPECT_EQ(at(image, 0, 0, 0.5, 0.9), QColor(Qt::black));
    // The line runs from edge to edge of the cell.
    int rowsInked = 0;
    const double scale = image.devicePixelRatio();
    for (int y = 0; y < int(cell.height() * scale); ++y) {
        // A row counts only if the cell's first and last pixels are both white, which lets lines
        // in adjacent cells join without a gap.
        if (image.pixelColor(0, y) == QColor(Qt::white) && image.pixelColor(int(cell.width() * scale) - 1, y) == QColor(Qt::white))
            ++rowsInked;
    }
    EXPECT_GE(rowsInked, 1);
    EXPECT_EQ(inkInCell(image, 1, 0, Qt::white), 0);
}

TEST_F(FrameDrawing, ReverseVideoRepaintsTheDefaultBackground)
{
    const QImage image = paint("\x1b[?5h");
    // Nothing was written to this cell, so it shows the default background.
    EXPECT_EQ(at(image, 3, 2, 0.5, 0.5), QColor(Qt::white));
}
