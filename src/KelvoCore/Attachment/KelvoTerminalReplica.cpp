#include <KelvoCore/Attachment/KelvoTerminalReplica.h>

#include <KelvoProtocol/KelvoMessageEquality.h>
#include <KelvoProtocol/KelvoTerminalStateV2ValidationError.h>
#include <KelvoProtocol/KelvoTerminalStateV2Validator.h>

#include <algorithm>
#include <compare>
#include <unordered_set>
#include <vector>

namespace kelvo {

namespace v2 = terminal::v2;

namespace {

// Anchors order by logical line, then by cell offset.
std::strong_ordering compare(const v2::Anchor& a, const v2::Anchor& b)
{
    if (const auto order = a.logical_line_id() <=> b.logical_line_id(); order != 0) {
        return order;
    }
    return a.cell_offset() <=> b.cell_offset();
}

bool before(const v2::Anchor& a, const v2::Anchor& b)
{
    return compare(a, b) < 0;
}

bool withoutUnknownFields(const v2::Anchor& anchor)
{
    return anchor.GetReflection()->GetUnknownFields(anchor).empty();
}

// The generated equality, kept fields included; the order settles most cases without it.
bool sameAnchor(const v2::Anchor& a, const v2::Anchor& b)
{
    if (compare(a, b) != 0) {
        return false;
    }
    return (withoutUnknownFields(a) && withoutUnknownFields(b)) || a == b;
}

[[noreturn]] void fail(const char* message)
{
    throw KelvoTerminalStateV2ValidationError::invalid(message);
}

template <class Map>
auto sortedValues(const Map& map)
{
    std::vector<const typename Map::mapped_type*> values;
    values.reserve(map.size());
    for (const auto& entry : map) {
        values.push_back(&entry.second);
    }
    std::sort(values.begin(), values.end(), [](const auto* a, const auto* b) { return a->id() < b->id(); });
    return values;
}

} // namespace

KelvoTerminalReplicaApplyResult KelvoTerminalReplica::apply(const KelvoSharedState& state)
{
    const v2::State& next = *state;
    KelvoTerminalStateV2Validator::validate(next);
    const bool sameEpoch = state_ && (*state_)->epoch() == next.epoch();
    if (sameEpoch && (*state_)->generation() >= next.generation()) {
        return KelvoTerminalReplicaApplyResult::stale;
    }
    if (!sameEpoch) {
        resetLoadedHistory(next);
    } else if ((*state_)->cols() == next.cols()) {
        mergeLatestState(next);
    } else {
        // Rows rewrap at a new width, but a user who scrolled away keeps the position.
        const std::optional<v2::Anchor> anchor = displayAnchor_;
        const bool followed = followsOutput_;
        resetLoadedHistory(next);
        if (!followed) {
            followsOutput_ = false;
            displayAnchor_ = anchor;
        }
    }
    state_ = state;
    return KelvoTerminalReplicaApplyResult::applied;
}

KelvoTerminalHistoryPageApplyResult KelvoTerminalReplica::apply(const KelvoSharedHistoryPage& sharedPage)
{
    const v2::HistoryPage& page = *sharedPage;
    KelvoTerminalStateV2Validator::validate(page);
    if (!state_ || page.request_id() <= lastHistoryRequestID_) {
        return KelvoTerminalHistoryPageApplyResult::stale;
    }
    lastHistoryRequestID_ = page.request_id();
    const v2::State& held = **state_;
    if (page.reset_required() || page.epoch() != held.epoch() || page.cols() != held.cols()) {
        resetLoadedHistory(held);
        return KelvoTerminalHistoryPageApplyResult::reset;
    }
    trimOlderRows(page.oldest_available(), page.newest_available());
    if (page.included_rows().empty()) {
        moreHistoryBefore_ = false;
        return KelvoTerminalHistoryPageApplyResult::applied;
    }
    // The held state's rows always stay loaded, so the window is never empty here.
    if (loadedRowCount() == 0 || !before(page.included_end(), loadedRow(0).start())) {
        fail("history page does not precede the loaded range");
    }
    // Available history only shrinks within an epoch: rows before the held state's oldest
    // line are no longer the server's, whatever the page says.
    const v2::Anchor& oldest = held.primary().oldest_available();
    const auto& rows = page.included_rows();
    const auto firstKept = std::find_if(
        rows.begin(), rows.end(), [&](const v2::Row& row) { return !before(row.start(), oldest); });
    if (firstKept == rows.end()) {
        moreHistoryBefore_ = false;
        return KelvoTerminalHistoryPageApplyResult::applied;
    }
    mergeTables(page.styles(), page.hyperlinks());
    const auto kept = static_cast<std::size_t>(rows.end() - firstKept);
    if (loadedRowCount() + kept > maximumLoadedRows) {
        fail("loaded history window is full");
    }
    std::vector<Row> older;
    older.reserve(kept);
    for (auto row = firstKept; row != rows.end(); ++row) {
        older.push_back(std::make_shared<const v2::Row>(*row));
    }
    olderRows_.insert(olderRows_.begin(), older.begin(), older.end());
    moreHistoryBefore_ = firstKept == rows.begin() && page.more_before() && before(oldest, firstKept->start());
    return KelvoTerminalHistoryPageApplyResult::applied;
}

void KelvoTerminalReplica::updateDisplayViewport(std::int64_t row, bool followsOutput)
{
    if (row < 0 || row >= static_cast<std::int64_t>(loadedRowCount())) {
        return;
    }
    followsOutput_ = followsOutput;
    if (followsOutput) {
        displayAnchor_.reset();
    } else {
        displayAnchor_ = loadedRow(static_cast<std::size_t>(row)).start();
    }
}

std::optional<KelvoTerminalReplica::HistoryRequest> KelvoTerminalReplica::historyRequest() const
{
    // States may grow the window past the paging limit, so room can be negative.
    const auto room = static_cast<std::int64_t>(maximumLoadedRows) - static_cast<std::int64_t>(loadedRowCount());
    if (!moreHistoryBefore_ || room <= 0 || loadedRowCount() == 0) {
        return std::nullopt;
    }
    return HistoryRequest{loadedRow(0).start(),
        static_cast<std::uint32_t>(std::min<std::int64_t>(maximumRequestRows, room))};
}

std::optional<KelvoTerminalReplicaRenderState> KelvoTerminalReplica::renderState() const
{
    const std::size_t count = loadedRowCount();
    if (!state_ || count == 0) {
        return std::nullopt;
    }
    const v2::State& held = **state_;
    const v2::Anchor& viewportStart = stateRow(held, held.primary().viewport_start()).start();
    const std::optional<std::size_t> viewportIndex = indexOfLoadedRow(viewportStart);
    if (!viewportIndex) {
        fail("loaded history does not contain the current terminal viewport");
    }

    // The held state's rows move from its copy into the window; only older rows are copied.
    v2::State rendered = held;
    v2::Screen& primary = *rendered.mutable_primary();
    auto& heldRows = *primary.mutable_included_rows();
    heldRows.DeleteSubrange(static_cast<int>(stateRowsEnd_), heldRows.size() - static_cast<int>(stateRowsEnd_));
    heldRows.DeleteSubrange(0, static_cast<int>(stateRowsBegin_));
    std::vector<v2::Row*> fromState(static_cast<std::size_t>(heldRows.size()));
    heldRows.ExtractSubrange(0, heldRows.size(), fromState.data());
    heldRows.Reserve(static_cast<int>(count));
    for (const Row& row : olderRows_) {
        *heldRows.Add() = *row;
    }
    for (v2::Row* row : fromState) {
        heldRows.AddAllocated(row);
    }
    primary.set_viewport_start(static_cast<std::uint32_t>(*viewportIndex));
    *primary.mutable_included_start() = loadedRow(0).start();
    *primary.mutable_included_end() = loadedRow(count - 1).start();
    rendered.clear_styles();
    for (const v2::Style* style : sortedValues(historyStyles_)) {
        *rendered.add_styles() = *style;
    }
    rendered.clear_hyperlinks();
    for (const v2::Hyperlink* hyperlink : sortedValues(historyHyperlinks_)) {
        *rendered.add_hyperlinks() = *hyperlink;
    }

    const std::int64_t bottom = static_cast<std::int64_t>(count) - static_cast<std::int64_t>(held.rows());
    auto display = static_cast<std::int64_t>(*viewportIndex);
    if (!followsOutput_ && displayAnchor_) {
        display = std::max<std::int64_t>(0, bottom);
        for (std::size_t i = 0; i < count; ++i) {
            if (!before(loadedRow(i).start(), *displayAnchor_)) {
                display = static_cast<std::int64_t>(i);
                break;
            }
        }
    }
    return KelvoTerminalReplicaRenderState{KelvoSharedState(std::move(rendered)),
        std::max<std::int64_t>(0, std::min(display, bottom))};
}

void KelvoTerminalReplica::resetLoadedHistory(const v2::State& state)
{
    olderRows_.clear();
    stateRowsBegin_ = 0;
    stateRowsEnd_ = static_cast<std::size_t>(state.primary().included_rows_size());
    historyStyles_.clear();
    for (const v2::Style& style : state.styles()) {
        historyStyles_.insert_or_assign(style.id(), style);
    }
    historyHyperlinks_.clear();
    for (const v2::Hyperlink& hyperlink : state.hyperlinks()) {
        historyHyperlinks_.insert_or_assign(hyperlink.id(), hyperlink);
    }
    displayAnchor_.reset();
    followsOutput_ = true;
    moreHistoryBefore_ = !sameAnchor(state.primary().included_start(), state.primary().oldest_available());
    lastHistoryRequestID_ = 0;
}

void KelvoTerminalReplica::mergeLatestState(const v2::State& state)
{
    const v2::Screen& primary = state.primary();
    trimLoadedRows(primary.oldest_available(), primary.newest_available());
    removeLoadedRows(&**state_,
        [&](const v2::Row& row) { return !before(row.start(), primary.included_start()); });
    // The rows of the held state that scrolled out are kept as copies; the new state's rows
    // stay in it.
    for (std::size_t i = stateRowsBegin_; i < stateRowsEnd_; ++i) {
        olderRows_.push_back(std::make_shared<const v2::Row>(stateRow(**state_, i)));
    }
    stateRowsBegin_ = 0;
    stateRowsEnd_ = static_cast<std::size_t>(primary.included_rows_size());
    for (const v2::Style& style : state.styles()) {
        historyStyles_.insert_or_assign(style.id(), style);
    }
    for (const v2::Hyperlink& hyperlink : state.hyperlinks()) {
        historyHyperlinks_.insert_or_assign(hyperlink.id(), hyperlink);
    }
    dropUnreferencedTableEntries(state);
    const v2::Row* first = !olderRows_.empty() ? olderRows_.front().get()
        : stateRowsEnd_ > stateRowsBegin_      ? &stateRow(state, stateRowsBegin_)
                                               : nullptr;
    moreHistoryBefore_ = !first || !sameAnchor(first->start(), primary.oldest_available());
}

void KelvoTerminalReplica::trimLoadedRows(const v2::Anchor& oldest, const v2::Anchor& newest)
{
    const auto outside = [&](const v2::Anchor& anchor) { return before(anchor, oldest) || before(newest, anchor); };
    removeLoadedRows(state_ ? &**state_ : nullptr, [&](const v2::Row& row) { return outside(row.start()); });
    if (displayAnchor_ && outside(*displayAnchor_)) {
        displayAnchor_ = loadedRowCount() == 0 ? std::nullopt : std::optional<v2::Anchor>(loadedRow(0).start());
    }
}

// A page's range trims only the rows loaded before the held state's: the live screen stays
// whole, and a display anchor on it stays where it is.
void KelvoTerminalReplica::trimOlderRows(const v2::Anchor& oldest, const v2::Anchor& newest)
{
    const auto outside = [&](const v2::Anchor& anchor) { return before(anchor, oldest) || before(newest, anchor); };
    removeLoadedRows(nullptr, [&](const v2::Row& row) { return outside(row.start()); });
    const v2::Anchor& liveStart = (*state_)->primary().included_start();
    if (displayAnchor_ && outside(*displayAnchor_) && before(*displayAnchor_, liveStart)) {
        displayAnchor_ = loadedRow(0).start();
    }
}

// Rows are in anchor order and every predicate here picks rows before or after an anchor, so
// from the state's rows it takes a prefix and a suffix.
template <class Predicate>
void KelvoTerminalReplica::removeLoadedRows(const v2::State* state, Predicate remove)
{
    std::erase_if(olderRows_, [&](const Row& row) { return remove(*row); });
    if (!state) {
        return;
    }
    while (stateRowsBegin_ < stateRowsEnd_ && remove(stateRow(*state, stateRowsBegin_))) {
        ++stateRowsBegin_;
    }
    while (stateRowsEnd_ > stateRowsBegin_ && remove(stateRow(*state, stateRowsEnd_ - 1))) {
        --stateRowsEnd_;
    }
}

void KelvoTerminalReplica::mergeTables(const Styles& styles, const Hyperlinks& hyperlinks)
{
    // Within an epoch an ID names one style or hyperlink for good.
    for (const v2::Style& style : styles) {
        const auto known = historyStyles_.find(style.id());
        if (known != historyStyles_.end() && !(known->second == style)) {
            fail("history style ID changed within epoch");
        }
        historyStyles_.insert_or_assign(style.id(), style);
    }
    for (const v2::Hyperlink& hyperlink : hyperlinks) {
        const auto known = historyHyperlinks_.find(hyperlink.id());
        if (known != historyHyperlinks_.end() && !(known->second == hyperlink)) {
            fail("history hyperlink ID changed within epoch");
        }
        historyHyperlinks_.insert_or_assign(hyperlink.id(), hyperlink);
    }
}

// Called with the state whose rows the window ends with, before it becomes the held one.
void KelvoTerminalReplica::dropUnreferencedTableEntries(const v2::State& state)
{
    std::unordered_set<std::uint32_t> styleIDs;
    std::unordered_set<std::uint64_t> hyperlinkIDs;
    const auto collect = [&](const v2::Row& row) {
        for (const v2::Cell& cell : row.cells()) {
            if (cell.style_id() != 0) {
                styleIDs.insert(cell.style_id());
            }
            if (cell.hyperlink_id() != 0) {
                hyperlinkIDs.insert(cell.hyperlink_id());
            }
        }
    };
    for (const Row& row : olderRows_) {
        collect(*row);
    }
    for (std::size_t i = stateRowsBegin_; i < stateRowsEnd_; ++i) {
        collect(stateRow(state, i));
    }
    for (const v2::Row& row : state.alternate().included_rows()) {
        collect(row);
    }
    std::erase_if(historyStyles_, [&](const auto& entry) { return !styleIDs.contains(entry.first); });
    std::erase_if(historyHyperlinks_, [&](const auto& entry) { return !hyperlinkIDs.contains(entry.first); });
}

std::optional<std::size_t> KelvoTerminalReplica::indexOfLoadedRow(const v2::Anchor& start) const
{
    for (std::size_t i = 0; i < loadedRowCount(); ++i) {
        if (sameAnchor(loadedRow(i).start(), start)) {
            return i;
        }
    }
    return std::nullopt;
}

std::size_t KelvoTerminalReplica::loadedRowCount() const noexcept
{
    return olderRows_.size() + (stateRowsEnd_ - stateRowsBegin_);
}

const v2::Row& KelvoTerminalReplica::loadedRow(std::size_t index) const
{
    if (index < olderRows_.size()) {
        return *olderRows_[index];
    }
    return stateRow(**state_, stateRowsBegin_ + index - olderRows_.size());
}

const v2::Row& KelvoTerminalReplica::stateRow(const v2::State& state, std::size_t index)
{
    return state.primary().included_rows(static_cast<int>(index));
}

} // namespace kelvo
