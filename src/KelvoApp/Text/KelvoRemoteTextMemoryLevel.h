#pragma once

#include <KelvoApp/Text/KelvoRemoteTextDocument.h>

#include <chrono>
#include <string>
#include <unordered_map>

namespace kelvo {

// The text cache's documents held for display, within a byte budget; a document counts what it
// holds in memory, or the bytes of its file as downloaded where those are more. The least
// recently stored or served go first.
class KelvoRemoteTextMemoryLevel {
public:
    using Clock = std::chrono::system_clock;

    bool contains(const std::string& path) const { return entries_.contains(path); }
    // The held document, or null; valid until the level changes.
    const KelvoRemoteTextDocument* document(const std::string& path) const;

    // Holds the document under the path, then evicts others until the level is within budget.
    // The document just stored is never evicted, even when it alone is over budget.
    void store(const std::string& path, KelvoRemoteTextDocument document, Clock::time_point now);
    // Counts a serve from memory as an access; an absent path is left alone.
    void touch(const std::string& path, Clock::time_point now);

private:
    struct MemoryEntry {
        KelvoRemoteTextDocument document;
        Clock::time_point lastAccess;
        std::int64_t cost = 0;
    };

    void trimMemoryCache(const std::string& preserving);

    std::unordered_map<std::string, MemoryEntry> entries_;
};

} // namespace kelvo
