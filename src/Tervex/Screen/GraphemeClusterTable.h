#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tervex {

// A terminal's keys for multi-scalar grapheme clusters, dense from firstKey. The table
// is bounded: when full, keys that no cell uses any more are freed and handed out again.
// A cluster keeps at most maxScalars scalars, so its bytes are bounded as well.
class GraphemeClusterTable {
public:
    static constexpr std::int32_t firstKey = 0x400001;
    static constexpr std::size_t defaultCapacity = 1u << 16;
    // Enough for flags, families of emoji and stacked marks; a program can join without end.
    static constexpr std::size_t maxScalars = 32;

    explicit GraphemeClusterTable(std::size_t capacity = defaultCapacity)
        : capacity_(capacity)
    {
    }

    // The key of `cluster` (its first maxScalars scalars), a new one if needed; none when the
    // table is full of live keys.
    // `markLive` is asked, when the table is full, to call its argument for every key in use.
    std::optional<std::int32_t> intern(const std::u32string& cluster,
        const std::function<void(const std::function<void(std::int32_t)>&)>& markLive);
    // The key of a cluster interned lately, found without the map; none when it was not.
    std::optional<std::int32_t> recentKey(std::u32string_view cluster) const
    {
        if (cluster.size() > maxScalars)
            return std::nullopt;
        const std::int32_t key = recent_[recentSlot(cluster)];
        const std::u32string* known = lookup(key);
        if (known && *known == cluster)
            return key;
        return std::nullopt;
    }
    const std::u32string* lookup(std::int32_t key) const
    {
        if (key < firstKey)
            return nullptr;
        auto index = static_cast<std::size_t>(key - firstKey);
        if (index >= byKey_.size() || !byKey_[index])
            return nullptr;
        return &*byKey_[index];
    }
    std::size_t size() const { return byCluster_.size(); }
    std::size_t capacity() const { return capacity_; }
    // Bytes of the scalars held, counted in both directions of the table.
    std::size_t bytes() const { return bytes_; }
    // Grows whenever keys are freed: a key remembered outside the table holds only while it stays.
    std::uint64_t epoch() const { return epoch_; }

private:
    static constexpr std::size_t recentSlots = 256;
    static std::size_t recentSlot(std::u32string_view cluster)
    {
        std::uint32_t hash = 0;
        for (char32_t c : cluster)
            hash = hash * 31 + c;
        return (hash ^ (hash >> 8) ^ (hash >> 16)) % recentSlots;
    }

    std::size_t capacity_;
    // Keys of recently interned clusters by a hash of their scalars, tried before the map.
    std::array<std::int32_t, recentSlots> recent_{};
    std::unordered_map<std::u32string, std::int32_t> byCluster_;
    std::vector<std::optional<std::u32string>> byKey_;
    std::vector<std::int32_t> freeKeys_;
    std::size_t missesSinceSweep_ = 0;
    std::size_t bytes_ = 0;
    std::uint64_t epoch_ = 0;
};

} // namespace tervex
