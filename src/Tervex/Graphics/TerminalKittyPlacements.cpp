/*
 * Keeps placement records in step with the image stripes on the buffer lines, and keeps relative
 * placements beside their parents. Line feeds are not written into each record; they gather in
 * kittyRowsToSettle_, which kittyRecordRow takes into account and settleKittyPlacementRows writes
 * back. updateKittyRelativePlacementsForCurrentBuffer settles first, collects where stripes are,
 * resolves each relative placement through its chain of parents and moves the stripes that are
 * elsewhere.
 */
#include <Tervex/Terminal/Terminal.h>

#include <Tervex/Graphics/KittyLineImages.h>

#include <algorithm>

namespace tervex {

namespace {

// Walks the lines that hold images from the newest, where images usually are, and stops at the
// last of them instead of visiting the whole scrollback.
template <typename Visit>
void forEachLineWithImages(const Buffer& in, Visit visit)
{
    const CircularBufferLineList& lines = in.lines();
    std::int64_t linesLeft = in.linesWithImagesCount();
    for (std::int64_t row = lines.count() - 1; row >= 0 && linesLeft > 0; --row) {
        const auto images = lineImages(lines, row);
        if (images.empty())
            continue;
        --linesLeft;
        visit(row, images);
    }
}

} // namespace

Terminal::KittyPositionMap Terminal::collectKittyPlacementPositions(const Buffer& in) const
{
    // Each later find overwrites an earlier one, so the topmost stripe of a placement wins.
    KittyPositionMap positions;
    forEachLineWithImages(in, [&](std::int64_t row, std::span<const TerminalImagePtr> images) {
        // Within a line the images are taken from last to first, so that the first one wins there
        // too.
        for (auto image = images.rbegin(); image != images.rend(); ++image) {
            const KittyPlacementImage* kitty = kittyImageOf(*image);
            if (auto key = kitty ? kitty->kittyKey() : std::nullopt)
                positions[*key] = KittyPosition{row, kitty->col()};
        }
    });
    return positions;
}

std::optional<Terminal::KittyPosition> Terminal::kittyPlacementPosition(const KittyPlacementKey& key)
{
    // The record's row names the topmost stripe while nothing but line feeds moved the rows;
    // only when it does not is the whole buffer searched.
    auto found = kittyGraphicsState.placementsByKey.find(key);
    if (found == kittyGraphicsState.placementsByKey.end() || found->second.isVirtual)
        return std::nullopt;
    const std::int64_t row = kittyRecordRow(found->second);
    const CircularBufferLineList& lines = buffer->lines();
    auto stripeAt = [&](std::int64_t at) -> const KittyPlacementImage* {
        const auto images = at >= 0 && at < lines.count() ? lineImages(lines, at) : std::span<const TerminalImagePtr>();
        for (const auto& image : images)
            if (const KittyPlacementImage* kitty = kittyImageOf(image); kitty && kitty->kittyKey() == key)
                return kitty;
        return nullptr;
    };
    // The line above must have no stripe of this key, or the record would name the middle of the
    // placement.
    if (const KittyPlacementImage* top = stripeAt(row); top && !stripeAt(row - 1))
        return KittyPosition{row, top->col()};
    KittyPlacementRecord& record = found->second;
    // The search is made in the current buffer, so finding nothing says something about a record
    // only if it belongs to that buffer.
    const bool inThisBuffer = record.isAlternateBuffer == isCurrentBufferAlternate();
    // A placement whose stripes were all pushed off their rows or erased gets none back but by
    // being placed again, which makes a new record: it is looked for once, not for every child.
    if (inThisBuffer && record.drawnNowhere)
        return std::nullopt;
    const std::optional<KittyPosition> drawn = topmostKittyStripe(*buffer, key);
    if (inThisBuffer) {
        // A found row is stored with the pending line feeds added, since kittyRecordRow takes them
        // off again.
        record.drawnNowhere = !drawn;
        // The record names the found row from now on, so that the next look finds it at once.
        if (drawn && !__builtin_add_overflow(drawn->row, kittyRowsToSettle_[record.isAlternateBuffer], &record.row))
            record.col = drawn->col;
    }
    return drawn;
}

std::optional<Terminal::KittyPosition> Terminal::topmostKittyStripe(const Buffer& in, const KittyPlacementKey& key) const
{
    // As collectKittyPlacementPositions for one key, without a map of every placement.
    std::optional<KittyPosition> topmost;
    forEachLineWithImages(in, [&](std::int64_t row, std::span<const TerminalImagePtr> images) {
        for (const auto& image : images)
            if (const KittyPlacementImage* kitty = kittyImageOf(image); kitty && kitty->kittyKey() == key) {
                topmost = KittyPosition{row, kitty->col()};
                break;
            }
    });
    return topmost;
}

// Follows the parents until a key has none or has no record, and returns that key, so the root may
// be one without a record. A circle such as A to B to A would never end; the depth limit stops it
// with an empty result.
std::optional<KittyPlacementKey> Terminal::kittyChainRoot(const KittyPlacementKey& key) const
{
    KittyPlacementKey current = key;
    for (std::int64_t depth = 0; depth < kittyMaxRelativeDepth; ++depth) {
        auto found = kittyGraphicsState.placementsByKey.find(current);
        if (found == kittyGraphicsState.placementsByKey.end() || !found->second.parentImageId || !found->second.parentPlacementId)
            return current;
        current = KittyPlacementKey{*found->second.parentImageId, *found->second.parentPlacementId};
    }
    return std::nullopt;
}

std::optional<Terminal::KittyPosition> Terminal::resolveKittyPlacementPosition(const KittyPlacementKey& key,
    const KittyPositionMap& positions, KittyPositionMap& resolved, KittyPlacementKeySet& visiting) const
{
    // Walks up the chain of parents with a loop, not recursion: chains are as long as a program
    // makes them.
    std::vector<const KittyPlacementRecord*> chain;
    std::optional<KittyPosition> position;
    KittyPlacementKey current = key;
    for (;;) {
        // Positions found for earlier keys end the climb early, so siblings share the work on
        // their parents.
        if (auto memo = resolved.find(current); memo != resolved.end()) {
            position = memo->second;
            break;
        }
        auto found = kittyGraphicsState.placementsByKey.find(current);
        if (found == kittyGraphicsState.placementsByKey.end() || found->second.isAlternateBuffer != isCurrentBufferAlternate()
            || visiting.count(current))
            break;
        const KittyPlacementRecord& record = found->second;
        visiting.insert(current);
        chain.push_back(&record);
        if (record.parentImageId && record.parentPlacementId) {
            current = KittyPlacementKey{*record.parentImageId, *record.parentPlacementId};
            continue;
        }
        // A drawn root is taken from where its stripes are; a virtual one has none and stands by
        // its record.
        KittyPosition base{kittyRecordRow(record), record.col};
        if (!record.isVirtual)
            if (auto drawn = positions.find(current); drawn != positions.end())
                base = drawn->second;
        position = base;
        resolved[current] = base;
        // The root's position is complete, so it leaves the chain; otherwise its offsets would be
        // added on the way down.
        chain.pop_back();
        visiting.erase(current);
        break;
    }
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
        const KittyPlacementRecord& record = **link;
        KittyPlacementKey linkKey{record.imageId, record.placementId};
        // Taken out even when there is no position, so that the caller's set comes back without
        // these keys; one left behind would look like a circle in the next call.
        visiting.erase(linkKey);
        if (!position)
            continue;
        KittyPosition next;
        if (__builtin_add_overflow(position->row, record.parentOffsetV, &next.row)
            || __builtin_add_overflow(position->col, record.parentOffsetH, &next.col)) {
            position.reset();
            continue;
        }
        position = next;
        resolved[linkKey] = next;
    }
    return position;
}

// Lifts the stripes of the key off their lines first and attaches them afterwards. In a single
// walk, a stripe moved down would be met again on its new line and moved once more.
void Terminal::moveKittyPlacementImages(Buffer& in, const KittyPlacementKey& key, std::int64_t deltaRow, std::int64_t newTopRow,
    std::int64_t newLeftCol)
{
    CircularBufferLineList& lines = in.lines();
    std::vector<std::pair<TerminalImagePtr, std::int64_t>> moving;
    for (std::int64_t row = 0; row < lines.count(); ++row) {
        if (lineImages(lines, row).empty())
            continue;
        // The row is made first: a row never read answers its stripe's stand-in, not the stripe.
        const std::vector<TerminalImagePtr>& images = *lines[row].images();
        std::vector<TerminalImagePtr> rest;
        std::size_t before = moving.size();
        for (const auto& image : images) {
            const KittyPlacementImage* kitty = kittyImageOf(image);
            if (kitty && kitty->kittyKey() == key)
                moving.emplace_back(image, row);
            else
                rest.push_back(image);
        }
        if (moving.size() == before)
            continue;
        if (rest.empty())
            in.clearImagesFromLine(row);
        else
            lines[row].setImages(std::move(rest));
    }
    // The stripes that shared a placement share its moved copy (the first kept, so that no
    // copy takes its place in memory meanwhile).
    using Placement = std::shared_ptr<const KittyStripePlacement>;
    std::vector<std::pair<Placement, Placement>> moved;
    const auto movedCopy = [&](const KittyPlacementImage& kitty) {
        const Placement& from = kitty.sharedKittyPlacement();
        auto known = std::find_if(moved.begin(), moved.end(), [&](const auto& entry) { return entry.first == from; });
        if (known != moved.end())
            return known->second;
        auto copy = std::make_shared<KittyStripePlacement>(kitty.kittyPlacement());
        copy->col = newLeftCol;
        copy->row = newTopRow;
        return moved.emplace_back(from, std::move(copy)).second;
    };
    for (auto& [image, row] : moving) {
        std::int64_t target = 0;
        if (__builtin_add_overflow(row, deltaRow, &target) || target < 0 || target >= lines.count())
            continue;
        auto* kitty = static_cast<KittyPlacementImage*>(image.get());
        kitty->setCol(newLeftCol);
        kitty->setKittyPlacement(movedCopy(*kitty));
        in.attachImage(image, target);
    }
}

bool Terminal::hasKittyStripeOnLine(const Buffer& in, std::int64_t line)
{
    const auto images = line >= 0 && line < in.lines().count() ? lineImages(in.lines(), line) : std::span<const TerminalImagePtr>();
    return std::any_of(images.begin(), images.end(), [](const TerminalImagePtr& image) {
        const KittyPlacementImage* kitty = kittyImageOf(image);
        return kitty && kitty->kittyKey();
    });
}

bool Terminal::hasKittyRelativePlacementForCurrentBuffer() const
{
    // The flag is shared by both buffers and may outlast the last relative placement, so true only
    // means that looking may pay.
    return kittyMayHaveRelativePlacements_;
}

std::int64_t Terminal::kittyRecordRow(const KittyPlacementRecord& record) const
{
    return record.isVirtual ? record.row : record.row - kittyRowsToSettle_[record.isAlternateBuffer];
}

void Terminal::settleKittyPlacementRows()
{
    if (kittyRowsToSettle_ == std::array<std::int64_t, 2>{})
        return;
    bool relative = false;
    auto& records = kittyGraphicsState.placementsByKey;
    for (auto entry = records.begin(); entry != records.end();) {
        KittyPlacementRecord& record = entry->second;
        if (!record.isVirtual) {
            record.row -= kittyRowsToSettle_[record.isAlternateBuffer];
            std::int64_t lastRow = 0;
            // Its stripes went with the rows; nothing of it can show or be found again.
            if (__builtin_add_overflow(record.row, std::max<std::int64_t>(1, record.rows) - 1, &lastRow) || lastRow < 0) {
                entry = records.erase(entry);
                continue;
            }
        }
        // Worked out anew from the records that stay, which lets the flag fall back to false.
        relative = relative || (record.parentImageId && record.parentPlacementId);
        ++entry;
    }
    kittyRowsToSettle_ = {};
    kittyMayHaveRelativePlacements_ = relative;
}

void Terminal::updateKittyRelativePlacementsForCurrentBuffer()
{
    // Rows are written and compared below without pending line feeds, so these have to be settled
    // first.
    settleKittyPlacementRows();
    const bool alternate = isCurrentBufferAlternate();
    KittyPositionMap positions = collectKittyPlacementPositions(*buffer);
    auto& records = kittyGraphicsState.placementsByKey;
    for (auto& [key, record] : records) {
        if (record.isAlternateBuffer != alternate || record.isVirtual)
            continue;
        if (auto drawn = positions.find(key); drawn != positions.end()) {
            record.row = drawn->second.row;
            record.col = drawn->second.col;
        }
    }

    std::vector<KittyPlacementKey> relative;
    for (const auto& [key, record] : records)
        if (record.isAlternateBuffer == alternate && record.parentImageId && record.parentPlacementId)
            relative.push_back(key);
    KittyPositionMap resolved;
    KittyPlacementKeySet visiting;
    for (const auto& key : relative) {
        // Moving a child does not make positions out of date for the rest: resolving reads it only
        // for roots, and roots are not moved.
        auto position = resolveKittyPlacementPosition(key, positions, resolved, visiting);
        auto found = records.find(key);
        if (!position || found == records.end())
            continue;
        KittyPlacementRecord& record = found->second;
        if (!record.isVirtual) {
            KittyPosition now{record.row, record.col};
            if (auto drawn = positions.find(key); drawn != positions.end())
                now = drawn->second;
            std::int64_t deltaRow = 0;
            if (!(now == *position) && !__builtin_sub_overflow(position->row, now.row, &deltaRow))
                moveKittyPlacementImages(*buffer, key, deltaRow, position->row, position->col);
        }
        record.row = position->row;
        record.col = position->col;
    }
    kittyRelativePlacementsMoved_ = false;
}

} // namespace tervex
