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
// An entry is found by its first scalar's bytes and the byte after them, so that a cluster of one
// scalar has an entry for each byte that came after it; each slot holds the two entries that came
// to it last.
// An entry holds what gathering its bytes gave, and stands only while the cluster table has freed
// no key since it was made (`epoch`) and the regional-indicator width is the one it was made with:
// the entries stand for one stamp of the two at a time, and are forgotten when it changes.
class RecentClusters {
public:
    // Bytes of a cluster, its first scalar's among them, that an entry holds; a longer cluster
    // is gathered each time.
    static constexpr std::size_t maxBytes = 32;

    // What gathering gave: the cell's code, the width it shows, how it ends (for what may join it
    // next) and how many bytes after the first scalar it took.
    struct Gathered {
        std::int32_t code = 0;
        std::int8_t shownWidth = 0;
        bool endsWithJoiner = false;
        bool loneRegionalIndicator = false;
        std::uint8_t length = 0;
    };

    // A cluster known by all its bytes: what gathering gave, and its first scalar with its bytes,
    // the width it shows alone and whether it is a regional indicator.
    struct Known {
        Gathered gathered;
        char32_t first = 0;
        std::uint8_t firstLength = 0;
        std::int8_t firstWidth = 0;
        bool firstIsRegionalIndicator = false;
        std::uint8_t wholeLength = 0; // both lengths' sum, read once a cluster by the loops that step over them

        Known() = default;
        Known(Gathered taken, char32_t firstScalar, std::uint8_t firstBytes, std::int8_t width, bool regionalIndicator)
            : gathered(taken)
            , first(firstScalar)
            , firstLength(firstBytes)
            , firstWidth(width)
            , firstIsRegionalIndicator(regionalIndicator)
            , wholeLength(static_cast<std::uint8_t>(firstBytes + taken.length))
        {
        }

        std::size_t length() const { return wholeLength; }
    };

    // The epoch and the regional-indicator width in one word, compared at once.
    static std::uint64_t stampOf(std::uint64_t epoch, bool narrowRegionalIndicators) { return epoch << 1 | std::uint64_t(narrowRegionalIndicators); }

    // The entry of `first` whose bytes after the first scalar `after` begins with, or none.
    const Gathered* find(char32_t first, std::span<const std::uint8_t> after, std::uint64_t epoch, bool narrowRegionalIndicators) const
    {
        if (after.empty())
            return nullptr;
        std::array<std::uint8_t, 8> encoded{};
        const std::size_t firstLength = encode(first, encoded.data());
        const std::uint64_t key = word(encoded.data()) | std::uint64_t(after[0]) << (8 * firstLength);
        const std::size_t slot = indexOf(key);
        if (stampOf(epoch, narrowRegionalIndicators) != stamp_)
            return nullptr;
        if (const Entry& entry = entries_[slot]; entry.key == key && holdsAfterFirst(after, entry))
            return &entry.known.gathered;
        if (const Entry& entry = entries_[slot + entryCount]; entry.key == key && holdsAfterFirst(after, entry))
            return &entry.known.gathered;
        return nullptr;
    }

    // The entry whose bytes the run holds from `at` (a place inside it), or none. Inline: asked
    // once per cluster of a run, and a call costs as much as the compares.
    [[gnu::always_inline]] const Known* findAt(std::span<const std::uint8_t> run, std::size_t at, std::uint64_t stamp) const
    {
        return stamp == stamp_ ? findAt(run, at) : nullptr;
    }
    // The same with the stamp last given to `use`.
    [[gnu::always_inline]] const Known* findAt(std::span<const std::uint8_t> run, std::size_t at) const
    {
        const std::uint64_t head = headAt(run, at);
        return findByKey(run, at, head & keyMaskOf(std::uint8_t(head)));
    }
    // The same, where the run holds a scalar of `firstLength` bytes at `at`: its lead byte is not read again.
    [[gnu::always_inline]] const Known* findAt(std::span<const std::uint8_t> run, std::size_t at, std::size_t firstLength, std::uint64_t stamp) const
    {
        return stamp == stamp_ ? findByKey(run, at, headAt(run, at) & lowBytes(firstLength + 1)) : nullptr;
    }

    // Makes the entries stand for `stamp`, forgetting them all where they stood for another.
    void use(std::uint64_t stamp)
    {
        if (stamp == stamp_)
            return;
        entries_.fill(Entry{});
        stamp_ = stamp;
    }

    // Keeps what gathering the cluster of bytes `whole` gave, found by its first scalar's bytes and
    // `byteAfterFirst` (the byte after the cluster for one of a single scalar, 0 at the end of the
    // run), in its slot's first entry. The entry that was there moves to the second one, unless
    // it has the same key (a cluster that a later scalar extended, say), so that two clusters met
    // in turn that share a slot both stay.
    void remember(std::span<const std::uint8_t> whole, std::uint8_t byteAfterFirst, const Known& known, std::uint64_t stamp)
    {
        if (whole.empty() || whole.size() > maxBytes || whole.size() != known.length() || known.firstLength == 0)
            return;
        use(stamp);
        const std::uint64_t key = partialWord(whole.data(), known.firstLength) | std::uint64_t(byteAfterFirst) << (8 * known.firstLength);
        const std::size_t slot = indexOf(key);
        Entry& entry = entries_[slot];
        if (entry.key != key)
            entries_[slot + entryCount] = entry;
        entry.key = key;
        entry.known = known;
        entry.length = static_cast<std::uint8_t>(whole.size());
        entry.bytes.fill(0);
        std::memcpy(entry.bytes.data(), whole.data(), whole.size());
        for (std::size_t i = 0; i < entry.masks.size(); ++i) {
            const std::size_t held = std::min<std::size_t>(8, whole.size() - std::min(whole.size(), 8 * i));
            entry.masks[i] = held == 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * held)) - 1;
        }
    }

    // The UTF-8 bytes of a scalar, written to `out`; how many.
    static std::size_t encode(char32_t scalar, std::uint8_t* out)
    {
        if (scalar < 0x80) {
            out[0] = std::uint8_t(scalar);
            return 1;
        }
        if (scalar < 0x800) {
            out[0] = std::uint8_t(0xC0 | scalar >> 6);
            out[1] = std::uint8_t(0x80 | (scalar & 0x3F));
            return 2;
        }
        if (scalar < 0x10000) {
            out[0] = std::uint8_t(0xE0 | scalar >> 12);
            out[1] = std::uint8_t(0x80 | ((scalar >> 6) & 0x3F));
            out[2] = std::uint8_t(0x80 | (scalar & 0x3F));
            return 3;
        }
        out[0] = std::uint8_t(0xF0 | scalar >> 18);
        out[1] = std::uint8_t(0x80 | ((scalar >> 12) & 0x3F));
        out[2] = std::uint8_t(0x80 | ((scalar >> 6) & 0x3F));
        out[3] = std::uint8_t(0x80 | (scalar & 0x3F));
        return 4;
    }

private:
    static constexpr std::size_t shortBytes = 16;

    // The first word of the run from `at`, zeros past its end.
    static std::uint64_t headAt(std::span<const std::uint8_t> run, std::size_t at)
    {
        const std::size_t available = run.size() - at;
        return available >= 8 ? word(run.data() + at) : partialWord(run.data() + at, available);
    }
    // The entry whose bytes the run holds from `at`, found by its key (the run's first scalar
    // there and the byte after it).
    [[gnu::always_inline]] const Known* findByKey(std::span<const std::uint8_t> run, std::size_t at, std::uint64_t key) const
    {
        const std::uint8_t* bytes = run.data() + at;
        const std::size_t available = run.size() - at;
        const std::size_t slot = indexOf(key);
        const Entry* entry = &entries_[slot];
        if (entry->key != key || !holds(bytes, available, *entry)) {
            entry = &entries_[slot + entryCount];
            if (entry->key != key || !holds(bytes, available, *entry))
                return nullptr;
        }
        return &entry->known;
    }

    // Aligned to whole cache lines, which also makes a slot's place a shift of its index.
    struct alignas(64) Entry {
        // The first scalar's bytes and the byte after them, as the low bytes; 0 (no text) when empty.
        std::uint64_t key = 0;
        Known known;
        std::uint8_t length = 0; // of the whole cluster
        // The bytes of each word that are the entry's (as the low ones).
        std::array<std::uint64_t, maxBytes / 8> masks{};
        // maxBytes, then zeros up to a word past the first scalar's longest form
        std::array<std::uint8_t, 40> bytes{};
    };

    // The key's bytes of a word that a byte begins, by the byte's high half: those of the scalar
    // it begins (one for ASCII, else as many as its leading ones; anything else begins no entry's
    // key) and the byte after them.
    static std::uint64_t keyMaskOf(std::uint8_t lead)
    {
        static constexpr std::array<std::uint64_t, 16> masks{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
            0xFFFF, 0xFFFF, 0xFFFF, 0xFF'FFFF, 0xFF'FFFF, 0xFFFF'FFFF, 0xFF'FFFF'FFFF};
        return masks[lead >> 4];
    }
    static std::uint64_t lowBytes(std::size_t n) { return (std::uint64_t(1) << (8 * n)) - 1; }

    // Whether the `available` bytes hold the entry's bytes. Where they hold the words the entry
    // may cover, that is two or four masked compares without a branch.
    [[gnu::always_inline]] static bool holds(const std::uint8_t* bytes, std::size_t available, const Entry& entry)
    {
        const std::size_t n = entry.length;
        const auto differs = [&](std::size_t i) { return (word(bytes + 8 * i) ^ word(entry.bytes.data() + 8 * i)) & entry.masks[i]; };
        if (n <= shortBytes && available >= shortBytes)
            return (differs(0) | differs(1)) == 0;
        if (available >= maxBytes)
            return (differs(0) | differs(1) | differs(2) | differs(3)) == 0;
        return startsWith(std::span(bytes, available), entry.bytes.data(), n);
    }
    // Whether `after` begins with the entry's bytes after its first scalar, of which it has some.
    // Up to two words, where `after` holds two words, are two masked compares without a branch.
    static bool holdsAfterFirst(std::span<const std::uint8_t> after, const Entry& entry)
    {
        const std::size_t n = entry.known.gathered.length;
        const std::uint8_t* known = entry.bytes.data() + entry.known.firstLength;
        if (n == 0)
            return false;
        if (n <= shortBytes && after.size() >= shortBytes) {
            const std::uint64_t low = n >= 8 ? ~std::uint64_t(0) : lowBytes(n);
            const std::uint64_t high = n <= 8 ? 0 : n == 16 ? ~std::uint64_t(0)
                                                            : lowBytes(n - 8);
            return (((word(after.data()) ^ word(known)) & low) | ((word(after.data() + 8) ^ word(known + 8)) & high)) == 0;
        }
        return startsWith(after, known, n);
    }
    // Whether `bytes` begin with the `n` bytes of `known`, which holds whole words past them.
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
        const std::uint64_t mask = lowBytes(n - i); // the first bytes, read as the low ones
        return ((word(bytes.data() + i) ^ word(known + i)) & mask) == 0;
    }
    static std::uint64_t word(const std::uint8_t* at)
    {
        std::uint64_t value;
        std::memcpy(&value, at, sizeof value);
        return le64toh(value);
    }
    // The first `n` bytes (fewer than a word) as the low ones of a word, the rest zeros.
    static std::uint64_t partialWord(const std::uint8_t* at, std::size_t n)
    {
        std::array<std::uint8_t, 8> bytes{};
        std::memcpy(bytes.data(), at, std::min<std::size_t>(n, bytes.size()));
        return word(bytes.data());
    }

    static constexpr std::size_t entryCount = 64;
    static std::size_t indexOf(std::uint64_t key) { return std::size_t((key * 0x9E3779B97F4A7C15u) >> 58); }

    static_assert(entryCount == std::size_t(1) << (64 - 58) && maxBytes % 8 == 0 && maxBytes / 8 == 4 && maxBytes + 8 <= 40);
    static_assert(sizeof(Entry) == 128);
    // Two entries a slot: the slot's first entries, then their second ones.
    std::array<Entry, 2 * entryCount> entries_{};
    std::uint64_t stamp_ = 0; // a new terminal's: epoch 0, wide regional indicators
};

} // namespace tervex
