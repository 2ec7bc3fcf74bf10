/*
 * Shows stored images at the cursor or relative to a parent placement, and keeps the records that
 * tell where placements are. handleKittyPut finds the image and displayKittyImage does the rest:
 * it works out size, crop and origin, leaves the request in kittyPlacementContext, has the
 * delegate create the image and then moves or restores the cursor. Virtual placements branch off
 * early and become a record only. registerKittyPlacement files a record under its image and
 * placement id, and limitKittyPlacementRecords removes the oldest ones once there are too many.
 */
#include <Tervex/Terminal/Terminal.h>

#include <Tervex/Graphics/KittyLineImages.h>
#include <Tervex/Graphics/KittyPayloadDecoding.h>

#include <algorithm>

namespace tervex {

namespace {

std::int64_t clampedCellCount(std::int64_t count)
{
    return std::clamp<std::int64_t>(count, 0, kittyMaxImageDimension);
}

} // namespace

void Terminal::handleKittyPut(const KittyGraphicsControl& control)
{
    KittyResolvedImage resolved = resolveKittyImageForDisplay(control);
    if (!resolved.image) {
        sendKittyError(control, "ENOENT: image not found");
        return;
    }
    // Copied out because resolved.image points into the store, and the display should not depend
    // on that entry staying.
    KittyGraphicsPayload payload = resolved.image->payload;
    if (displayKittyImage(payload, control, resolved.imageId, resolved.imageNumber) && resolved.shouldReply)
        sendKittyOk(control, resolved.imageId, resolved.imageNumber, control.placementId);
}

// A number is tried before an id, and the id still helps when the number leads nowhere. The lookup
// marks the image as used, so showing it keeps it in the cache longer. A null image tells the
// caller that neither was found.
Terminal::KittyResolvedImage Terminal::resolveKittyImageForDisplay(const KittyGraphicsControl& control)
{
    KittyResolvedImage resolved;
    resolved.shouldReply = control.suppressResponses == 0;
    if (control.imageNumber) {
        auto mapped = kittyGraphicsState.imageNumbers.find(*control.imageNumber);
        if (mapped != kittyGraphicsState.imageNumbers.end()) {
            if (const KittyGraphicsImage* image = updateKittyImageAccess(mapped->second)) {
                resolved.image = image;
                resolved.imageId = mapped->second;
                resolved.imageNumber = control.imageNumber;
                return resolved;
            }
        }
    }
    if (control.imageId) {
        if (const KittyGraphicsImage* image = updateKittyImageAccess(*control.imageId)) {
            resolved.image = image;
            resolved.imageId = control.imageId;
        }
    }
    return resolved;
}

bool Terminal::displayKittyImage(const KittyGraphicsPayload& payload, const KittyGraphicsControl& control,
    std::optional<std::uint32_t> imageId, std::optional<std::uint32_t> imageNumber)
{
    if (control.unicodePlaceholder == 1)
        return displayVirtualKittyPlacement(control, imageId);

    ImageSizeRequest widthRequest = control.columns > 0 ? ImageSizeRequest::cells(control.columns) : ImageSizeRequest::automatic();
    // A count of rows costs the program a few bytes and every row a line feed: a placement is
    // never asked to be taller than the screen.
    ImageSizeRequest heightRequest
        = control.rows > 0 ? ImageSizeRequest::cells(std::min(control.rows, rows)) : ImageSizeRequest::automatic();
    // Only when both sizes are given is the image's own shape given up.
    bool preserveAspectRatio = control.columns == 0 || control.rows == 0;
    bool cropAsked = control.cropX != 0 || control.cropY != 0 || control.cropWidth != 0 || control.cropHeight != 0;

    // Parent errors and a bad crop are found before anything changes, so an old placement with the
    // same key survives them.
    KittyPlacementOrigin origin = resolveKittyPlacementOrigin(control);
    if (origin.errorMessage) {
        sendKittyError(control, *origin.errorMessage);
        return false;
    }

    // The part of the image drawn; its pixels are shared, a file's decoded only where drawn.
    const auto [imageWidth, imageHeight] = kittyImagePixelSize(payload);
    PixelRect part{0, 0, imageWidth, imageHeight};
    if (cropAsked) {
        const auto rect = kittyCropRect(imageWidth, imageHeight, control.cropX, control.cropY, control.cropWidth, control.cropHeight);
        if (!rect) {
            sendKittyError(control, "EINVAL: bad crop");
            return false;
        }
        part = *rect;
    }

    auto cellSize = delegate() ? delegate()->cellSizeInPixels(*this) : std::nullopt;
    std::int64_t pixelOffsetX = std::max<std::int64_t>(0, control.pixelOffsetX);
    std::int64_t pixelOffsetY = std::max<std::int64_t>(0, control.pixelOffsetY);
    // An offset stays within its cell: 25 pixels in a cell 10 wide become 9. Without a known cell
    // size, only negative values are cut.
    if (cellSize) {
        pixelOffsetX = std::min(pixelOffsetX, std::max<std::int64_t>(0, cellSize->first - 1));
        pixelOffsetY = std::min(pixelOffsetY, std::max<std::int64_t>(0, cellSize->second - 1));
    }

    // The delegate's calls below carry just the pixels and the part to draw; the rest of the
    // request waits in kittyPlacementContext until they are done.
    KittyPlacementContext context;
    context.imageId = imageId ? imageId : control.imageId;
    context.imageNumber = imageNumber ? imageNumber : control.imageNumber;
    context.placementId = control.placementId;
    context.parentImageId = control.parentImageId;
    context.parentPlacementId = control.parentPlacementId;
    context.parentOffsetH = control.offsetH;
    context.parentOffsetV = control.offsetV;
    context.zIndex = control.zIndex;
    context.widthRequest = widthRequest;
    context.heightRequest = heightRequest;
    context.preserveAspectRatio = preserveAspectRatio;
    context.cursorPolicy = control.cursorPolicy;
    context.isRelative = origin.isRelative;
    context.pixelOffsetX = pixelOffsetX;
    context.pixelOffsetY = pixelOffsetY;
    kittyPlacementContext = context;

    const std::int64_t savedX = buffer->x();
    const std::int64_t savedY = buffer->y();
    if (imageId && control.placementId)
        removeKittyPlacement(*imageId, *control.placementId);
    if (origin.col && origin.row) {
        std::int64_t screenRow = 0;
        if (__builtin_sub_overflow(*origin.row, buffer->yBase(), &screenRow) || screenRow < 0 || screenRow >= rows) {
            sendKittyError(control, "EINVAL: placement out of range");
            kittyPlacementContext.reset();
            return false;
        }
        buffer->setY(screenRow);
        buffer->setX(std::clamp<std::int64_t>(*origin.col, 0, cols - 1));
        // Holds the column before clamping. registerKittyPlacement compares this with the position
        // it is given and marks relative placements as moved when the two differ.
        kittyRelativeOriginInProgress_ = KittyPosition{*origin.row, *origin.col};
    }
    const std::int64_t startCol = buffer->x();
    const std::int64_t startRow = buffer->yBase() + buffer->y();

    if (auto* d = delegate()) {
        if (payload.isPng() || payload.isPacked())
            d->createImageFromSharedFile(*this, payload.bytes, imageWidth, imageHeight, part);
        else
            d->createImageFromSharedBitmap(*this, payload.bytes, payload.width, payload.height, part);
    }

    // A relative placement leaves the cursor where it was, whatever the cursor policy says.
    // Otherwise the cursor moves past a grid of at least one cell each way, by index steps when no
    // cell size is known.
    if (origin.isRelative || control.cursorPolicy == 1) {
        buffer->setX(savedX);
        buffer->setY(savedY);
    } else if (auto grid = kittyPlacementGridSize(std::pair{part.width, part.height}, widthRequest, heightRequest, preserveAspectRatio,
                   cellSize, pixelOffsetX, pixelOffsetY)) {
        applyKittyCursorMovement(startCol, startRow, std::max<std::int64_t>(1, grid->first), std::max<std::int64_t>(1, grid->second),
            !cellSize);
    }
    // Both belong to this one placement; left set, they would pass for part of the next.
    kittyPlacementContext.reset();
    kittyRelativeOriginInProgress_.reset();
    return true;
}

// Makes a record at the cursor's cell, draws nothing and leaves the cursor alone. Without an image
// id there is no key to file the record under, so nothing is stored and the call still succeeds.
bool Terminal::displayVirtualKittyPlacement(const KittyGraphicsControl& control, std::optional<std::uint32_t> imageId)
{
    if (control.parentImageId || control.parentPlacementId) {
        sendKittyError(control, "EINVAL: virtual placement cannot refer to parent");
        return false;
    }
    if (!imageId)
        return true;
    const std::int64_t col = buffer->x();
    const std::int64_t row = buffer->yBase() + buffer->y();
    std::uint32_t placementId = control.placementId ? *control.placementId : nextKittyPlacementId();
    // An earlier placement with this key may have been drawn. Its stripes have to go before the
    // record turns virtual, as removeKittyPlacementAtItsRows looks for none under a virtual
    // record.
    removeKittyPlacement(*imageId, placementId);
    std::int64_t pixelOffsetX = std::max<std::int64_t>(0, control.pixelOffsetX);
    std::int64_t pixelOffsetY = std::max<std::int64_t>(0, control.pixelOffsetY);
    if (auto cellSize = delegate() ? delegate()->cellSizeInPixels(*this) : std::nullopt) {
        pixelOffsetX = std::min(pixelOffsetX, std::max<std::int64_t>(0, cellSize->first - 1));
        pixelOffsetY = std::min(pixelOffsetY, std::max<std::int64_t>(0, cellSize->second - 1));
    }
    registerKittyPlacement(*imageId, placementId, std::nullopt, std::nullopt, 0, 0, pixelOffsetX, pixelOffsetY, col, row,
        clampedCellCount(control.columns), clampedCellCount(control.rows), control.zIndex, true);
    return true;
}

void Terminal::applyKittyCursorMovement(std::int64_t startCol, std::int64_t startRow, std::int64_t placementCols,
    std::int64_t placementRows, bool useIndex)
{
    if (!useIndex) {
        buffer->setX(startCol + placementCols);
        buffer->setY(startRow + placementRows - buffer->yBase());
    } else {
        buffer->setX(startCol);
        buffer->setY(startRow - buffer->yBase());
        // Past the ring's length more index steps only scroll blank rows through it.
        for (std::int64_t i = 0; i < std::min(placementRows, kittyMaxPlacementRows()); ++i)
            cmdIndex();
        buffer->setX(startCol + placementCols);
    }
    // The sums above can lie beyond the last column or row, so the limits are applied last.
    restrictCursor(true);
}

Terminal::KittyPlacementOrigin Terminal::resolveKittyPlacementOrigin(const KittyGraphicsControl& control)
{
    KittyPlacementOrigin origin;
    if (!control.parentImageId || !control.parentPlacementId)
        return origin;
    origin.isRelative = true;
    KittyPlacementKey parentKey{*control.parentImageId, *control.parentPlacementId};
    auto parent = kittyGraphicsState.placementsByKey.find(parentKey);
    if (parent == kittyGraphicsState.placementsByKey.end()) {
        origin.errorMessage = "ENOPARENT: parent placement not found";
        return origin;
    }
    if (parent->second.isAlternateBuffer != isCurrentBufferAlternate()) {
        origin.errorMessage = "ENOPARENT: parent placement not in current buffer";
        return origin;
    }
    // Only the chain's first placement is drawn where its stripes are; the others stand on it.
    auto root = kittyChainRoot(parentKey);
    // Empty when the chain is too long or runs in a circle.
    if (!root) {
        origin.errorMessage = "ENOPARENT: parent placement not found";
        return origin;
    }
    // A drawn root gets its place from this map; for a root not in it, the record's own row and
    // column are used.
    KittyPositionMap positions;
    if (auto drawn = kittyPlacementPosition(*root))
        positions[*root] = *drawn;
    KittyPositionMap resolved;
    KittyPlacementKeySet visiting;
    auto position = resolveKittyPlacementPosition(parentKey, positions, resolved, visiting);
    if (!position) {
        origin.errorMessage = "ENOPARENT: parent placement not found";
        return origin;
    }
    std::int64_t col = 0;
    std::int64_t row = 0;
    // Offsets are the program's; a sum beyond the integers cannot be on the screen.
    if (__builtin_add_overflow(position->col, control.offsetH, &col) || __builtin_add_overflow(position->row, control.offsetV, &row)) {
        origin.errorMessage = "EINVAL: placement out of range";
        return origin;
    }
    origin.col = col;
    origin.row = row;
    return origin;
}

// Never gives 0: when the counter wraps around, the next value is taken.
std::uint32_t Terminal::nextKittyPlacementId()
{
    std::uint32_t id = kittyGraphicsState.nextPlacementId++;
    if (id == 0)
        id = kittyGraphicsState.nextPlacementId++;
    return id == 0 ? 1 : id;
}

// Tries the rows the record names first and searches both buffers only when that fails. The record
// has to outlast the first try, which reads it.
void Terminal::removeKittyPlacement(std::uint32_t imageId, std::uint32_t placementId)
{
    KittyPlacementKey key{imageId, placementId};
    // Stripes of a key always have its record; without one there is nothing to look for.
    if (!kittyGraphicsState.placementsByKey.count(key))
        return;
    if (!removeKittyPlacementAtItsRows(key)) {
        auto sameKey = [key](const KittyPlacementImage& image) { return image.kittyKey() == key; };
        KittyPlacementKeySet removed = removeKittyPlacements(*normalBuffer, 0, normalBuffer->lines().count(), sameKey);
        removed.merge(removeKittyPlacements(*altBuffer, 0, altBuffer->lines().count(), sameKey));
        for (const auto& gone : removed)
            kittyGraphicsState.placementsByKey.erase(gone);
    }
    kittyGraphicsState.placementsByKey.erase(key);
}

// The key must have a record, as at() throws otherwise. True means the stripes are gone or, for a
// virtual placement, that there were none; false means nothing was touched and the caller has to
// search.
bool Terminal::removeKittyPlacementAtItsRows(const KittyPlacementKey& key)
{
    // A drawn placement has one stripe on each of its rows that is still in the ring; when all
    // of them are where its record says, no other line needs to be looked at.
    const KittyPlacementRecord& record = kittyGraphicsState.placementsByKey.at(key);
    Buffer& in = record.isAlternateBuffer ? *altBuffer : *normalBuffer;
    const std::int64_t first = std::max<std::int64_t>(0, kittyRecordRow(record));
    std::int64_t end = 0;
    if (__builtin_add_overflow(kittyRecordRow(record), std::max<std::int64_t>(1, record.rows), &end))
        return false;
    end = std::min(end, in.lines().count());
    if (record.isVirtual || first >= end)
        return record.isVirtual;
    auto sameKey = [key](const KittyPlacementImage& image) { return image.kittyKey() == key; };
    std::int64_t linesWithStripes = 0;
    for (std::int64_t line = first; line < end; ++line) {
        const auto images = lineImages(in.lines(), line);
        linesWithStripes += std::any_of(images.begin(), images.end(), [&](const TerminalImagePtr& image) {
            const KittyPlacementImage* kitty = kittyImageOf(image);
            return kitty && sameKey(*kitty);
        });
    }
    if (linesWithStripes != end - first)
        return false;
    removeKittyPlacements(in, first, end, sameKey);
    return true;
}

void Terminal::registerKittyPlacement(std::uint32_t imageId, std::uint32_t placementId, std::optional<std::uint32_t> parentImageId,
    std::optional<std::uint32_t> parentPlacementId, std::int64_t parentOffsetH, std::int64_t parentOffsetV, std::int64_t pixelOffsetX,
    std::int64_t pixelOffsetY, std::int64_t col, std::int64_t row, std::int64_t placementCols, std::int64_t placementRows,
    std::int64_t zIndex, bool isVirtual)
{
    const bool alternate = isCurrentBufferAlternate();
    // Line feeds not yet settled are carried in the row, as in every other drawn record.
    std::int64_t storedRow = row;
    // With 7 line feeds pending, row 40 is stored as 47, and kittyRecordRow takes the 7 off again.
    // A virtual record keeps its row as given. If the sum overflows, no record is made.
    if (!isVirtual && __builtin_add_overflow(row, kittyRowsToSettle_[alternate], &storedRow))
        return;
    KittyPlacementRecord record{imageId, placementId, parentImageId, parentPlacementId, parentOffsetH, parentOffsetV, pixelOffsetX,
        pixelOffsetY, col, storedRow, placementCols, placementRows, zIndex, isVirtual, alternate, false};
    KittyPlacementKey key{imageId, placementId};
    kittyGraphicsState.placementsByKey[key] = record;
    kittyMayHaveRecordsOf_[alternate] = true;
    if (parentImageId && parentPlacementId) {
        kittyMayHaveRelativePlacements_ = true;
        kittyRelativePlacementsMoved_ = kittyRelativePlacementsMoved_ || kittyRelativeOriginInProgress_ != KittyPosition{row, col};
    }
    // A key made again gets another entry with a higher serial; kittyNewestRecordSerial_ tells
    // which one counts.
    kittyRecordOrder_.emplace_back(key, ++kittyRecordSerial_);
    kittyNewestRecordSerial_[key] = kittyRecordSerial_;
    limitKittyPlacementRecords();
}

void Terminal::limitKittyPlacementRecords()
{
    auto& records = kittyGraphicsState.placementsByKey;
    // An entry speaks for a record only while its serial is the newest of its key. If a key was
    // made at 5 and again at 9, popping entry 5 must not delete the record that 9 made.
    auto isNewest = [this, &records](const std::pair<KittyPlacementKey, std::uint64_t>& entry) {
        auto newest = kittyNewestRecordSerial_.find(entry.first);
        return records.count(entry.first) && newest != kittyNewestRecordSerial_.end() && newest->second == entry.second;
    };
    while (records.size() > kittyMaxPlacementRecords && !kittyRecordOrder_.empty()) {
        auto oldest = kittyRecordOrder_.front();
        kittyRecordOrder_.pop_front();
        if (isNewest(oldest))
            removeKittyPlacement(oldest.first.imageId, oldest.first.placementId);
    }
    // Records removed or made again leave stale entries behind; dropping them keeps the order
    // close to the number of records.
    if (kittyRecordOrder_.size() > 2 * records.size() + 64) {
        // With 10 records this runs from 85 entries on, so the order is walked now and then and
        // not at each new record.
        std::erase_if(kittyRecordOrder_, [&](const auto& entry) { return !isNewest(entry); });
        std::erase_if(kittyNewestRecordSerial_, [&](const auto& entry) { return !records.count(entry.first); });
    }
}

std::int64_t Terminal::kittyMaxPlacementRows() const
{
    return buffer->lines().maxLength();
}

std::int64_t Terminal::kittyMaxPlacementCols() const
{
    return cols;
}

} // namespace tervex
