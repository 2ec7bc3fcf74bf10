/*
 * Puts pictures from the terminal's output into the buffer as one slice per text row, and paints
 * those slices and the kitty placeholder cells with QPainter. The creating methods wrap bytes in
 * an image source and settle the requested size, then insertImage attaches the rows and moves the
 * cursor. A slice's pixels are cut when first asked for and kept in order of use, under a byte
 * budget that applyImageLimits divides between stored images, sources and slices. That method runs
 * before a source is made and before slices are drawn, so both work with current figures. When
 * decoded pixels arrive, the shown slices are cut and one redraw can cover several arrivals.
 */
#include <Tervex/Qt/View/TerminalView.h>

#include <Tervex/Graphics/KittyPayloadDecoding.h>
#include <Tervex/Qt/Images/ViewImage.h>
#include <Tervex/Screen/Buffer.h>
#include <Tervex/Terminal/OscPayloads.h>

#include <QPainter>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace tervex {

namespace {

// Gives one side of the picture in view units. In a view 800 wide, 50 percent is 400; an automatic
// side of 200 source pixels at scale 2 is 100.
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
    // Reached only by a value outside the enumerators, which then counts as automatic.
    return source / scale;
}

// The sign and side checks come before the product, so a negative size is never cast to unsigned.
// At the largest sides, 32768 by 32768, the product is 2^32 bytes, which needs a 64-bit size_t,
// and a row of 131072 bytes fits an int.
bool holdsRgba(const std::vector<std::uint8_t>& bytes, std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 && width <= 1 << 15 && height <= 1 << 15
        && bytes.size() >= std::size_t(width) * std::size_t(height) * 4;
}

// Premultiplied RGBA pixels, 4 bytes each, rows from the top, taken over by the image: a raster
// of tens of megabytes is not copied. A null image for sizes the bytes do not hold.
QImage imageTakingRgba(std::vector<std::uint8_t>& bytes, std::int64_t width, std::int64_t height)
{
    if (!holdsRgba(bytes, width, height))
        return {};
    // The vector moves to the heap because QImage does not own the buffer it is given: the cleanup
    // function deletes it when the last copy of the image goes. The caller's vector is given up
    // here, but is left untouched when the check above fails.
    auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
    return QImage(
        owned->data(), int(width), int(height), int(width) * 4, QImage::Format_RGBA8888_Premultiplied,
        [](void* info) { delete static_cast<std::vector<std::uint8_t>*>(info); }, owned);
}

// As imageTakingRgba, for the part `shown` of the pixels, which the image shares with their
// other owners: it reads them in place, row by row of the whole.
QImage imageSharingRgba(std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::int64_t width, std::int64_t height,
    PixelRect shown)
{
    if (!bytes || !holdsRgba(*bytes, width, height) || shown.x < 0 || shown.y < 0 || shown.width <= 0 || shown.height <= 0
        || shown.x + shown.width > width || shown.y + shown.height > height)
        return {};
    // This extra owner on the heap keeps the bytes alive for as long as any copy of the image uses
    // them, even if the other owners let go first.
    auto* owned = new std::shared_ptr<const std::vector<std::uint8_t>>(std::move(bytes));
    // In an image 10 pixels wide, a part at column 2, row 3 starts at pixel 32, byte 128. The
    // stride below stays that of the whole row, 40 bytes, so each step down lands in the same
    // column.
    const std::uint8_t* first = (*owned)->data() + (shown.y * width + shown.x) * 4;
    return QImage(
        first, int(shown.width), int(shown.height), int(width) * 4, QImage::Format_RGBA8888_Premultiplied,
        [](void* info) { delete static_cast<std::shared_ptr<const std::vector<std::uint8_t>>*>(info); }, owned);
}

} // namespace

void TerminalView::createImageFromBitmap(Terminal& source, std::vector<std::uint8_t>& bytes, std::int64_t width, std::int64_t height)
{
    applyImageLimits();
    // The pixels are moved out of the caller's vector here, so it must not be read for them
    // afterwards.
    insertBitmap(source, imageSources_->fromBitmap(imageTakingRgba(bytes, width, height)), width);
}

// Kept packed, as an image file is, and decoded only where it is drawn.
void TerminalView::createImageFromPackedBitmap(Terminal& source, const std::vector<std::uint8_t>& packed, std::int64_t width,
    std::int64_t)
{
    applyImageLimits();
    // The width serves only to decide whether the picture must shrink to the view; insertImage
    // takes the real size from the source, so the height is not needed.
    insertBitmap(source, imageSources_->fromFile(packed), width);
}

// Found again by the bytes' address and the part shown, not their content: nothing here walks
// pixels whose number the program chose.
void TerminalView::createImageFromSharedBitmap(Terminal& source, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
    std::int64_t width, std::int64_t height, PixelRect shown)
{
    applyImageLimits();
    // The width handed on is that of the part, since only the part is laid out in the view.
    insertBitmap(source, sharedImageSource(std::move(bytes), false, width, height, shown), shown.width,
        cropOf(shown, width, height));
}

// Kept as the store keeps it, found again by the file's address and the part shown, and decoded
// only where drawn.
void TerminalView::createImageFromSharedFile(Terminal& source, std::shared_ptr<const std::vector<std::uint8_t>> file,
    std::int64_t width, std::int64_t height, PixelRect shown)
{
    applyImageLimits();
    insertBitmap(source, sharedImageSource(std::move(file), true, width, height, shown), shown.width,
        cropOf(shown, width, height));
}

std::shared_ptr<ViewImageSource> TerminalView::sharedImageSource(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
    bool isFile, std::int64_t width, std::int64_t height, PixelRect shown)
{
    if (isFile)
        return imageSources_->fromSharedFile(std::move(bytes), width, height, shown);
    // Read before the call below: the pointer is moved in the same argument list, whose order of
    // evaluation is unspecified, so reading it there could give null.
    const void* identity = bytes.get();
    return imageSources_->fromSharedBitmap(imageSharingRgba(std::move(bytes), width, height, shown), identity, shown);
}

// No crop stands for the whole image, whatever its size. A placement showing all of a 100 by 50
// image therefore shows all of a 200 by 80 one that replaces it, instead of its first 100 by 50
// pixels.
std::optional<PixelRect> TerminalView::cropOf(PixelRect shown, std::int64_t width, std::int64_t height)
{
    if (shown == PixelRect{0, 0, width, height})
        return std::nullopt;
    return shown;
}

// Every placement of the image shows its new pixels: the pictures of drawn ones are made again
// from the stored payload, with the same part of it where that part is still inside it, and
// placeholder cells find the new payload in the store. Their rows are drawn again.
void TerminalView::kittyImageReplaced(Terminal& source, std::uint32_t imageId)
{
    const KittyGraphicsState& store = source.kittyGraphicsState;
    const auto stored = store.imagesById.find(imageId);
    if (stored == store.imagesById.end())
        return;
    const KittyGraphicsPayload& payload = stored->second.payload;
    const auto [width, height] = kittyImagePixelSize(payload);
    // Virtual placements are drawn through placeholder cells and may have no picture in the loop
    // below, so they alone must be enough to ask for a redraw.
    bool shown = std::any_of(store.placementsByKey.begin(), store.placementsByKey.end(),
        [imageId](const auto& entry) { return entry.second.isVirtual && entry.second.imageId == imageId; });
    applyImageLimits();
    kittyPictures_.forEach(imageId, [&](ViewImagePicture& picture, const KittyPictures::Placed& placed) {
        const PixelRect whole{0, 0, width, height};
        // A part at column 50, 40 wide, survives only if the new image is at least 90 wide, and
        // likewise for its height. Otherwise the placement falls back to the whole new image.
        const bool cropInside = placed.crop && placed.crop->x + placed.crop->width <= width
            && placed.crop->y + placed.crop->height <= height;
        auto image = sharedImageSource(payload.bytes, payload.isPng() || payload.isPacked(), width, height,
            cropInside ? *placed.crop : whole);
        // This leaves only the one picture as it was; the loop goes on with the others.
        if (!image || image->size().isEmpty())
            return;
        // Slices already built hold the old pixels, and ViewImageSlices::pixels returns a built
        // slice without looking at its source. Without this release the old image would stay on
        // screen.
        imageSlices_->releasePicture(picture);
        // Fitted again into the same area, since the new image may have another shape. The rows
        // and columns the placement covers do not change.
        picture.target = placed.fitted ? kittyAspectFitRect(image->size(), placed.area) : placed.area;
        picture.source = std::move(image);
        shown = true;
    });
    if (shown)
        source.updateFullScreen();
}

void TerminalView::insertBitmap(Terminal& source, std::shared_ptr<ViewImageSource> image, std::int64_t width,
    std::optional<PixelRect> crop)
{
    if (!image)
        return;
    // A kitty display brings its own size requests; the rule below is for bitmaps that come
    // without any.
    if (const auto& context = source.kittyPlacementContext) {
        insertImage(std::move(image), context->widthRequest, context->heightRequest, context->preserveAspectRatio, crop);
        return;
    }
    // With no request, a 1000 pixel bitmap in a view 800 wide is set to the full width and its
    // height follows by the ratio. One no wider than the view keeps its automatic size.
    const ImageSizeRequest widthRequest
        = this->width() < width ? ImageSizeRequest::percent(100) : ImageSizeRequest::automatic();
    insertImage(std::move(image), widthRequest, ImageSizeRequest::automatic(), true);
}

void TerminalView::createImage(Terminal&, const std::vector<std::uint8_t>& data, const ImageSizeRequest& width,
    const ImageSizeRequest& height, bool preserveAspectRatio)
{
    applyImageLimits();
    if (auto image = imageSources_->fromFile(data))
        insertImage(std::move(image), width, height, preserveAspectRatio);
}

void TerminalView::insertImage(std::shared_ptr<ViewImageSource> image, const ImageSizeRequest& widthRequest,
    const ImageSizeRequest& heightRequest, bool preserveAspectRatio, std::optional<PixelRect> crop)
{
    if (!cellDimension_ || !image || image->size().isEmpty())
        return;
    Terminal& terminal = getTerminal();
    const double scale = getImageScale();
    const auto& context = terminal.kittyPlacementContext;
    const double cellW = cellDimension_->width();
    const double cellH = cellDimension_->height();
    const double imageW = image->size().width();
    const double imageH = image->size().height();
    double w = displayExtent(widthRequest, imageW, cellW, width(), scale);
    double h = displayExtent(heightRequest, imageH, cellH, height(), scale);
    const bool autoW = widthRequest.kind == ImageSizeRequest::Case::automatic;
    const bool autoH = heightRequest.kind == ImageSizeRequest::Case::automatic;
    bool fitted = false;
    // One automatic side follows the other: a 400 by 200 image asked to be 80 wide becomes 40
    // high. With both sides given, the requested box is kept and the picture is centred inside it;
    // with both automatic, the ratio is already the source's.
    if (preserveAspectRatio) {
        if (autoH && !autoW)
            h = w * imageH / imageW;
        else if (autoW && !autoH)
            w = h * imageW / imageH;
        else if (!autoW && !autoH)
            fitted = w >= 1 && h >= 1;
    }
    // A size that is not finite or negative inserts nothing.
    if (!std::isfinite(w) || !std::isfinite(h) || w < 0 || h < 0)
        return;
    Buffer& buffer = *terminal.buffer;
    const std::int64_t startCol = buffer.x();
    // Counted from the top of the buffer, not of the screen, so the row still makes sense after
    // the line feeds below have scrolled.
    const std::int64_t startRow = buffer.y() + buffer.yBase();
    // The placement covers no more than the screen's width from its column and the rows the
    // ring holds; the rest could never be drawn.
    const double maxCols = double(std::max<std::int64_t>(1, terminal.kittyMaxPlacementCols() - startCol));
    const double maxRows = double(terminal.kittyMaxPlacementRows());
    // Limited while still a double, because casting one beyond the integer's range is undefined. A
    // width of 100 with cells 8 wide is 12.5 columns and takes 13.
    const auto cols = std::int64_t(std::min(std::ceil(w / cellW), maxCols));
    const auto rows = std::int64_t(std::min(std::ceil(h / cellH), maxRows));
    // Both ids are needed for a placement record. An image with only its own id is still drawn,
    // and still kept below for replacement.
    if (context && context->imageId && context->placementId) {
        terminal.registerKittyPlacement(*context->imageId, *context->placementId, context->parentImageId,
            context->parentPlacementId, context->parentOffsetH, context->parentOffsetV, context->pixelOffsetX,
            context->pixelOffsetY, startCol, startRow, cols, rows, context->zIndex, false);
    }

    auto picture = std::make_shared<ViewImagePicture>();
    const QRectF whole(0, 0, w, h);
    picture->target = fitted ? kittyAspectFitRect(image->size(), whole) : whole;
    picture->source = std::move(image);
    picture->rowHeight = cellH;
    // Kept so that kittyImageReplaced can find the picture again. The area, the fitting and the
    // crop go with it, as they cannot be worked out from the target alone.
    if (context && context->imageId)
        kittyPictures_.add(*context->imageId, {picture, whole, fitted, crop});
    bool scrolled = false;
    // A picture 1000 wide that is held to 80 columns of 8 gets slices 640 wide; one that fits
    // keeps its own width and not that of its last column.
    const int sliceW = int(std::min(w, double(cols) * cellW));
    const int sliceH = int(cellH);
    // What every slice of a kitty display shares; any other image keeps the kitty defaults.
    std::shared_ptr<const KittyStripePlacement> placement;
    if (context)
        placement = std::make_shared<const KittyStripePlacement>(KittyStripePlacement{true, context->imageId,
            context->imageNumber, context->placementId, context->zIndex, startCol, startRow, cols, rows,
            context->pixelOffsetX, context->pixelOffsetY});
    const auto run = std::make_shared<const ViewImageRun>(picture, sliceW, sliceH, startCol, imageSlices_, std::move(placement));
    for (std::int64_t index = 0; index < rows; ++index) {
        // A picture less than one unit wide truncates to 0 here and attaches no rows, though a
        // kitty display still moves the cursor below.
        if (sliceW <= 0 || sliceH <= 0)
            break;
        // The row is worked out afresh on each pass, since the line feed either moves the cursor
        // down or scrolls the buffer under it.
        buffer.attachImageRow(run, index, buffer.y() + buffer.yBase());
        terminal.updateRange(buffer.y(), false);
        const std::int64_t x = buffer.x();
        const std::int64_t yBase = buffer.yBase();
        const std::int64_t linesTop = buffer.linesTop;
        terminal.cmdLineFeed();
        // Compared with the values read just before the line feed. If either moved, rows other
        // than the marked one have shifted too, so the whole screen is redrawn after the loop.
        if (buffer.yBase() != yBase || buffer.linesTop != linesTop)
            scrolled = true;
        // Whatever the line feed does to the column, the cursor goes on in the one it had.
        buffer.setX(x);
    }
    if (scrolled)
        terminal.updateFullScreen();
    if (context && context->cursorPolicy == 0 && !context->isRelative) {
        buffer.setX(startCol + std::max<std::int64_t>(1, cols));
        // yBase is read again because the loop may have scrolled. A start at row 105 with 3 rows
        // and a yBase of 100 puts the cursor on screen row 8, just under the picture. Both sums
        // can pass the screen's edge, hence the restrictCursor call.
        buffer.setY(startRow + std::max<std::int64_t>(1, rows) - buffer.yBase());
        terminal.restrictCursor(true);
    }
}

// Draws the whole picture, scaled, into the rectangle that pictureOverSlice gives; the slice's own
// bounds cut off the rest.
QImage ViewImage::build() const
{
    const QImage& image = picture_->source->pixels();
    if (image.isNull())
        return {};
    QImage slice(int(width_), int(height_), QImage::Format_RGBA8888_Premultiplied);
    if (slice.isNull())
        return slice;
    // A new QImage holds uninitialised memory, and a fitted picture may not cover the whole slice.
    slice.fill(Qt::transparent);
    QPainter painter(&slice);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureOverSlice(), image);
    return slice;
}

// The list runs from the least to the most recently used slice. The reference returned points into
// the slice itself, and a later call may release that slice, so use it before asking for the next
// one.
const QImage& ViewImageSlices::pixels(const ViewImage& slice, std::int64_t limitBytes)
{
    if (slice.isBuilt()) {
        // Splicing moves the node to the back without copying it, so place_ stays valid.
        built_.splice(built_.end(), built_, slice.place_);
        return slice.pixels_;
    }
    const std::int64_t needed = slice.width_ * slice.height_ * 4;
    // With 900 bytes held, 300 needed and a limit of 1000, the oldest go until at most 700 remain.
    // A slice larger than the limit empties the list and is built all the same.
    while (!built_.empty() && bytes_ + needed > limitBytes)
        release(*built_.front());
    slice.pixels_ = slice.build();
    ++builds_;
    // Only a slice that got pixels is counted and listed; one without them is tried again at the
    // next call.
    if (slice.isBuilt()) {
        bytes_ += std::int64_t(slice.pixels_.sizeInBytes());
        slice.place_ = built_.insert(built_.end(), &slice);
    }
    return slice.pixels_;
}

void ViewImageSlices::releasePicture(const ViewImagePicture& picture)
{
    for (auto it = built_.begin(); it != built_.end();) {
        // The iterator steps on before the release, which erases the node it was on.
        const ViewImage& slice = **it++;
        if (slice.picture_.get() == &picture)
            release(slice);
    }
}

// Only for a slice that is in the list, as place_ is used to erase it. The size is subtracted
// before the pixels are cleared, since afterwards it would read as zero.
void ViewImageSlices::release(const ViewImage& slice)
{
    bytes_ -= std::int64_t(slice.pixels_.sizeInBytes());
    built_.erase(slice.place_);
    slice.pixels_ = QImage();
}

// Inline images count in the image cache limit beside the stored kitty images. Decoded pixels
// that can be decoded again take what the store and the built slices leave; all the inline
// images hold stays within the whole limit. Slices take what the store and the inline images
// leave, and a screenful of them is always allowed, or nothing could be drawn.
std::int64_t TerminalView::applyImageLimits()
{
    Terminal& terminal = getTerminal();
    const std::int64_t limit = std::clamp<std::int64_t>(terminal.options.kittyImageCacheLimitBytes, 0, kittyMaxImageCacheBytes);
    // Negative when the store alone exceeds the limit, which is why the next line raises it to
    // zero. With a limit of 300, a store of 100 and slices of 20, decoded pixels may take 180.
    const std::int64_t left = limit - terminal.kittyGraphicsState.totalImageBytes;
    imageSources_->setLimits(std::max<std::int64_t>(0, left - imageSlices_->bytes()), limit);
    const double ratio = devicePixelRatioF();
    const auto screen = std::int64_t(double(width()) * double(height()) * 4 * ratio * ratio);
    // The floor is two screens: a view of 800 by 600 at ratio 2 takes 7,680,000 bytes, so slices
    // may have at least 15,360,000 however full the store is.
    return std::max(left - imageSources_->bytes(), 2 * screen);
}

void TerminalView::setupImageDecoding()
{
    ViewImageDecoder::Callbacks callbacks;
    callbacks.file = [this](std::uint64_t id) -> std::optional<ViewImageFile> {
        // An image that has left the screen since it was queued gives no file, which saves
        // decoding it.
        if (!showsImageSource(id))
            return std::nullopt;
        return imageSources_->fileToDecode(id);
    };
    callbacks.decoded = [this](std::uint64_t id, QImage pixels) { imageDecoded(id, std::move(pixels)); };
    // Half the processor's threads, held between 1 and 4: 6 threads give 3, 16 give 4, and a
    // single one still gives 1.
    imageDecoder_ = std::make_shared<ViewImageDecoder>(std::move(callbacks), std::clamp(QThread::idealThreadCount() / 2, 1, 4));
    imageSources_->setDecoder(imageDecoder_);

    // The image's result is applied as output is, and the output held meanwhile follows it.
    kittyDecodes_ = std::make_unique<ViewWorker>();
    getTerminal().kittyDecodeRunner = [this](Terminal::KittyDecodeWork work, std::function<void(KittyMediaResult)> done) {
        kittyDecodes_->run([this, work = std::move(work), done = std::move(done)]() mutable -> std::function<void()> {
            // Held by pointer so that copies of the closure share one result, and so that the
            // closure, which is const when called, can still move it out.
            auto result = std::make_shared<KittyMediaResult>(work());
            return [this, done = std::move(done), result] {
                feedPrepare();
                done(std::move(*result));
                feedFinish();
                // Applying the result may leave the terminal waiting for another decode, and then
                // the held output must stay held.
                if (!getTerminal().isWaitingForDecode())
                    heldOutputTaken();
            };
        });
    };
}

void TerminalView::forEachShownSlice(const std::function<void(const ViewImage&)>& visit) const
{
    Buffer& buffer = getTerminal().displayBuffer();
    const std::int64_t last = std::min(buffer.lines().count(), buffer.yDisp() + getTerminal().rows);
    for (std::int64_t row = std::max<std::int64_t>(0, buffer.yDisp()); row < last; ++row) {
        if (const auto* images = buffer.lines()[row].images()) {
            for (const auto& image : *images) {
                if (const auto* slice = dynamic_cast<const ViewImage*>(image.get()))
                    visit(*slice);
            }
        }
    }
}

bool TerminalView::showsImageSource(std::uint64_t id) const
{
    bool shown = placeholdersShowImageSource(id);
    forEachShownSlice([&](const ViewImage& slice) { shown = shown || slice.source().id() == id; });
    return shown;
}

bool TerminalView::placeholdersShowImageSource(std::uint64_t id) const
{
    // An entry counts for as long as it is kept, even if its cells are scrolled out of view. Raw
    // images have no source here and need no decoding.
    return std::any_of(placeholderImages_.begin(), placeholderImages_.end(),
        [id](const auto& entry) { return entry.second.source && entry.second.source->id() == id; });
}

// The shown slices are cut while the pixels are surely there. The rows are drawn again once
// the decoder has nothing left to do, or a while after the first arrival: a screenful of
// images costs a few frames, not one each.
void TerminalView::imageDecoded(std::uint64_t id, QImage pixels)
{
    imageSources_->arrived(id, std::move(pixels), [&](ViewImageSource& source) {
        const std::int64_t limit = applyImageLimits();
        forEachShownSlice([&](const ViewImage& slice) {
            if (&slice.source() != &source)
                return;
            // Called to have the slice built and kept; the pixels returned are not needed yet.
            imageSlices_->pixels(slice, limit);
            imagesArrivedUnshown_ = true;
        });
        imagesArrivedUnshown_ = imagesArrivedUnshown_ || placeholdersShowImageSource(source.id());
    });
    if (!imagesArrivedUnshown_)
        return;
    if (imageSources_->pendingDecodeCount() == 0) {
        showArrivedImages();
    } else if (!imageArrivalTimer_) {
        // A timer already running is left alone, so a steady stream of arrivals cannot keep
        // putting the redraw off. The guarded pointer covers a view destroyed before the timer
        // fires.
        QPointer<TerminalView> self(this);
        imageArrivalTimer_ = scheduler_.scheduleAfter(imageArrivalCoalescingDelay, [self] {
            if (self) {
                // Cleared first, or showArrivedImages would try to cancel the timer that is just
                // firing.
                self->imageArrivalTimer_.reset();
                self->showArrivedImages();
            }
        });
    }
}

void TerminalView::showArrivedImages()
{
    if (imageArrivalTimer_)
        scheduler_.cancel(*std::exchange(imageArrivalTimer_, std::nullopt));
    // Taking the flag and clearing it in one step means each batch of arrivals causes one redraw.
    if (!std::exchange(imagesArrivedUnshown_, false))
        return;
    getTerminal().updateFullScreen();
    queuePendingDisplay();
}

// Kitty slices with a negative z-index under the text, the others over it and the placeholder
// cells, lower z-indexes first; other images last of all.
void TerminalView::drawImages(const ViewLineInfo& info, QPainter& painter, double rowTop, bool belowText)
{
    if (!info.images)
        return;
    std::vector<const ViewImage*> kitty;
    std::vector<const ViewImage*> plain;
    for (const auto& image : *info.images) {
        const auto* slice = dynamic_cast<const ViewImage*>(image.get());
        if (!slice)
            continue;
        // Other images are collected in both passes but drawn only in the one over the text. A
        // z-index of -1 belongs to the pass below it, 0 to the pass above.
        if (!slice->kittyIsKitty())
            plain.push_back(slice);
        else if ((slice->kittyZIndex() < 0) == belowText)
            kitty.push_back(slice);
    }
    // Equal z-indexes go by image id, a missing id counting as 0, and equal ids keep the order
    // they have in the row.
    std::stable_sort(kitty.begin(), kitty.end(), [](const ViewImage* a, const ViewImage* b) {
        return std::pair(a->kittyZIndex(), a->kittyImageId().value_or(0)) < std::pair(b->kittyZIndex(), b->kittyImageId().value_or(0));
    });
    const double W = cellDimension_->width();
    const double scale = getImageScale();
    const std::int64_t limit = applyImageLimits();
    for (const ViewImage* slice : kitty) {
        // Offsets are in image pixels and positions in view units: an offset of 6 at scale 2 moves
        // the slice by 3.
        const QPointF origin(double(slice->col()) * W + double(slice->kittyPixelOffsetX()) / scale,
            rowTop + double(slice->kittyPixelOffsetY()) / scale);
        painter.drawImage(QRectF(origin, QSizeF(double(slice->pixelWidth()), double(slice->pixelHeight()))),
            imageSlices_->pixels(*slice, limit));
    }
    if (belowText)
        return;
    for (const ViewImage* slice : plain) {
        painter.drawImage(QRectF(double(slice->col()) * W, rowTop, double(slice->pixelWidth()), double(slice->pixelHeight())),
            imageSlices_->pixels(*slice, limit));
    }
}

// Tells how far the row's images reach vertically, since a kitty offset can push a slice below its
// own row. With the row at 40, an offset of 10 at scale 2 and a height of 16, the ink runs from 45
// to 61.
InkExtent TerminalView::imageInk(const ViewLineInfo& info, double rowTop) const
{
    InkExtent ink{rowTop, rowTop};
    if (!info.images)
        return ink;
    const double scale = getImageScale();
    for (const auto& image : *info.images) {
        if (const auto* slice = dynamic_cast<const ViewImage*>(image.get())) {
            const double top = rowTop + (slice->kittyIsKitty() ? double(slice->kittyPixelOffsetY()) / scale : 0);
            ink.add(top, top + double(slice->pixelHeight()));
        }
    }
    return ink;
}

QRectF TerminalView::kittyAspectFitRect(QSizeF imageSize, const QRectF& rect)
{
    if (imageSize.width() <= 0 || imageSize.height() <= 0 || rect.width() <= 0 || rect.height() <= 0)
        return rect;
    // The smaller ratio makes both sides fit: a 400 by 200 image in a 100 by 100 box is scaled by
    // 0.25 to 100 by 50 and starts 25 down. Smaller images are enlarged in the same way. The check
    // above keeps zero sizes out of the division.
    const double k = std::min(rect.width() / imageSize.width(), rect.height() / imageSize.height());
    const QSizeF fitted = imageSize * k;
    return QRectF(rect.x() + (rect.width() - fitted.width()) / 2, rect.y() + (rect.height() - fitted.height()) / 2,
        fitted.width(), fitted.height());
}

// Made once for the bytes the store holds, and kept while it holds them (made again only if the
// image limits lost it). Reading the store leaves its access ticks alone.
const QImage* TerminalView::kittyPlaceholderImage(std::uint32_t imageId)
{
    const auto& store = getTerminal().kittyGraphicsState.imagesById;
    const auto stored = store.find(imageId);
    if (stored == store.end() || !stored->second.payload.bytes)
        return nullptr;
    PlaceholderImage& image = placeholderImages_[imageId];
    // A replaced image has its bytes at another address, so the comparison also catches new
    // content under the same id.
    if (image.bytes != stored->second.payload.bytes.get() || (image.source && image.source->isLost()))
        image = placeholderImageOf(stored->second.payload);
    const QImage& pixels = image.source ? image.source->pixels() : image.shared;
    // The pointer leads into the cached entry and holds only until that entry is remade or erased.
    // Null also covers a source without pixels yet, whose cells stay empty for now.
    return pixels.isNull() ? nullptr : &pixels;
}

TerminalView::PlaceholderImage TerminalView::placeholderImageOf(const KittyGraphicsPayload& payload)
{
    PlaceholderImage image{payload.bytes.get(), {}, nullptr};
    // Raw pixels are used in place from the store's bytes; PNG and packed payloads need a source
    // that decodes them.
    if (!payload.isPng() && !payload.isPacked()) {
        image.shared = imageSharingRgba(payload.bytes, payload.width, payload.height, {0, 0, payload.width, payload.height});
        return image;
    }
    const auto [width, height] = kittyImagePixelSize(payload);
    applyImageLimits();
    image.source = imageSources_->fromSharedFile(payload.bytes, width, height, {0, 0, width, height});
    return image;
}

// Entries made from raw pixels share ownership of the bytes, so one left behind would hold memory
// that the store has already given up.
void TerminalView::forgetPlaceholderImagesGoneFromTheStore()
{
    const auto& store = getTerminal().kittyGraphicsState.imagesById;
    std::erase_if(placeholderImages_, [&](const auto& entry) {
        const auto stored = store.find(entry.first);
        return stored == store.end() || stored->second.payload.bytes.get() != entry.second.bytes;
    });
}

// The cell shows its own piece of the image fitted over the whole placement: the placement's
// top left cell lies `placeholderCol` cells left of it and `placeholderRow` rows above.
void TerminalView::drawPlaceholder(const KittyPlaceholderCell& cell, QPainter& painter, double rowTop, PlaceholderPass& pass)
{
    const auto placements = pass.placements.find(cell.imageId);
    if (placements == pass.placements.end())
        return;
    const KittyPlacementRecord* record = nullptr;
    // The first record that fits wins. A placement id of 0 in the cell accepts any placement of
    // the image, and a record 4 columns wide takes cells with a placeholderCol of 0 to 3.
    for (const KittyPlacementRecord* candidate : placements->second) {
        if ((cell.placementId == 0 || candidate->placementId == cell.placementId) && candidate->cols > 0
            && candidate->rows > 0 && cell.placeholderCol < candidate->cols && cell.placeholderRow < candidate->rows) {
            record = candidate;
            break;
        }
    }
    if (!record)
        return;
    const QImage* image = kittyPlaceholderImage(cell.imageId);
    if (!image)
        return;
    const double W = cellDimension_->width();
    const double H = cellDimension_->height();
    const double scale = getImageScale();
    // Works back from the cell to the placement's corner: a cell in column 12 showing column 2 of
    // the picture, with cells 8 wide, puts the left edge at 80, before the pixel offset.
    const QRectF placement(double(cell.col - cell.placeholderCol) * W + double(record->pixelOffsetX) / scale,
        rowTop - double(cell.placeholderRow) * H + double(record->pixelOffsetY) / scale, double(record->cols) * W,
        double(record->rows) * H);
    if (placement.width() <= 0 || placement.height() <= 0)
        return;
    painter.save();
    // The whole image is drawn for each cell, and this clip leaves only the cell's piece of it.
    // Intersecting keeps whatever clip the caller had set, and restore brings that back.
    painter.setClipRect(QRectF(double(cell.col) * W, rowTop, W, H), Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(kittyAspectFitRect(image->size(), placement), *image);
    painter.restore();
}

} // namespace tervex
