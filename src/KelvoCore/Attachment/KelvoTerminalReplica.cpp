/*
 * Keeps a window of terminal rows built from the latest state and from history pages, and renders
 * it for display. A state either resets the window or is merged into it, depending on its epoch
 * and width; a page adds rows in front. Every read of the window goes through one index space: the
 * older rows first, then a range of the held state's rows. Both parts stay in anchor order, which
 * the binary search and the trimming rely on. The style and hyperlink tables follow the rows, so
 * they must be merged and pruned along with them.
 */
#include <KelvoCore/Attachment/KelvoTerminalReplica.h>

#include <KelvoProtocol/KelvoMessageEquality.h>
#include <KelvoProtocol/KelvoTerminalStateV2ValidationError.h>
#include <KelvoProtocol/KelvoTerminalStateV2Validator.h>

#include <algorithm>
#include <compare>
#include <unordered_set>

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

// The pointers lead into the map and hold only while it is unchanged. Sorting by ID gives a fixed
// order, which iterating an unordered map does not.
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
    // Generations are compared only within an epoch: with 7 held, 7 and 5 are stale and 8 is
    // applied. A state of another epoch is taken whatever its generation.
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
        // Saved with the anchor before the reset, which clears the anchor and turns following back
        // on.
        const bool followed = followsOutput_;
        resetLoadedHistory(next);
        if (!followed) {
            followsOutput_ = false;
            displayAnchor_ = anchor;
        }
    }
    // Stored last, because the merge still reads the rows of the previously held state through
    // state_.
    state_ = state;
    return KelvoTerminalReplicaApplyResult::applied;
}

KelvoTerminalHistoryPageApplyResult KelvoTerminalReplica::apply(const KelvoSharedHistoryPage& sharedPage)
{
    const v2::HistoryPage& page = *sharedPage;
    KelvoTerminalStateV2Validator::validate(page);
    // Request identifiers must rise, so a repeated page or one overtaken by a later answer is
    // dropped before it touches the window.
    if (!state_ || page.request_id() <= lastHistoryRequestID_) {
        return KelvoTerminalHistoryPageApplyResult::stale;
    }
    lastHistoryRequestID_ = page.request_id();
    const v2::State& held = **state_;
    // Rows of another epoch or width cannot be joined to the loaded ones, so the window falls back
    // to the held state's own rows and the display follows output again.
    if (page.reset_required() || page.epoch() != held.epoch() || page.cols() != held.cols()) {
        resetLoadedHistory(held);
        return KelvoTerminalHistoryPageApplyResult::reset;
    }
    // Done before the check for an empty page, since such a page still tells which range is
    // available.
    trimOlderRows(page.oldest_available(), page.newest_available());
    if (page.included_rows().empty()) {
        // An empty page means there is nothing older to fetch; historyRequest stays absent until a
        // later state or a reset works this out anew.
        moreHistoryBefore_ = false;
        return KelvoTerminalHistoryPageApplyResult::applied;
    }
    // The held state's rows always stay loaded, so the window is never empty here.
    if (loadedRowCount() == 0 || !before(page.included_end(), loadedRow(0).start())) {
        // The page's last row must start strictly before the first loaded one; otherwise rows
        // would appear twice or out of order.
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
    // Comes before the rows are added, so an ID that conflicts throws while the row window has
    // none of this page's rows.
    mergeTables(page.styles(), page.hyperlinks());
    const auto kept = static_cast<std::size_t>(rows.end() - firstKept);
    if (loadedRowCount() + kept > maximumLoadedRows) {
        fail("loaded history window is full");
    }
    // Walking backwards while pushing to the front keeps the order: for A, B, C it pushes C, then
    // B, then A, and the deque begins A, B, C.
    for (auto row = rows.end(); row != firstKept;) {
        --row;
        olderRowReferences_.add(*row, 1);
        olderRows_.push_front(std::make_shared<const v2::Row>(*row));
    }
    // More can be asked for only if no row was cut off, the page announces more, and its first row
    // is not already the oldest available line.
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
        // The position is kept as an anchor instead of an index, so it still names the same row
        // after a page puts rows in front of it.
        displayAnchor_ = loadedRow(static_cast<std::size_t>(row)).start();
    }
}

bool KelvoTerminalReplica::displayReachesScreen() const
{
    if (followsOutput_ || !displayAnchor_ || !state_) {
        return true;
    }
    const v2::State& held = **state_;
    const std::optional<std::size_t> viewport = indexOfLoadedRow(stateRow(held, held.primary().viewport_start()).start());
    // With 24 rows on display and the viewport at index 120, a display starting at 96 ends just
    // before it (120 > 120 is false), while one starting at 97 reaches it. A viewport that is not
    // loaded counts as reached.
    return !viewport || firstLoadedRowNotBefore(*displayAnchor_) + held.rows() > *viewport;
}

std::optional<KelvoTerminalReplica::HistoryRequest> KelvoTerminalReplica::historyRequest() const
{
    // States may grow the window past the paging limit, so room can be negative.
    const auto room = static_cast<std::int64_t>(maximumLoadedRows) - static_cast<std::int64_t>(loadedRowCount());
    // The count check also protects loadedRow(0) below, which needs at least one row.
    if (!moreHistoryBefore_ || room <= 0 || loadedRowCount() == 0) {
        return std::nullopt;
    }
    // With 8100 rows loaded there is room for 92, so 92 are asked for instead of the usual 256.
    return HistoryRequest{loadedRow(0).start(),
        static_cast<std::uint32_t>(std::min<std::int64_t>(maximumRequestRows, room))};
}

std::optional<KelvoTerminalReplicaRenderState> KelvoTerminalReplica::renderState() const
{
    std::optional<KelvoTerminalReplicaWindow> window = renderWindow();
    if (!window) {
        return std::nullopt;
    }
    // A full copy, because the held state is shared and must not change in place. Only the primary
    // rows, their range and viewport, and the tables are then replaced by the window's.
    v2::State rendered = *window->state;
    v2::Screen& primary = *rendered.mutable_primary();
    auto& rows = *primary.mutable_included_rows();
    rows.Clear();
    rows.Reserve(static_cast<int>(window->rows.size()));
    for (const v2::Row* row : window->rows) {
        *rows.Add() = *row;
    }
    // The index now counts from the window's first row: a viewport at 0 in the state becomes 40
    // when 40 older rows come before it.
    primary.set_viewport_start(static_cast<std::uint32_t>(window->viewportStart));
    *primary.mutable_included_start() = window->rows.front()->start();
    *primary.mutable_included_end() = window->rows.back()->start();
    *rendered.mutable_styles() = {window->styles.begin(), window->styles.end()};
    *rendered.mutable_hyperlinks() = {window->hyperlinks.begin(), window->hyperlinks.end()};
    return KelvoTerminalReplicaRenderState{KelvoSharedState(std::move(rendered)), window->displayViewportStart};
}

std::optional<KelvoTerminalReplicaWindow> KelvoTerminalReplica::renderWindow() const
{
    const std::size_t count = loadedRowCount();
    if (!state_ || count == 0) {
        return std::nullopt;
    }
    const v2::State& held = **state_;
    const v2::Anchor& viewportStart = stateRow(held, held.primary().viewport_start()).start();
    // Looked up by anchor, since the state's own index ignores the older rows in front and any
    // state rows trimmed from the range.
    const std::optional<std::size_t> viewportIndex = indexOfLoadedRow(viewportStart);
    if (!viewportIndex) {
        fail("loaded history does not contain the current terminal viewport");
    }

    KelvoTerminalReplicaWindow window;
    // The raw pointers collected below lead into this shared state and into the rows held by
    // olderRows. Holding both keeps them valid after the replica drops or replaces its own.
    window.state = *state_;
    window.olderRows.assign(olderRows_.begin(), olderRows_.end());
    window.rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        window.rows.push_back(&loadedRow(i));
    }
    window.viewportStart = static_cast<std::int64_t>(*viewportIndex);
    for (const v2::Style* style : sortedValues(historyStyles_)) {
        window.styles.push_back(*style);
    }
    for (const v2::Hyperlink* hyperlink : sortedValues(historyHyperlinks_)) {
        window.hyperlinks.push_back(*hyperlink);
    }

    // The last start that still fills the display: 100 loaded rows and a height of 24 give 76. It
    // is negative when fewer rows are loaded than the display is high.
    const std::int64_t bottom = static_cast<std::int64_t>(count) - static_cast<std::int64_t>(held.rows());
    auto display = window.viewportStart;
    if (!followsOutput_ && displayAnchor_) {
        const std::size_t atOrAfter = firstLoadedRowNotBefore(*displayAnchor_);
        // If the anchored row is gone, the next loaded one takes its place; an anchor past the
        // last row shows the bottom.
        display = atOrAfter < count ? static_cast<std::int64_t>(atOrAfter) : std::max<std::int64_t>(0, bottom);
    }
    // Limits the start to the bottom first and to 0 last, so a window shorter than the display
    // starts at its first row.
    window.displayViewportStart = std::max<std::int64_t>(0, std::min(display, bottom));
    return window;
}

// Makes the window exactly the included primary rows of the given state. The range set here
// indexes that state, so the caller must hold it already or store it in state_ before the window
// is read.
void KelvoTerminalReplica::resetLoadedHistory(const v2::State& state)
{
    clearOlderRows();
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
    // If the first included row is also the oldest available one, there is nothing before it to
    // fetch.
    moreHistoryBefore_ = !sameAnchor(state.primary().included_start(), state.primary().oldest_available());
    // Identifiers start over, so the next page with a nonzero one is not taken as stale.
    lastHistoryRequestID_ = 0;
}

void KelvoTerminalReplica::mergeLatestState(const v2::State& state)
{
    const v2::Screen& primary = state.primary();
    trimLoadedRows(primary.oldest_available(), primary.newest_available());
    removeLoadedRows(&**state_,
        [&](const v2::Row& row) { return !before(row.start(), primary.included_start()); });
    if (followsOutput_) {
        // Nobody reads the rows that scrolled out; a page brings them back when asked for.
        clearOlderRows();
    } else {
        // The rows of the held state that scrolled out are kept as copies while the user reads
        // older rows; the new state's rows stay in it.
        for (std::size_t i = stateRowsBegin_; i < stateRowsEnd_; ++i) {
            pushOlderRow(std::make_shared<const v2::Row>(stateRow(**state_, i)));
        }
    }
    stateRowsBegin_ = 0;
    stateRowsEnd_ = static_cast<std::size_t>(primary.included_rows_size());
    if (loadedRowCount() > maximumLoadedRows) {
        // With 8180 older rows and 24 from the state, the window has 8204, so the oldest 12 go.
        dropOldestRows(loadedRowCount() - maximumLoadedRows);
    }
    for (const v2::Style& style : state.styles()) {
        historyStyles_.insert_or_assign(style.id(), style);
    }
    for (const v2::Hyperlink& hyperlink : state.hyperlinks()) {
        historyHyperlinks_.insert_or_assign(hyperlink.id(), hyperlink);
    }
    // Must come after the window has its final rows, since it keeps just the entries they and the
    // alternate screen use.
    dropUnreferencedTableEntries(state);
    // Read from the new state directly, as state_ still holds the previous one at this point.
    const v2::Row* first = !olderRows_.empty() ? olderRows_.front().get()
        : stateRowsEnd_ > stateRowsBegin_      ? &stateRow(state, stateRowsBegin_)
                                               : nullptr;
    moreHistoryBefore_ = !first || !sameAnchor(first->start(), primary.oldest_available());
}

// Older rows only: the state's own rows always stay. A display anchor on a dropped row moves
// to the oldest row left.
void KelvoTerminalReplica::dropOldestRows(std::size_t count)
{
    for (count = std::min(count, olderRows_.size()); count > 0; --count) {
        popOlderRow(true);
    }
    if (displayAnchor_ && loadedRowCount() > 0 && before(*displayAnchor_, loadedRow(0).start())) {
        displayAnchor_ = loadedRow(0).start();
    }
}

void KelvoTerminalReplica::trimLoadedRows(const v2::Anchor& oldest, const v2::Anchor& newest)
{
    const auto outside = [&](const v2::Anchor& anchor) { return before(anchor, oldest) || before(newest, anchor); };
    // Without a held state only the older rows are trimmed, as removeLoadedRows skips the state's
    // range for a null pointer.
    removeLoadedRows(state_ ? &**state_ : nullptr, [&](const v2::Row& row) { return outside(row.start()); });
    if (displayAnchor_ && outside(*displayAnchor_)) {
        // An anchor outside the available range moves to the oldest loaded row, or is cleared when
        // nothing is left to point at.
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
        // Needs a loaded row, which the held state's rows provide because this trimming does not
        // touch them.
        displayAnchor_ = loadedRow(0).start();
    }
}

// Rows are in anchor order and every predicate here picks rows before or after an anchor, so
// from the older rows and from the state's rows it takes a prefix and a suffix.
template <class Predicate>
void KelvoTerminalReplica::removeLoadedRows(const v2::State* state, Predicate remove)
{
    while (!olderRows_.empty() && remove(*olderRows_.front())) {
        popOlderRow(true);
    }
    while (!olderRows_.empty() && remove(*olderRows_.back())) {
        popOlderRow(false);
    }
    if (!state) {
        return;
    }
    // The state is shared, so its rows are not erased; the range that counts as loaded is narrowed
    // from either end instead.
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
        // A known ID may come again with the same content. Different content would change the look
        // of rows already loaded, so it is refused.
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

// Called with the state whose rows the window ends with, before it becomes the held one. The
// older rows' references are counted as they come and go, so this reads the state alone.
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
    // The counts have an entry only for IDs in use, so the keys alone tell what the older rows
    // need.
    for (const auto& [id, uses] : olderRowReferences_.styles) {
        styleIDs.insert(id);
    }
    for (const auto& [id, uses] : olderRowReferences_.hyperlinks) {
        hyperlinkIDs.insert(id);
    }
    for (std::size_t i = stateRowsBegin_; i < stateRowsEnd_; ++i) {
        collect(stateRow(state, i));
    }
    // The alternate screen is not part of the window but draws on the same tables; without this,
    // entries that only it uses would be erased.
    for (const v2::Row& row : state.alternate().included_rows()) {
        collect(row);
    }
    std::erase_if(historyStyles_, [&](const auto& entry) { return !styleIDs.contains(entry.first); });
    std::erase_if(historyHyperlinks_, [&](const auto& entry) { return !hyperlinkIDs.contains(entry.first); });
}

// The search gives the first row at or after the anchor, so an exact match still has to be
// checked; an anchor between two rows finds nothing.
std::optional<std::size_t> KelvoTerminalReplica::indexOfLoadedRow(const v2::Anchor& start) const
{
    const std::size_t index = firstLoadedRowNotBefore(start);
    if (index < loadedRowCount() && sameAnchor(loadedRow(index).start(), start)) {
        return index;
    }
    return std::nullopt;
}

std::optional<std::int64_t> KelvoTerminalReplica::loadedRowIndex(const v2::Anchor& start) const
{
    if (const auto index = indexOfLoadedRow(start)) {
        return static_cast<std::int64_t>(*index);
    }
    return std::nullopt;
}

// Rows are in anchor order.
std::size_t KelvoTerminalReplica::firstLoadedRowNotBefore(const v2::Anchor& anchor) const
{
    std::size_t low = 0;
    std::size_t high = loadedRowCount();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (before(loadedRow(middle).start(), anchor)) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

void KelvoTerminalReplica::pushOlderRow(Row row)
{
    // Counted before the move, which leaves the pointer empty.
    olderRowReferences_.add(*row, 1);
    olderRows_.push_back(std::move(row));
}

void KelvoTerminalReplica::popOlderRow(bool front)
{
    const Row& row = front ? olderRows_.front() : olderRows_.back();
    // Must come before the pop, since the reference points at the deque element that the pop
    // destroys.
    olderRowReferences_.add(*row, -1);
    if (front) {
        olderRows_.pop_front();
    } else {
        olderRows_.pop_back();
    }
}

void KelvoTerminalReplica::clearOlderRows()
{
    olderRows_.clear();
    // Rows and counts have to be emptied together; counts left behind would keep unused styles and
    // hyperlinks in the tables.
    olderRowReferences_ = {};
}

void KelvoTerminalReplica::References::add(const v2::Row& row, int delta)
{
    const auto count = [delta](auto& map, auto id) {
        if (id == 0) {
            return;
        }
        // A new ID starts at 0. Three cells with style 5 bring it to 3 when their row is added and
        // back to 0 when it is removed, and then the entry is erased so that the keys name only
        // IDs in use.
        auto& uses = map[id];
        uses += delta;
        if (uses == 0) {
            map.erase(id);
        }
    };
    for (const v2::Cell& cell : row.cells()) {
        count(styles, cell.style_id());
        count(hyperlinks, cell.hyperlink_id());
    }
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
    // With 3 older rows and a range beginning at 2, index 4 is state row 2 + 4 - 3 = 3. The index
    // must be below loadedRowCount(), and past the older rows a state must be held.
    return stateRow(**state_, stateRowsBegin_ + index - olderRows_.size());
}

// Takes the state as an argument because a merge reads rows of both the held state and the
// incoming one.
const v2::Row& KelvoTerminalReplica::stateRow(const v2::State& state, std::size_t index)
{
    return state.primary().included_rows(static_cast<int>(index));
}

} // namespace kelvo
