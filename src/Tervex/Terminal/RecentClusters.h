#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include <endian.h>

namespace tervex {

// Clusters gathered lately, by the bytes they were read from: text repeats its clusters, and one
// seen again costs a compare of its bytes instead of the break rules, its scalars and its key.
// Each slot holds the two clusters that came to it last.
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
        const std::size_t slot = indexOf(first, bytes[0]);
        const std::uint64_t stamp = stampOf(epoch, narrowRegionalIndicators);
        if (const Entry& entry = entries_[slot]; matches(entry, first, bytes, stamp))
            return &entry.gathered;
        if (const Entry& entry = entries_[slot + entryCount]; matches(entry, first, bytes, stamp))
            return &entry.gathered;
        return nullptr;
    }

    // Keeps what gathering `taken` after `first` gave in its slot's first entry. The entry that was
    // there moves to the second one, unless it begins as `taken` does (a cluster that a later
    // scalar extended, say), so that two clusters met in turn that share a slot both stay.
    void remember(char32_t first, std::span<const std::uint8_t> taken, const Gathered& gathered, std::uint64_t epoch,
        bool narrowRegionalIndicators)
    {
        if (taken.empty() || taken.size() > maxBytes || taken.size() != gathered.length)
            return;
        const std::size_t slot = indexOf(first, taken[0]);
        Entry& entry = entries_[slot];
        if (entry.first != first || entry.bytes[0] != taken[0])
            entries_[slot + entryCount] = entry;
        entry.first = first;
        entry.stamp = stampOf(epoch, narrowRegionalIndicators);
        entry.gathered = gathered;
        entry.bytes.fill(0);
        std::memcpy(entry.bytes.data(), taken.data(), taken.size());
        for (std::size_t i = 0; i < entry.shortMasks.size(); ++i) {
            const std::size_t held = std::min<std::size_t>(8, taken.size() - std::min(taken.size(), 8 * i));
            entry.shortMasks[i] = held == 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * held)) - 1;
        }
    }

private:
    static constexpr std::size_t shortBytes = 16;

    struct Entry {
        char32_t first = 0xFFFFFFFF; // no scalar: an empty entry matches nothing
        std::uint64_t stamp = 0;
        Gathered gathered;
        // The bytes of the first two words that are the entry's (as the low ones), for clusters
        // of up to `shortBytes`.
        std::array<std::uint64_t, 2> shortMasks{};
        std::array<std::uint8_t, 32> bytes{}; // maxBytes, then zeros up to a whole last word
    };

    static bool matches(const Entry& entry, char32_t first, std::span<const std::uint8_t> bytes, std::uint64_t stamp)
    {
        return entry.first == first && entry.stamp == stamp && startsWith(bytes, entry);
    }

    // The epoch and the regional-indicator width in one word, compared at once.
    static std::uint64_t stampOf(std::uint64_t epoch, bool narrowRegionalIndicators) { return epoch << 1 | std::uint64_t(narrowRegionalIndicators); }

    // Whether `bytes` begin with the entry's bytes. A cluster of up to two words, where `bytes`
    // hold two words, is two masked compares without a branch; otherwise a word at a time where
    // `bytes` hold one, without a call for these few bytes.
    static bool startsWith(std::span<const std::uint8_t> bytes, const Entry& entry)
    {
        const std::size_t n = entry.gathered.length;
        if (n <= shortBytes && bytes.size() >= shortBytes)
            return (((word(bytes.data()) ^ word(entry.bytes.data())) & entry.shortMasks[0])
                       | ((word(bytes.data() + 8) ^ word(entry.bytes.data() + 8)) & entry.shortMasks[1]))
                == 0;
        return startsWith(bytes, entry.bytes.data(), n);
    }
    // Whether `bytes` begin with the `n` bytes of `known`, which holds words up to 32 bytes.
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

    static_assert(entryCount == std::size_t(1) << (32 - 26) && maxBytes / 8 * 8 + 8 <= 32);
    // Two entries a slot: the slot's first entries, then their second ones.
    std::array<Entry, 2 * entryCount> entries_{};
};

} // namespace tervex
