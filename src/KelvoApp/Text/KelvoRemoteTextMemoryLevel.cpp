/*
 * Holds documents by path and, after each store, drops the ones longest unused until the summed
 * costs fit the budget.
 */
#include <KelvoApp/Text/KelvoRemoteTextMemoryLevel.h>

#include <KelvoApp/Text/KelvoRemoteTextCache.h>

#include <algorithm>
#include <vector>

namespace kelvo {

const KelvoRemoteTextDocument* KelvoRemoteTextMemoryLevel::document(const std::string& path) const
{
    const auto found = entries_.find(path);
    return found == entries_.end() ? nullptr : &found->second.document;
}

void KelvoRemoteTextMemoryLevel::store(const std::string& path, KelvoRemoteTextDocument document,
    Clock::time_point now)
{
    // Worked out before the document is moved into the entry, since the move would leave nothing
    // reliable to measure.
    const std::int64_t cost = std::max(document.byteCount, document.heldBytes());
    entries_.insert_or_assign(path, MemoryEntry{std::move(document), now, cost});
    trimMemoryCache(path);
}

void KelvoRemoteTextMemoryLevel::touch(const std::string& path, Clock::time_point now)
{
    if (const auto found = entries_.find(path); found != entries_.end())
        found->second.lastAccess = now;
}

void KelvoRemoteTextMemoryLevel::trimMemoryCache(const std::string& preserving)
{
    std::int64_t total = 0;
    // Iterators are sorted in place of entries; erasing from an unordered_map invalidates only the
    // erased one, so the others stay usable through the loop.
    std::vector<decltype(entries_)::const_iterator> byAge;
    byAge.reserve(entries_.size());
    for (auto entry = entries_.cbegin(); entry != entries_.cend(); ++entry) {
        total += entry->second.cost;
        byAge.push_back(entry);
    }
    if (total <= KelvoRemoteTextCache::memoryLimit)
        return;
    std::sort(byAge.begin(), byAge.end(),
        [](const auto& a, const auto& b) { return a->second.lastAccess < b->second.lastAccess; });
    for (const auto& entry : byAge) {
        if (total <= KelvoRemoteTextCache::memoryLimit)
            break;
        // The preserved entry stays in the total, so one that is over budget by itself leads to
        // all the others being removed.
        if (entry->first == preserving)
            continue;
        total -= entry->second.cost;
        entries_.erase(entry);
    }
}

} // namespace kelvo
