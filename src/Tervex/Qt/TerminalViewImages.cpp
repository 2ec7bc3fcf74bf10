/*
 * Places images into the terminal's buffer and draws them back. Raw bitmaps and encoded data both
 * end in insertImage, which works out a display size, cuts the picture into strips one cell high
 * and attaches each strip to the line under the cursor, feeding a line after each. The strips
 * therefore belong to buffer lines, and drawImages later paints those of one row in two passes,
 * below and above the text.
 */
#include <Tervex/Qt/TerminalView.h>

#include <Tervex/Qt/ViewImage.h>
#include <Tervex/Screen/Buffer.h>
#include <Tervex/Terminal/OscPayloads.h>

#include <QPainter>

#include <cmath>

namespace tervex {

namespace {

// The image drawn whole into `size`, aspect kept and centred; the margins stay clear.
QImage scaledToFit(const QImage& image, QSizeF size)
{
    QImage result(QSize(int(size.width()), int(size.height())), QImage::Format_RGBA8888_Premultiplied);
    result.fill(Qt::transparent);
    const double w = image.width();
    const double h = image.height();
    QRectF target;
    // The relatively narrower side gets the margins. A 200 by 100 image in a 100 by 100 box takes
    // the second branch: 100 wide, 50 high, starting at y 25.
    if (w / h < size.width() / size.height())
        target = QRectF((size.width() - size.height() * w / h) / 2, 0, size.height() * w / h, size.height());
    else
        target = QRectF(0, (size.height() - size.width() * h / w) / 2, size.width(), size.width() * h / w);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
    return result;
}

// Results are in view units. Only the automatic case divides by the scale: 600 source pixels at
// scale 2 give 300, while 50 percent of a frame of 800 gives 400.
double displayExtent(const ImageSizeRequest& request, double source, double cell, double frame, double scale)
{
    switch (request.kind) {
    case ImageSizeRequest::Case::cells:
        return double(request.value) * cell;
    case ImageSizeRequest::Case::pixels:
        return double(request.value);
    case ImageSizeRequest::Case::percent:
        return double(request.value) * 0.01 * frame;
    case ImageSizeRequest::Case::automatic:
        return source / scale;
    }
    return source / scale;
}

} // namespace

void TerminalView::createImageFromBitmap(Terminal& source, std::vector<std::uint8_t>& bytes, std::int64_t width, std::int64_t height)
{
    // Limiting each side to 32768 keeps the int conversions and the row stride below in range; a
    // buffer too short for four bytes a pixel would be read past its end.
    if (width <= 0 || height <= 0 || width > 1 << 15 || height > 1 << 15
        || bytes.size() < std::size_t(width) * std::size_t(height) * 4)
        return;
    // This QImage only borrows the caller's bytes; the copy after it owns its pixels and can
    // outlive them.
    QImage image(bytes.data(), int(width), int(height), int(width) * 4, QImage::Format_RGBA8888_Premultiplied);
    image = image.copy();
    if (image.isNull())
        return;
    if (const auto& context = source.kittyPlacementContext) {
        insertImage(std::move(image), context->widthRequest, context->heightRequest, context->preserveAspectRatio);
        return;
    }
    // A bitmap with more pixels across than the view is wide is fitted to the view's width, and
    // the automatic height follows by aspect.
    const ImageSizeRequest widthRequest
        = this->width() < width ? ImageSizeRequest::percent(100) : ImageSizeRequest::automatic();
    insertImage(std::move(image), widthRequest, ImageSizeRequest::automatic(), true);
}

void TerminalView::createImage(Terminal&, const std::vector<std::uint8_t>& data, const ImageSizeRequest& width,
    const ImageSizeRequest& height, bool preserveAspectRatio)
{
    QImage image;
    if (!image.loadFromData(data.data(), int(data.size())))
        return;
    insertImage(image.convertToFormat(QImage::Format_RGBA8888_Premultiplied), width, height, preserveAspectRatio);
}

void TerminalView::insertImage(QImage image, const ImageSizeRequest& widthRequest, const ImageSizeRequest& heightRequest,
    bool preserveAspectRatio)
{
    if (!cellDimension_ || image.isNull())
        return;
    Terminal& terminal = getTerminal();
    const double scale = getImageScale();
    const auto& context = terminal.kittyPlacementContext;
    const double cellW = cellDimension_->width();
    const double cellH = cellDimension_->height();
    const double imageW = image.width();
    const double imageH = image.height();
    double w = displayExtent(widthRequest, imageW, cellW, width(), scale);
    double h = displayExtent(heightRequest, imageH, cellH, height(), scale);
    const bool autoW = widthRequest.kind == ImageSizeRequest::Case::automatic;
    const bool autoH = heightRequest.kind == ImageSizeRequest::Case::automatic;
    // With one automatic side, the other decides: a 640 by 480 image asked to be 800 wide becomes
    // 600 high. With two fixed sides the box stays as asked and the image is redrawn with clear
    // margins to fill it.
    if (preserveAspectRatio) {
        if (autoH && !autoW)
            h = w * imageH / imageW;
        else if (autoW && !autoH)
            w = h * imageW / imageH;
        else if (!autoW && !autoH && w >= 1 && h >= 1)
            image = scaledToFit(image, QSizeF(w, h));
    }
    // A size that is not finite, negative or absurd inserts nothing.
    if (!std::isfinite(w) || !std::isfinite(h) || w < 0 || h < 0 || w > 1 << 15 || h > 1 << 15)
        return;
    const auto rows = std::int64_t(std::ceil(h / cellH));
    const auto cols = std::int64_t(std::ceil(w / cellW));
    Buffer& buffer = *terminal.buffer;
    // Captured before the loop, whose line feeds move the cursor and can change yBase.
    const std::int64_t startCol = buffer.x();
    const std::int64_t startRow = buffer.y() + buffer.yBase();
    if (context && context->imageId && context->placementId) {
        terminal.registerKittyPlacement(*context->imageId, *context->placementId, context->parentImageId,
            context->parentPlacementId, context->parentOffsetH, context->parentOffsetV, context->pixelOffsetX,
            context->pixelOffsetY, startCol, startRow, cols, rows, context->zIndex, false);
    }

    // Source pixels per view unit, read from the image as it is now, since fitting may have
    // replaced it. A height of 600 shown at 300 gives 2, so with cells of 20 strip 1 reads 40
    // source rows from 40.
    const double ratio = h > 0 ? double(image.height()) / h : 1;
    bool scrolled = false;
    const int sliceW = int(w);
    const int sliceH = int(cellH);
    for (std::int64_t index = 0; index < rows; ++index) {
        if (sliceW <= 0 || sliceH <= 0)
            break;
        QImage slice(sliceW, sliceH, QImage::Format_RGBA8888_Premultiplied);
        if (slice.isNull())
            continue;
        // The last strip may be covered in part: a height of 50 with cells of 20 needs three, and
        // the lower half of the third stays clear.
        slice.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the strip is moved into its record.
            QPainter painter(&slice);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            const double srcY = double(index) * cellH * ratio;
            painter.drawImage(QRectF(0, 0, w, cellH), image, QRectF(0, srcY, image.width(), cellH * ratio));
        }
        auto record = std::make_shared<ViewImage>(std::move(slice), sliceW, sliceH, buffer.x());
        if (context) {
            record->kittyIsKitty = true;
            record->kittyImageId = context->imageId;
            record->kittyImageNumber = context->imageNumber;
            record->kittyPlacementId = context->placementId;
            record->kittyZIndex = context->zIndex;
            record->kittyCol = startCol;
            record->kittyRow = startRow;
            record->kittyCols = cols;
            record->kittyRows = rows;
            record->kittyPixelOffsetX = context->pixelOffsetX;
            record->kittyPixelOffsetY = context->pixelOffsetY;
        }
        buffer.attachImage(record, buffer.y() + buffer.yBase());
        terminal.updateRange(buffer.y(), false);
        // The column is put back after the line feed so the next strip starts level with this one.
        // The other two values show whether the feed shifted the buffer, which calls for a
        // full-screen update.
        const std::int64_t x = buffer.x();
        const std::int64_t yBase = buffer.yBase();
        const std::int64_t linesTop = buffer.linesTop;
        terminal.cmdLineFeed();
        if (buffer.yBase() != yBase || buffer.linesTop != linesTop)
            scrolled = true;
        buffer.setX(x);
    }
    if (scrolled)
        terminal.updateFullScreen();
    // The row is turned back to a screen row with the present yBase: a start at 120 with 6 rows
    // and a yBase grown to 103 gives 23. restrictCursor then deals with a column or row past the
    // edge.
    if (context && context->cursorPolicy == 0 && !context->isRelative) {
        buffer.setX(startCol + std::max<std::int64_t>(1, cols));
        buffer.setY(startRow + std::max<std::int64_t>(1, rows) - buffer.yBase());
        terminal.restrictCursor(true);
    }
}

// Slices under the text for a negative z-index, over it otherwise.
void TerminalView::drawImages(const ViewLineInfo& info, QPainter& painter, double rowTop, bool belowText)
{
    if (!info.images)
        return;
    const double W = cellDimension_->width();
    for (const auto& image : *info.images) {
        const auto* slice = dynamic_cast<const ViewImage*>(image.get());
        // A strip is drawn in one pass only: z-index -1 when belowText is true, 0 when it is
        // false.
        if (!slice || (slice->kittyZIndex < 0) != belowText)
            continue;
        const double x = double(slice->col()) * W + (slice->kittyIsKitty ? double(slice->kittyPixelOffsetX) : 0);
        painter.drawImage(QRectF(x, rowTop, double(slice->pixelWidth()), double(slice->pixelHeight())), slice->image);
    }
}

} // namespace tervex
