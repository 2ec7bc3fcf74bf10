#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include <endian.h>

namespace tervex {

// Clusters gathered lately, by the bytes they were read from: text repeats its clusters, and one
// seen again costs a compare of its bytes instead of the break rules, its scalars and its key.
// An entry holds what gathering its bytes gave, and stands only while the cluster table has freed
// no key since it was made (`epoch`) and the regional-indicator width is the one it was made with.
class RecentClusters {
public:
    // Bytes after the first scalar that an entry holds; a longer cluster is gathered each time.
    static constexpr std::size_t maxBytes = 30;

    // What gathering gave: the cell's code, the width it shows, how it ends (for what may join it
    // next) and how many bytes after the first scalar it took.
    struct Gathered {
        std::int32_t code = 0;
        std::int8_t shownWidth = 0;
        bool endsWithJoiner = false;
        bool loneRegionalIndicator = false;
        std::uint8_t length = 0;
    };

    // The entry of `first` whose bytes `bytes` begin with, or none.
    const Gathered* find(char32_t first, std::span<const std::uint8_t> bytes, std::uint64_t epoch, bool narrowRegionalIndicators) const
    {
        if (bytes.empty())
            return nullptr;
        const Entry& entry = entries_[indexOf(first, bytes[0])];
        if (entry.first != first || entry.epoch != epoch || entry.narrowRegionalIndicators != narrowRegionalIndicators
            || !startsWith(bytes, entry.bytes.data(), entry.gathered.length))
            return nullptr;
        return &entry.gathered;
    }

    // Keeps what gathering `taken` after `first` gave, in place of the entry it shares a slot with.
    void remember(char32_t first, std::span<const std::uint8_t> taken, const Gathered& gathered, std::uint64_t epoch,
        bool narrowRegionalIndicators)
    {
        if (taken.empty() || taken.size() > maxBytes || taken.size() != gathered.length)
            return;
        Entry& entry = entries_[indexOf(first, taken[0])];
        entry.first = first;
        entry.epoch = epoch;
        entry.narrowRegionalIndicators = narrowRegionalIndicators;
        entry.gathered = gathered;
        std::memcpy(entry.bytes.data(), taken.data(), taken.size());
    }

private:
    // Whether `bytes` begin with the `n` bytes of `known`, which holds words up to 32 bytes: a
    // word at a time where `bytes` hold one, without a call for these few bytes.
    static bool startsWith(std::span<const std::uint8_t> bytes, const std::uint8_t* known, std::size_t n)
    {
        if (bytes.size() < n)
            return false;
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8)
            if (word(bytes.data() + i) != word(known + i))
                return false;
        if (i == n)
            return true;
        if (bytes.size() - i < 8)
            return std::memcmp(bytes.data() + i, known + i, n - i) == 0;
        const std::uint64_t mask = (std::uint64_t(1) << (8 * (n - i))) - 1; // the first bytes, read as the low ones
        return ((word(bytes.data() + i) ^ word(known + i)) & mask) == 0;
    }
    static std::uint64_t word(const std::uint8_t* at)
    {
        std::uint64_t value;
        std::memcpy(&value, at, sizeof value);
        return le64toh(value);
    }

    static constexpr std::size_t entryCount = 64;
    static std::size_t indexOf(char32_t first, std::uint8_t nextByte)
    {
        const std::uint32_t hash = (std::uint32_t(first) * 0x9E3779B1u) ^ (std::uint32_t(nextByte) * 0x85EBCA6Bu);
        return hash >> 26;
    }

    struct Entry {
        char32_t first = 0xFFFFFFFF; // no scalar: an empty entry matches nothing
        bool narrowRegionalIndicators = false;
        std::uint64_t epoch = 0;
        Gathered gathered;
        std::array<std::uint8_t, 32> bytes{}; // maxBytes, then room for a whole last word
    };
    static_assert(entryCount == std::size_t(1) << (32 - 26) && maxBytes / 8 * 8 + 8 <= 32);
    std::array<Entry, entryCount> entries_{};
};

} // namespace tervex
