/*
 * Turns a cluster's scalars into a small integer key, trying the cheapest source first: the recent
 * slot, then the map, then a freed or new key. Only when the table is full does it ask the caller
 * which keys are live and free the rest. Each stored cluster sits in both `byCluster_` and
 * `byKey_`, which must change together.
 */
#include <Tervex/Screen/GraphemeClusterTable.h>

#include <algorithm>

namespace tervex {

std::optional<std::int32_t> GraphemeClusterTable::intern(const std::u32string& whole,
    const std::function<void(const std::function<void(std::int32_t)>&)>& markLive)
{
    std::u32string kept;
    if (whole.size() > maxScalars)
        kept = whole.substr(0, maxScalars);
    const std::u32string& cluster = whole.size() > maxScalars ? kept : whole;
    std::int32_t& recent = recent_[recentSlot(cluster)];
    // The slot may name a freed or reused key, or another cluster with the same hash, so the text
    // itself is compared.
    if (const std::u32string* known = lookup(recent); known && *known == cluster)
        return recent;
    if (auto found = byCluster_.find(cluster); found != byCluster_.end()) {
        recent = found->second;
        return recent;
    }

    // A sweep scans every cell, so a table full of live keys is swept again only after a
    // share of its capacity in further new clusters.
    if (freeKeys_.empty() && byKey_.size() >= capacity_ && missesSinceSweep_++ % std::max<std::size_t>(1, capacity_ / 16) == 0) {
        // At the default capacity of 65536, full-table misses 0, 4096, 8192 and so on sweep.
        std::vector<bool> live(byKey_.size(), false);
        markLive([&](std::int32_t key) {
            auto index = static_cast<std::size_t>(key - firstKey);
            if (key >= firstKey && index < live.size())
                live[index] = true;
        });
        for (std::size_t index = 0; index < byKey_.size(); ++index) {
            if (live[index] || !byKey_[index])
                continue;
            bytes_ -= 2 * byKey_[index]->size() * sizeof(char32_t);
            // Erase first: the map is searched by the text that the reset destroys.
            byCluster_.erase(*byKey_[index]);
            byKey_[index].reset();
            freeKeys_.push_back(static_cast<std::int32_t>(index) + firstKey);
        }
        if (!freeKeys_.empty())
            ++epoch_;
    }

    std::int32_t key;
    if (!freeKeys_.empty()) {
        key = freeKeys_.back();
        freeKeys_.pop_back();
        byKey_[static_cast<std::size_t>(key - firstKey)] = cluster;
    } else if (byKey_.size() < capacity_) {
        key = static_cast<std::int32_t>(byKey_.size()) + firstKey;
        byKey_.push_back(cluster);
    } else {
        // The recent slot keeps its old key here.
        return std::nullopt;
    }
    byCluster_.emplace(cluster, key);
    bytes_ += 2 * cluster.size() * sizeof(char32_t);
    recent = key;
    return key;
}

} // namespace tervex
