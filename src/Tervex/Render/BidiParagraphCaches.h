#pragma once

#include <Tervex/Render/BidiParagraphLayouter.h>
#include <Tervex/Render/TerminalBidi.h>
#include <Tervex/Screen/BidiPresentationState.h>
#include <Tervex/Screen/BufferLine.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tervex {

class Buffer;
class Terminal;
struct BidiGatheredRow;
struct BidiShapedRow;

using GatheredRows = std::vector<std::shared_ptr<const BidiGatheredRow>>;

// Where a paragraph is and which row objects it is made of.
struct ParagraphKey {
    const Buffer* buffer = nullptr;
    std::int64_t firstRow = 0;
    std::int64_t lastRow = 0;
    std::int64_t revision = 0;
    std::int64_t cols = 0;
    TerminalBidi::FontIdentity font = 0;
    BidiPresentationState state;

    friend bool operator==(const ParagraphKey&, const ParagraphKey&) = default;
};

// What a paragraph contains; colours and other attributes do not enter it.
struct ParagraphContentKey {
    std::uint64_t contentHash = 0;
    std::int64_t rowCount = 0;
    std::int64_t cols = 0;
    TerminalBidi::FontIdentity font = 0;
    BidiPresentationState state;

    friend bool operator==(const ParagraphContentKey&, const ParagraphContentKey&) = default;
};

struct ParagraphKeyHash {
    std::size_t operator()(const ParagraphKey& key) const noexcept;
};

struct ParagraphContentKeyHash {
    std::size_t operator()(const ParagraphContentKey& key) const noexcept;
};

// An identity-cache entry. Row addresses enter the revision, so the entry also holds the rows
// weakly: their allocations cannot be reused by new rows while it lives, and a hit must be made
// of the very same row objects.
struct ParagraphEntry {
    std::shared_ptr<const TerminalBidi::ParagraphResult> result;
    std::vector<std::weak_ptr<const BufferLine>> rows;

    bool isMadeOf(const std::vector<const BufferLinePtr*>& lines) const;
    // What the entry keeps alive, layouts included.
    std::size_t heldBytes() const;
};

// A content-cache entry: the cells row by row, whatever rows the paragraph lies at, so a
// paragraph that moved finds it again.
struct CachedParagraph {
    GatheredRows rows;
    std::vector<std::shared_ptr<const BidiRowLayout>> rowsByOffset;
    BidiDirection baseDirection = BidiDirection::leftToRight;
    std::shared_ptr<const BidiParagraphLayouter> layouter;

    // Guards against contents that hash alike.
    bool matches(const GatheredRows& given) const;
    // Rows shared with other entries count in each of them.
    std::size_t heldBytes() const;
};

// Where a row is gathered from: its object, in one terminal, at one width.
struct RowKey {
    const BufferLine* line = nullptr;
    const Terminal* terminal = nullptr;
    std::int64_t cols = 0;

    friend bool operator==(const RowKey&, const RowKey&) = default;
};

struct RowKeyHash {
    std::size_t operator()(const RowKey& key) const noexcept;
};

// A row-cache entry: what a row object held at one generation, and its forms as last shaped.
// The row is held weakly, so its address is not reused while the entry lives.
struct RowEntry {
    std::weak_ptr<const BufferLine> line;
    std::uint64_t generation = 0;
    std::shared_ptr<const BidiGatheredRow> gathered;
    std::shared_ptr<const BidiShapedRow> shaped; // none until the row is shaped

    bool isOf(const BufferLinePtr& row) const;
    std::size_t heldBytes() const;
};

// The two process-wide paragraph caches, and the rows their paragraphs were gathered from. Each
// is emptied whole when a store finds it full, by entries or by bytes: a long paragraph's
// layouts take megabytes, so the entry count alone would let a growing paragraph hold
// gigabytes. An entry larger than the byte limit is kept alone. The lock is held for one
// lookup or store at a time.
class BidiParagraphCaches {
public:
    static constexpr std::size_t capacity = 256;
    // Rows of several long paragraphs.
    static constexpr std::size_t rowCapacity = 4096;
    static constexpr std::size_t byteCapacity = std::size_t(64) << 20;

    struct Statistics {
        std::size_t paragraphEntries = 0;
        std::size_t contentEntries = 0;
        std::uint64_t paragraphHits = 0;
        std::uint64_t contentHits = 0;
        std::size_t paragraphBytes = 0;
        std::size_t contentBytes = 0;
        std::size_t rowEntries = 0;
        std::size_t rowBytes = 0;
        std::uint64_t rowLayoutsBuilt = 0;
        std::uint64_t rowsGathered = 0;
        std::uint64_t cellsGathered = 0;
        std::uint64_t cellsShaped = 0;
    };

    static BidiParagraphCaches& shared();

    std::shared_ptr<const TerminalBidi::ParagraphResult> findParagraph(const ParagraphKey& key,
        const std::vector<const BufferLinePtr*>& lines);
    void storeParagraph(const ParagraphKey& key, std::shared_ptr<const ParagraphEntry> entry);
    std::shared_ptr<const CachedParagraph> findContent(const ParagraphContentKey& key, const GatheredRows& rows);
    void storeContent(const ParagraphContentKey& key, std::shared_ptr<const CachedParagraph> entry);
    // The entries of the given rows, under one lock; none for a row whose entry is missing or
    // was made of another object or generation.
    std::vector<std::shared_ptr<const RowEntry>> findRows(const Terminal& terminal, std::int64_t cols,
        const std::vector<const BufferLinePtr*>& lines);
    void storeRow(const RowKey& key, std::shared_ptr<const RowEntry> entry);

    // Counts one row layout made from a paragraph's resolution; one relaxed increment.
    void noteRowLayoutBuilt() { rowLayoutsBuilt_.fetch_add(1, std::memory_order_relaxed); }
    // Counts the work of one row gathered from its line and of cells shaped.
    void noteRowGathered(std::size_t cells)
    {
        rowsGathered_.fetch_add(1, std::memory_order_relaxed);
        cellsGathered_.fetch_add(cells, std::memory_order_relaxed);
    }
    void noteCellsShaped(std::size_t cells) { cellsShaped_.fetch_add(cells, std::memory_order_relaxed); }

    Statistics statistics() const;
    void clear();

private:
    mutable std::mutex cacheLock_;
    std::unordered_map<ParagraphKey, std::shared_ptr<const ParagraphEntry>, ParagraphKeyHash> paragraphCache_;
    std::unordered_map<ParagraphContentKey, std::shared_ptr<const CachedParagraph>, ParagraphContentKeyHash> contentCache_;
    std::unordered_map<RowKey, std::shared_ptr<const RowEntry>, RowKeyHash> rowCache_;
    std::size_t paragraphBytes_ = 0;
    std::size_t contentBytes_ = 0;
    std::size_t rowBytes_ = 0;
    std::uint64_t paragraphHits_ = 0;
    std::uint64_t contentHits_ = 0;
    std::atomic<std::uint64_t> rowLayoutsBuilt_ = 0;
    std::atomic<std::uint64_t> rowsGathered_ = 0;
    std::atomic<std::uint64_t> cellsGathered_ = 0;
    std::atomic<std::uint64_t> cellsShaped_ = 0;
};

// Hashes whose values hold within one run of the process only. `hashStep` is one multiply per
// value, for long inputs such as a paragraph's cells; `hashFinish` mixes the result well.
constexpr std::uint64_t hashStep(std::uint64_t seed, std::uint64_t value)
{
    return (((seed << 5) | (seed >> 59)) ^ value) * 0x9E3779B97F4A7C15ull;
}

constexpr std::uint64_t hashFinish(std::uint64_t x)
{
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

constexpr std::uint64_t hashCombine(std::uint64_t seed, std::uint64_t value)
{
    return hashFinish(hashStep(seed, value));
}

} // namespace tervex
