#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tervex {

class Terminal;

// The texts that search sees in a terminal's display buffer: each row joined with the rows
// that continue it after a soft wrap, remembered per ring row between searches. Forgets
// everything when no search prepared it for 15 seconds or when the number of rows changes; the
// owner invalidates it whenever the content changes. Used from the terminal's thread only.
class SearchLineCache {
public:
    static constexpr double linesCacheTimeToLive = 15.0;

    // The text of one logical line. Offsets count characters (grapheme clusters).
    struct Entry {
        std::u16string lineAsString;
        // Where each joined row's part of the text begins; the first is 0.
        std::vector<std::int64_t> lineOffsets;
        // The code unit where each character begins, then the text's length; empty when every
        // code unit is one character.
        std::vector<std::int32_t> characterStarts;

        // A text of its own, one row long.
        static Entry ofText(std::u16string text);

        std::int64_t characterCount() const;
        std::int32_t unitIndex(std::int64_t characterOffset) const;
        // The character holding a code unit (the one it starts or lies inside).
        std::int64_t characterOffset(std::int32_t unitIndex) const;
        // The character after the one a code unit lies inside, or at the boundary it starts.
        std::int64_t characterOffsetRoundingUp(std::int32_t unitIndex) const;
    };

    // Wall-clock seconds since 1 January 2001 UTC; tests give their own.
    using Clock = std::function<double()>;
    static double referenceDateNow();

    explicit SearchLineCache(Terminal& terminal, Clock clock = referenceDateNow);

    void initLinesCache();
    void invalidate();
    const Entry* getLineFromCache(std::int64_t row) const;
    void setLineInCache(std::int64_t row, Entry entry);
    Entry translateBufferLineToStringWithWrap(std::int64_t lineIndex, bool trimRight) const;

    bool hasCache() const { return linesCache_.has_value(); }
    std::size_t slotCount() const { return linesCache_ ? linesCache_->size() : 0; }
    double lastAccessTimestamp() const { return lastAccessTimestamp_; }

private:
    Terminal& terminal_;
    Clock clock_;
    std::optional<std::vector<std::unique_ptr<Entry>>> linesCache_;
    double lastAccessTimestamp_ = 0;
};

} // namespace tervex
