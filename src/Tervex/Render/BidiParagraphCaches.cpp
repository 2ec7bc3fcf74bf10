/*
 * Keeps finished paragraphs and gathered rows for reuse in three maps behind one mutex. A
 * paragraph is looked up by its place and revision, or by its content wherever it lies; rows are
 * looked up by object, terminal and width. Each find checks the entry against the actual rows
 * after the key matches, since a key alone does not prove identity. Each store goes through
 * `store`, which keeps the map's byte count in step with its entries. Results are shared pointers,
 * so they outlive the entry they came from.
 */
#include <Tervex/Render/BidiGatheredRow.h>
#include <Tervex/Render/BidiParagraphCaches.h>

namespace tervex {

namespace {

std::uint64_t hashState(BidiPresentationState state)
{
    return std::hash<BidiPresentationState>{}(state);
}

// Compares control blocks, not addresses, and needs no `lock()`. It works for an expired pointer
// too: that one still differs from every newer row.
bool sameOwner(const std::weak_ptr<const BufferLine>& a, const BufferLinePtr& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

std::size_t heldBytes(const std::u32string& text)
{
    // Short texts live inside the string object itself.
    return text.capacity() > std::u32string().capacity() ? (text.capacity() + 1) * sizeof(char32_t) : 0;
}

std::size_t heldBytes(const BidiRowLayout& layout)
{
    std::size_t bytes = sizeof(BidiRowLayout) + layout.visualCells.capacity() * sizeof(BidiCell)
        + (layout.logicalToVisualCol.capacity() + layout.visualToLogicalCol.capacity()) * sizeof(std::int64_t);
    for (const BidiCell& cell : layout.visualCells) {
        if (cell.display)
            bytes += heldBytes(*cell.display);
    }
    return bytes;
}

std::size_t heldBytes(const std::vector<std::shared_ptr<const BidiRowLayout>>& layouts)
{
    std::size_t bytes = layouts.capacity() * sizeof(layouts.front());
    for (const auto& layout : layouts) {
        if (layout)
            bytes += heldBytes(*layout);
    }
    return bytes;
}

// Empties a cache that cannot take one more entry of `bytes` within both limits.
template <typename Map>
void makeRoom(Map& cache, std::size_t& held, std::size_t bytes, std::size_t capacity)
{
    // Both limits may be reached exactly. With 60 MiB held, a 4 MiB entry still fits, while a 5
    // MiB one empties the map first and then starts it again alone.
    if (cache.size() >= capacity || held + bytes > BidiParagraphCaches::byteCapacity) {
        // clear() keeps the bucket storage, so a full cache starts over without reallocating.
        cache.clear();
        held = 0;
    }
}

template <typename Map, typename Entry>
void store(Map& cache, std::size_t& held, const typename Map::key_type& key, Entry entry,
    std::size_t capacity = BidiParagraphCaches::capacity)
{
    // Measured before `entry` is moved into the map.
    const std::size_t bytes = entry ? entry->heldBytes() : 0;
    const auto old = cache.find(key);
    if (old != cache.end()) {
        // The size is computed afresh, so it must equal what was added when the old entry was
        // stored. An entry that grew or shrank in between would throw off `held`, which is
        // unsigned and would wrap below zero.
        held -= old->second ? old->second->heldBytes() : 0;
        // The old entry leaves before room is checked. Replacing one of 256 entries thus sees 255
        // and does not empty a full map.
        cache.erase(old);
    }
    makeRoom(cache, held, bytes, capacity);
    cache[key] = std::move(entry);
    held += bytes;
}

} // namespace

// Every field that `==` compares goes into the hash. The buffer counts by address only; the key
// does not keep it alive.
std::size_t ParagraphKeyHash::operator()(const ParagraphKey& key) const noexcept
{
    std::uint64_t h = hashCombine(0, std::uint64_t(reinterpret_cast<std::uintptr_t>(key.buffer)));
    h = hashCombine(h, std::uint64_t(key.firstRow));
    h = hashCombine(h, std::uint64_t(key.lastRow));
    h = hashCombine(h, std::uint64_t(key.revision));
    h = hashCombine(h, std::uint64_t(key.cols));
    h = hashCombine(h, key.font);
    return std::size_t(hashCombine(h, hashState(key.state)));
}

// No row position enters, which is what lets a paragraph that scrolled find its entry again.
std::size_t ParagraphContentKeyHash::operator()(const ParagraphContentKey& key) const noexcept
{
    std::uint64_t h = hashCombine(0, key.contentHash);
    h = hashCombine(h, std::uint64_t(key.rowCount));
    h = hashCombine(h, std::uint64_t(key.cols));
    h = hashCombine(h, key.font);
    return std::size_t(hashCombine(h, hashState(key.state)));
}

std::size_t RowKeyHash::operator()(const RowKey& key) const noexcept
{
    std::uint64_t h = hashCombine(0, std::uint64_t(reinterpret_cast<std::uintptr_t>(key.line)));
    h = hashCombine(h, std::uint64_t(reinterpret_cast<std::uintptr_t>(key.terminal)));
    return std::size_t(hashCombine(h, std::uint64_t(key.cols)));
}

// Both tests are needed: the owner tells apart row objects, the generation tells apart states of
// the same object.
bool RowEntry::isOf(const BufferLinePtr& row) const
{
    return sameOwner(line, row) && generation == row->generation();
}

std::size_t RowEntry::heldBytes() const
{
    return sizeof(RowEntry) + (gathered ? gathered->heldBytes : 0) + (shaped ? shaped->heldBytes : 0);
}

// Order matters as well as identity: the same rows in another sequence do not match. The pointers
// in `lines` must not be null.
bool ParagraphEntry::isMadeOf(const std::vector<const BufferLinePtr*>& lines) const
{
    if (lines.size() != rows.size())
        return false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!sameOwner(rows[i], *lines[i]))
            return false;
    }
    return true;
}

std::size_t ParagraphEntry::heldBytes() const
{
    std::size_t bytes = sizeof(ParagraphEntry) + rows.capacity() * sizeof(rows.front());
    // The qualified name is required, because inside a member called `heldBytes` the free
    // overloads are hidden.
    if (result)
        bytes += sizeof(TerminalBidi::ParagraphResult) + tervex::heldBytes(result->rowsByOffset)
            + (result->source ? result->source->heldBytes() : 0);
    return bytes;
}

std::size_t CachedParagraph::heldBytes() const
{
    std::size_t bytes = sizeof(CachedParagraph) + rows.capacity() * sizeof(rows.front())
        + tervex::heldBytes(rowsByOffset) + (layouter ? layouter->heldBytes() : 0);
    for (const auto& row : rows)
        bytes += row ? row->heldBytes : 0;
    return bytes;
}

bool CachedParagraph::matches(const GatheredRows& given) const
{
    if (given.size() != rows.size())
        return false;
    for (std::size_t i = 0; i < given.size(); ++i) {
        // Rows are shared between the paragraphs they are part of; most are the same object.
        if (given[i] != rows[i] && (!given[i] || !rows[i] || !given[i]->sameCells(*rows[i])))
            return false;
    }
    return true;
}

BidiParagraphCaches& BidiParagraphCaches::shared()
{
    // Built on first use; the language guarantees that threads racing here get one fully
    // constructed object.
    static BidiParagraphCaches caches;
    return caches;
}

std::shared_ptr<const TerminalBidi::ParagraphResult> BidiParagraphCaches::findParagraph(const ParagraphKey& key,
    const std::vector<const BufferLinePtr*>& lines)
{
    std::lock_guard lock(cacheLock_);
    const auto it = paragraphCache_.find(key);
    // A stale entry is left in place and counts as a miss; the next store under this key replaces
    // it.
    if (it == paragraphCache_.end() || !it->second->isMadeOf(lines))
        return nullptr;
    ++paragraphHits_;
    return it->second->result;
}

// `entry` must not be null: `store` would accept it as zero bytes, but `findParagraph`
// dereferences whatever it finds.
void BidiParagraphCaches::storeParagraph(const ParagraphKey& key, std::shared_ptr<const ParagraphEntry> entry)
{
    std::lock_guard lock(cacheLock_);
    store(paragraphCache_, paragraphBytes_, key, std::move(entry));
}

std::shared_ptr<const CachedParagraph> BidiParagraphCaches::findContent(const ParagraphContentKey& key,
    const GatheredRows& rows)
{
    std::lock_guard lock(cacheLock_);
    // A key holds one entry, so two contents with equal keys take turns: the later store displaces
    // the earlier one.
    const auto it = contentCache_.find(key);
    if (it == contentCache_.end() || !it->second->matches(rows))
        return nullptr;
    ++contentHits_;
    return it->second;
}

void BidiParagraphCaches::storeContent(const ParagraphContentKey& key, std::shared_ptr<const CachedParagraph> entry)
{
    std::lock_guard lock(cacheLock_);
    store(contentCache_, contentBytes_, key, std::move(entry));
}

std::vector<std::shared_ptr<const RowEntry>> BidiParagraphCaches::findRows(const Terminal& terminal,
    std::int64_t cols, const std::vector<const BufferLinePtr*>& lines)
{
    // Same length and order as `lines`, so the caller can pair entries with rows by index; a miss
    // stays null.
    std::vector<std::shared_ptr<const RowEntry>> entries(lines.size());
    std::lock_guard lock(cacheLock_);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto it = rowCache_.find({lines[i]->get(), &terminal, cols});
        if (it != rowCache_.end() && it->second->isOf(*lines[i]))
            entries[i] = it->second;
    }
    return entries;
}

void BidiParagraphCaches::storeRow(const RowKey& key, std::shared_ptr<const RowEntry> entry)
{
    std::lock_guard lock(cacheLock_);
    // Rows get their own limit of 4096 entries, since one paragraph may bring in many rows.
    store(rowCache_, rowBytes_, key, std::move(entry), rowCapacity);
}

BidiParagraphCaches::Statistics BidiParagraphCaches::statistics() const
{
    std::lock_guard lock(cacheLock_);
    // Positional initialisers: their order must follow the fields of `Statistics`. The atomic
    // counters are bumped without the lock, so they may be slightly ahead of the map figures.
    return {paragraphCache_.size(), contentCache_.size(), paragraphHits_, contentHits_, paragraphBytes_, contentBytes_,
        rowCache_.size(), rowBytes_,
        rowLayoutsBuilt_.load(std::memory_order_relaxed), rowsGathered_.load(std::memory_order_relaxed),
        cellsGathered_.load(std::memory_order_relaxed), cellsShaped_.load(std::memory_order_relaxed)};
}

void BidiParagraphCaches::clear()
{
    std::lock_guard lock(cacheLock_);
    paragraphCache_.clear();
    contentCache_.clear();
    rowCache_.clear();
    // The byte counts must be reset together with the maps, or later stores would find an empty
    // cache full.
    paragraphBytes_ = 0;
    contentBytes_ = 0;
    rowBytes_ = 0;
    paragraphHits_ = 0;
    contentHits_ = 0;
    rowLayoutsBuilt_.store(0, std::memory_order_relaxed);
    rowsGathered_.store(0, std::memory_order_relaxed);
    cellsGathered_.store(0, std::memory_order_relaxed);
    cellsShaped_.store(0, std::memory_order_relaxed);
}

} // namespace tervex
