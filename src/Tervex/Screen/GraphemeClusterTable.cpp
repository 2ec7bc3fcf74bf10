#include <Tervex/Screen/GraphemeClusterTable.h>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace tervex {

namespace {

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

constexpr std::size_t recentClusterLimit = 4096;

bool isSingleClusterByRules(std::u32string_view scalars);

} // namespace

bool isSingleGraphemeCluster(std::u32string_view scalars)
{
    if (scalars.empty())
        return false;
    if (scalars.size() == 1)
        return true;
    // A base followed only by extenders (marks, selectors, skin tones, joiners) is one cluster
    // unless the base is a control; that settles most merges without running ICU's rules.
    auto breakClass = [](char32_t c) { return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK); };
    std::size_t end = scalars.size();
    while (end > 1) {
        auto kind = breakClass(scalars[end - 1]);
        if (kind != U_GCB_EXTEND && kind != U_GCB_ZWJ && kind != U_GCB_SPACING_MARK)
            break;
        --end;
    }
    if (end == 1) {
        auto base = breakClass(scalars[0]);
        return base != U_GCB_CONTROL && base != U_GCB_CR && base != U_GCB_LF;
    }
    // Emoji text repeats a few sequences (families, flags, skin tones) and every prefix of
    // them, so the answers of ICU's rules are kept for recent clusters.
    thread_local std::unordered_map<std::u32string, bool> recent;
    std::u32string key(scalars);
    if (auto found = recent.find(key); found != recent.end())
        return found->second;
    if (recent.size() >= recentClusterLimit)
        recent.clear();
    bool single = isSingleClusterByRules(scalars);
    recent.emplace(std::move(key), single);
    return single;
}

namespace {

bool isSingleClusterByRules(std::u32string_view scalars)
{
    std::u16string utf16;
    for (char32_t c : scalars) {
        if (c < 0x10000) {
            utf16.push_back(static_cast<char16_t>(c));
        } else {
            utf16.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            utf16.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    // Opening an iterator loads ICU's rules; one per thread is reused for every check.
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UBreakIterator, BreakIteratorCloser> opened(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        if (U_FAILURE(status))
            opened.reset();
        return opened;
    }();
    if (!iterator)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(iterator.get(), reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()), &status);
    return U_SUCCESS(status) && ubrk_following(iterator.get(), 0) == static_cast<int32_t>(utf16.size());
}

} // namespace

std::optional<std::int32_t> GraphemeClusterTable::intern(const std::u32string& cluster,
    const std::function<void(const std::function<void(std::int32_t)>&)>& markLive)
{
    if (auto found = byCluster_.find(cluster); found != byCluster_.end())
        return found->second;

    // A sweep scans every cell, so a table full of live keys is swept again only after a
    // share of its capacity in further new clusters.
    if (freeKeys_.empty() && byKey_.size() >= capacity_ && missesSinceSweep_++ % std::max<std::size_t>(1, capacity_ / 16) == 0) {
        std::vector<bool> live(byKey_.size(), false);
        markLive([&](std::int32_t key) {
            auto index = static_cast<std::size_t>(key - firstKey);
            if (key >= firstKey && index < live.size())
                live[index] = true;
        });
        for (std::size_t index = 0; index < byKey_.size(); ++index) {
            if (live[index] || !byKey_[index])
                continue;
            byCluster_.erase(*byKey_[index]);
            byKey_[index].reset();
            freeKeys_.push_back(static_cast<std::int32_t>(index) + firstKey);
        }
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
        return std::nullopt;
    }
    byCluster_.emplace(cluster, key);
    return key;
}

const std::u32string* GraphemeClusterTable::lookup(std::int32_t key) const
{
    if (key < firstKey)
        return nullptr;
    auto index = static_cast<std::size_t>(key - firstKey);
    if (index >= byKey_.size() || !byKey_[index])
        return nullptr;
    return &*byKey_[index];
}

} // namespace tervex
