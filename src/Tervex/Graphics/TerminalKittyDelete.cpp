/*
 * Carries out a program's requests to delete placed images, and frees stored image data that is no
 * longer used. A placement lives in two places: as image stripes on buffer lines and as a record
 * in placementsByKey. handleKittyDelete picks a delete method, and each way ends in
 * deletePlacements with a line range and two tests, one for stripes and one for records. The
 * record tests read stored rows directly, so rows have to be settled first. Deleting placements
 * leaves image data in the store; cleanupUnusedKittyImages and enforceKittyImageCacheLimit drop it
 * through removeKittyImage.
 */
#include <Tervex/Terminal/Terminal.h>

#include <Tervex/Graphics/KittyLineImages.h>

#include <algorithm>
#include <cctype>
#include <limits>

namespace tervex {

namespace {

// The last cell of a span; a size below 1 covers one cell.
std::int64_t spanEnd(std::int64_t start, std::int64_t size)
{
    // Start 5 with size 3 ends at 5 + 2 = 7. If the sum overflows, the span is taken to reach the
    // largest value.
    std::int64_t end = 0;
    if (__builtin_add_overflow(start, std::max<std::int64_t>(1, size) - 1, &end))
        return std::numeric_limits<std::int64_t>::max();
    return end;
}

bool spanContains(std::int64_t start, std::int64_t size, std::int64_t value)
{
    return value >= start && value <= spanEnd(start, size);
}

bool spansOverlap(std::int64_t start, std::int64_t size, std::int64_t first, std::int64_t last)
{
    return spanEnd(start, size) >= first && start <= last;
}

// Stops at a limit instead of wrapping. The sign of b tells which one: a sum overflows upwards
// only with a positive b, downwards only with a negative one.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// Ids have 32 bits, so a larger bound is cut: 5000000000 becomes 4294967295. The lower end is not
// checked here; the caller has already refused values below 1.
std::uint32_t toImageId(std::int64_t bound)
{
    return std::uint32_t(std::min<std::int64_t>(bound, std::numeric_limits<std::uint32_t>::max()));
}

bool imageIntersectsCell(const KittyPlacementImage& image, std::int64_t col, std::int64_t row)
{
    return spanContains(image.kittyCol(), image.kittyCols(), col) && spanContains(image.kittyRow(), image.kittyRows(), row);
}

// Compares record.row as stored; line feeds still waiting in kittyRowsToSettle_ would put the
// result off by that many rows.
bool recordIntersectsCell(const KittyPlacementRecord& record, std::int64_t col, std::int64_t row)
{
    return spanContains(record.col, record.cols, col) && spanContains(record.row, record.rows, row);
}

} // namespace

// The letter picks what is deleted, its case whether image data goes too: lower case keeps the
// images for another put, upper case also frees those left without use. A request without a letter
// counts as a lower-case a. When a needed value is missing, an error is sent and no placement is
// looked for.
void Terminal::handleKittyDelete(const KittyGraphicsControl& control)
{
    // From here on stored record rows equal buffer lines, which the record tests rely on.
    settleKittyPlacementRows();
    const char letter = control.deleteMode.value_or('a');
    const bool upperCase = std::toupper(static_cast<unsigned char>(letter)) == static_cast<unsigned char>(letter);
    const std::int64_t x = control.cropX;
    const std::int64_t y = control.cropY;
    auto missing = [&](const char* message) { sendKittyError(control, message); };
    switch (std::tolower(static_cast<unsigned char>(letter))) {
    case 'a': deletePlacementsVisibleOnScreen(); break;
    case 'i':
        if (!control.imageId)
            return missing("EINVAL: missing image id");
        deletePlacementsByImageId(*control.imageId, control.placementId);
        break;
    case 'n':
        if (!control.imageNumber)
            return missing("EINVAL: missing image number");
        deletePlacementsByImageNumber(*control.imageNumber, control.placementId);
        break;
    case 'c': deletePlacementsAtCell(buffer->x() + 1, buffer->y() + 1, std::nullopt); break;
    case 'p':
    case 'q':
        if (x < 1 || y < 1)
            return missing("EINVAL: missing cell position");
        deletePlacementsAtCell(x, y, letter == 'q' || letter == 'Q' ? std::optional(control.zIndex) : std::nullopt);
        break;
    case 'x':
        if (x < 1)
            return missing("EINVAL: missing column");
        deletePlacementsInColumn(x);
        break;
    case 'y':
        if (y < 1)
            return missing("EINVAL: missing row");
        deletePlacementsInRow(y);
        break;
    case 'z': deletePlacementsWithZIndex(control.zIndex); break;
    case 'r':
        if (x < 1 || y < 1)
            return missing("EINVAL: missing id range");
        // The bounds may come in either order: x = 9 and y = 4 delete ids 4 to 9, both included.
        deletePlacementsByImageIdRange(toImageId(std::min(x, y)), toImageId(std::max(x, y)));
        break;
    default: sendKittyError(control, "EINVAL: unsupported delete"); break;
    }
    if (upperCase)
        cleanupUnusedKittyImages();
}

// Works in two passes, since stripes and records can disagree. The first takes matching stripes
// off the lines and notes their keys, the second erases matching records. Keys met only in the
// second may still have stripes elsewhere, so they alone are searched for in both buffers.
void Terminal::deletePlacements(const std::vector<Buffer*>& searched, std::int64_t firstLine, std::int64_t endLine,
    const KittyImageTest& imageTest, const KittyRecordTest& recordTest)
{
    KittyPlacementKeySet fromLines;
    for (Buffer* in : searched)
        fromLines.merge(removeKittyPlacements(*in, firstLine, endLine, imageTest));
    KittyPlacementKeySet recordsOnly = removePlacementRecords(recordTest);
    std::erase_if(recordsOnly, [&](const KittyPlacementKey& key) { return fromLines.count(key) > 0; });
    removeKittyPlacementsByKey(recordsOnly);
}

void Terminal::deletePlacementsVisibleOnScreen()
{
    deletePlacements(
        {buffer}, buffer->yBase(), buffer->yBase() + rows, [](const KittyPlacementImage&) { return true; },
        [this](const KittyPlacementRecord& record) { return recordIntersectsScreen(record); });
}

// Looks through both buffers, as an image id is not bound to one screen. Without a placement id,
// every placement of the image goes. The huge end line is cut to the number of lines in
// forEachKittyImageLine.
void Terminal::deletePlacementsByImageId(std::uint32_t imageId, std::optional<std::uint32_t> placementId)
{
    deletePlacements(
        {normalBuffer.get(), altBuffer.get()}, 0, std::numeric_limits<std::int64_t>::max(),
        [=](const KittyPlacementImage& image) {
            return image.kittyImageId() == imageId && (!placementId || image.kittyPlacementId() == placementId);
        },
        [=](const KittyPlacementRecord& record) {
            return record.imageId == imageId && (!placementId || record.placementId == *placementId);
        });
}

// An unknown number deletes nothing and sends no error.
void Terminal::deletePlacementsByImageNumber(std::uint32_t imageNumber, std::optional<std::uint32_t> placementId)
{
    auto mapped = kittyGraphicsState.imageNumbers.find(imageNumber);
    if (mapped != kittyGraphicsState.imageNumbers.end())
        deletePlacementsByImageId(mapped->second, placementId);
}

void Terminal::deletePlacementsAtCell(std::int64_t col, std::int64_t row, std::optional<std::int64_t> zIndex)
{
    const std::int64_t c = col - 1;
    const std::int64_t r = saturatingAdd(row, buffer->yBase() - 1);
    deletePlacements(
        {buffer}, 0, std::numeric_limits<std::int64_t>::max(),
        [=](const KittyPlacementImage& image) { return (!zIndex || image.kittyZIndex() == *zIndex) && imageIntersectsCell(image, c, r); },
        [=](const KittyPlacementRecord& record) { return (!zIndex || record.zIndex == *zIndex) && recordIntersectsCell(record, c, r); });
}

void Terminal::deletePlacementsInColumn(std::int64_t col)
{
    const std::int64_t c = col - 1;
    deletePlacements(
        {buffer}, 0, std::numeric_limits<std::int64_t>::max(),
        [=](const KittyPlacementImage& image) { return spanContains(image.kittyCol(), image.kittyCols(), c); },
        [=](const KittyPlacementRecord& record) { return spanContains(record.col, record.cols, c); });
}

void Terminal::deletePlacementsInRow(std::int64_t row)
{
    const std::int64_t r = saturatingAdd(row, buffer->yBase() - 1);
    deletePlacements(
        {buffer}, 0, std::numeric_limits<std::int64_t>::max(),
        [=](const KittyPlacementImage& image) { return spanContains(image.kittyRow(), image.kittyRows(), r); },
        [=](const KittyPlacementRecord& record) { return spanContains(record.row, record.rows, r); });
}

// Both buffers are searched here, while the deletes by cell, column or row keep to the current
// one.
void Terminal::deletePlacementsWithZIndex(std::int64_t zIndex)
{
    deletePlacements(
        {normalBuffer.get(), altBuffer.get()}, 0, std::numeric_limits<std::int64_t>::max(),
        [=](const KittyPlacementImage& image) { return image.kittyZIndex() == zIndex; },
        [=](const KittyPlacementRecord& record) { return record.zIndex == zIndex; });
}

void Terminal::deletePlacementsByImageIdRange(std::uint32_t minId, std::uint32_t maxId)
{
    deletePlacements(
        {normalBuffer.get(), altBuffer.get()}, 0, std::numeric_limits<std::int64_t>::max(),
        [=](const KittyPlacementImage& image) { return image.kittyImageId() && *image.kittyImageId() >= minId && *image.kittyImageId() <= maxId; },
        [=](const KittyPlacementRecord& record) { return record.imageId >= minId && record.imageId <= maxId; });
}

void Terminal::forEachKittyImageLine(const Buffer& in, std::int64_t firstLine, std::int64_t endLine,
    const std::function<void(std::int64_t line, std::span<const TerminalImagePtr> images)>& visit)
{
    // Images sit mostly on the newest lines; once every line that holds some was seen, the
    // rest of the scrollback is not walked.
    const CircularBufferLineList& lines = in.lines();
    const std::int64_t first = std::max<std::int64_t>(0, firstLine);
    // Read once before the walk, so a visit may clear its line without upsetting the count. Lines
    // with images at or beyond endLine are not subtracted; the walk then merely goes on to first.
    std::int64_t left = in.linesWithImagesCount();
    for (std::int64_t line = std::min(endLine, lines.count()) - 1; line >= first && left > 0; --line) {
        if (const auto images = lineImages(lines, line); !images.empty()) {
            --left;
            visit(line, images);
        }
    }
}

// Takes stripes that pass the test off their lines and returns the keys they had. Their records
// are left to the caller, and images that are not of the kitty kind stay.
KittyPlacementKeySet Terminal::removeKittyPlacements(Buffer& in, std::int64_t firstLine, std::int64_t endLine, const KittyImageTest& test)
{
    KittyPlacementKeySet removed;
    std::int64_t lowest = -1;
    std::int64_t highest = -1;
    forEachKittyImageLine(in, firstLine, endLine, [&](std::int64_t i, std::span<const TerminalImagePtr> images) {
        std::vector<TerminalImagePtr> kept;
        for (const auto& image : images) {
            const KittyPlacementImage* kitty = kittyImageOf(image);
            if (!kitty || !test(*kitty)) {
                kept.push_back(image);
                continue;
            }
            if (auto key = kitty->kittyKey())
                removed.insert(*key);
        }
        if (kept.size() == images.size())
            return;
        if (kept.empty())
            in.clearImagesFromLine(i);
        else
            in.lines()[i].setImages(std::move(kept));
        // -1 stands for no line yet, so the first line is taken over as it is; std::min would keep
        // the -1.
        lowest = lowest < 0 ? i : std::min(lowest, i);
        highest = std::max(highest, i);
    });
    if (lowest >= 0 && &in == buffer) {
        std::int64_t start = lowest - in.yBase();
        std::int64_t stop = highest - in.yBase();
        if (stop >= 0 && start < rows)
            updateRange(std::max<std::int64_t>(0, start), std::min(rows - 1, stop), false);
    }
    return removed;
}

// Erases records alone; stripes of the returned keys may still be on the lines. Keys are gathered
// first, as erasing inside the range-for would invalidate its iterator.
KittyPlacementKeySet Terminal::removePlacementRecords(const KittyRecordTest& test)
{
    KittyPlacementKeySet removed;
    for (const auto& [key, record] : kittyGraphicsState.placementsByKey)
        if (test(record))
            removed.insert(key);
    for (const auto& key : removed)
        kittyGraphicsState.placementsByKey.erase(key);
    return removed;
}

// The counterpart of removePlacementRecords: it clears stripes in both buffers and leaves the
// records as they are.
KittyPlacementKeySet Terminal::removeKittyPlacementsByKey(const KittyPlacementKeySet& keys)
{
    if (keys.empty())
        return {};
    auto listed = [&keys](const KittyPlacementImage& image) {
        auto key = image.kittyKey();
        return key && keys.count(*key) > 0;
    };
    KittyPlacementKeySet removed = removeKittyPlacements(*normalBuffer, 0, normalBuffer->lines().count(), listed);
    removed.merge(removeKittyPlacements(*altBuffer, 0, altBuffer->lines().count(), listed));
    return removed;
}

bool Terminal::recordIntersectsScreen(const KittyPlacementRecord& record) const
{
    return spansOverlap(record.col, record.cols, 0, cols - 1) && spansOverlap(record.row, record.rows, buffer->yBase(), buffer->yBase() + rows - 1);
}

void Terminal::clearAllKittyImages()
{
    for (Buffer* in : {buffer, altBuffer.get()})
        forEachKittyImageLine(*in, 0, in->lines().count(), [in](std::int64_t line, const auto&) { in->clearImagesFromLine(line); });
    kittyRowsToSettle_ = {};
    kittyMayHaveRelativePlacements_ = false;
    kittyMayHaveRecordsOf_ = {};
    kittyRelativePlacementsMoved_ = false;
    kittyRecordOrder_.clear();
    kittyNewestRecordSerial_.clear();
    auto& store = kittyGraphicsState;
    store.imagesById.clear();
    store.imageNumbers.clear();
    store.placementsByKey.clear();
    store.totalImageBytes = 0;
    store.nextImageAccessTick = 1;
    updateRange(buffer->scrollTop(), buffer->scrollBottom(), false);
}

void Terminal::clearKittyImages(Buffer& in, bool isAlternateBuffer)
{
    settleKittyPlacementRows();
    KittyPlacementKeySet fromLines = removeKittyPlacements(in, 0, in.lines().count(), [](const KittyPlacementImage&) { return true; });
    // A screen switched to and from many times holds no records of its own most of the time;
    // the records of the other buffer are then not walked at each switch.
    if (kittyMayHaveRecordsOf_[isAlternateBuffer]) {
        KittyPlacementKeySet recordsOnly
            = removePlacementRecords([=](const KittyPlacementRecord& record) { return record.isAlternateBuffer == isAlternateBuffer; });
        std::erase_if(recordsOnly, [&](const KittyPlacementKey& key) { return fromLines.count(key) > 0; });
        removeKittyPlacementsByKey(recordsOnly);
        // Holds again now that the records of this buffer were erased; registerKittyPlacement sets
        // it back with the next one.
        kittyMayHaveRecordsOf_[isAlternateBuffer] = false;
    }
    cleanupUnusedKittyImages();
}

// Records count beside the stripes because a virtual placement has a record and no stripes.
std::unordered_set<std::uint32_t> Terminal::collectUsedKittyImageIds() const
{
    std::unordered_set<std::uint32_t> used;
    collectUsedKittyImageIds(*normalBuffer, used);
    collectUsedKittyImageIds(*altBuffer, used);
    for (const auto& [key, record] : kittyGraphicsState.placementsByKey)
        used.insert(record.imageId);
    return used;
}

void Terminal::collectUsedKittyImageIds(const Buffer& from, std::unordered_set<std::uint32_t>& into)
{
    forEachKittyImageLine(from, 0, from.lines().count(), [&into](std::int64_t, std::span<const TerminalImagePtr> images) {
        for (const auto& image : images)
            if (auto* kitty = dynamic_cast<const KittyPlacementImage*>(image.get()); kitty && kitty->kittyImageId())
                into.insert(*kitty->kittyImageId());
    });
}

// Starts from the stored ids and strikes off those in use. The lines of the buffers are walked
// only when some id is named by no record.
void Terminal::cleanupUnusedKittyImages()
{
    // Only the stored ids are looked for: the records are walked until each was seen in use,
    // which with a few images and many placements is at the first records.
    std::unordered_set<std::uint32_t> unused;
    for (const auto& [id, image] : kittyGraphicsState.imagesById)
        unused.insert(id);
    for (auto record = kittyGraphicsState.placementsByKey.begin(); record != kittyGraphicsState.placementsByKey.end() && !unused.empty(); ++record)
        unused.erase(record->second.imageId);
    if (unused.empty())
        return;
    std::unordered_set<std::uint32_t> used;
    collectUsedKittyImageIds(*normalBuffer, used);
    collectUsedKittyImageIds(*altBuffer, used);
    // Loops over a separate set because removeKittyImage erases from imagesById.
    for (std::uint32_t id : unused)
        if (!used.count(id))
            removeKittyImage(id);
}

// Drops the image data, its share of the byte total and the numbers that led to it. Placements and
// records that show the image are not touched.
void Terminal::removeKittyImage(std::uint32_t imageId)
{
    auto found = kittyGraphicsState.imagesById.find(imageId);
    if (found == kittyGraphicsState.imagesById.end())
        return;
    kittyGraphicsState.totalImageBytes = std::max<std::int64_t>(0, kittyGraphicsState.totalImageBytes - found->second.byteSize);
    kittyGraphicsState.imagesById.erase(found);
    removeKittyImageNumbers(imageId);
}

void Terminal::removeKittyImageNumbers(std::uint32_t imageId)
{
    std::erase_if(kittyGraphicsState.imageNumbers, [imageId](const auto& entry) { return entry.second == imageId; });
}

std::uint64_t Terminal::nextKittyImageAccessTick()
{
    return kittyGraphicsState.nextImageAccessTick++;
}

// A lookup that also marks the image as just used, which moves it to the back of the eviction
// order. The pointer leads into the store and is good no longer than the image's entry; an unknown
// id gives null.
const KittyGraphicsImage* Terminal::updateKittyImageAccess(std::uint32_t imageId)
{
    auto found = kittyGraphicsState.imagesById.find(imageId);
    if (found == kittyGraphicsState.imagesById.end())
        return nullptr;
    found->second.lastAccessTick = nextKittyImageAccessTick();
    return &found->second;
}

std::int64_t Terminal::clampedKittyImageCacheLimitBytes() const
{
    // A negative option counts as 0, a limit under which no stored bytes may stay.
    return std::clamp<std::int64_t>(options.kittyImageCacheLimitBytes, 0, kittyMaxImageCacheBytes);
}

// Evicts in two rounds, least recently used first: images without a placement, then, if needed,
// those in use as well. With a limit of 100 and 130 stored, dropping an unused image of 40 leaves
// 90 and ends it.
void Terminal::enforceKittyImageCacheLimit()
{
    const std::int64_t limit = clampedKittyImageCacheLimitBytes();
    auto& store = kittyGraphicsState;
    if (store.totalImageBytes <= limit)
        return;
    auto used = collectUsedKittyImageIds();
    auto evictOldest = [&](bool unusedOnly) {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> byAge;
        for (const auto& [id, image] : store.imagesById)
            if (!unusedOnly || !used.count(id))
                byAge.emplace_back(image.lastAccessTick, id);
        // Pairs sort by tick and then by id, so the oldest access comes first.
        std::sort(byAge.begin(), byAge.end());
        for (const auto& [tick, id] : byAge) {
            // Checked before each removal, so no more is dropped than needed; the second round
            // stops here at once if the first was enough.
            if (store.totalImageBytes <= limit)
                return;
            removeKittyImage(id);
        }
    };
    evictOldest(true);
    evictOldest(false);
}

} // namespace tervex
