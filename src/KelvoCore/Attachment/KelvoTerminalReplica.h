#pragma once

#include <KelvoProtocol/KelvoSharedMessage.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "terminal_state_v2.pb.h"

namespace kelvo {

enum class KelvoTerminalReplicaApplyResult { applied,
    stale };

enum class KelvoTerminalHistoryPageApplyResult { applied,
    stale,
    reset };

struct KelvoTerminalReplicaRenderState {
    KelvoSharedState state;
    // Index, among the rendered primary included rows, of the first row to display.
    std::int64_t displayViewportStart = 0;
};

// The window of a replica as it is drawn, without copying a row: the held state, the loaded
// primary rows (shared with the replica, valid as long as this value), and the tables in ID
// order. Stays as it was when the replica changes.
struct KelvoTerminalReplicaWindow {
    KelvoSharedState state;
    std::vector<const terminal::v2::Row*> rows;
    // Indices into rows: the server's viewport, and the first row to display.
    std::int64_t viewportStart = 0;
    std::int64_t displayViewportStart = 0;
    std::vector<terminal::v2::Style> styles;
    std::vector<terminal::v2::Hyperlink> hyperlinks;
    // Keeps the rows that are not the state's alive.
    std::vector<std::shared_ptr<const terminal::v2::Row>> olderRows;
};

// The client's copy of one attachment's semantic terminal state, with a window of loaded
// primary rows reaching back beyond it: history pages fetched on demand and, while the user
// reads older rows, the rows that scrolled out of states since, with the style and hyperlink
// tables they use. While the display follows output, rows that scroll out of a state are
// dropped (a page brings them back), so the window is the state's own rows; while it does
// not, the window keeps at most 8192 rows, dropping the oldest. Renders one complete state
// whose primary screen is the whole window.
//
// A plain value used on its owner's thread only. Copies are cheap: the state and each loaded
// row are shared between copies and never changed in place. The window's rows from the held
// state stay in that state; only rows that scrolled out of it or came with pages are copied.
class KelvoTerminalReplica {
public:
    struct HistoryRequest {
        terminal::v2::Anchor before;
        std::uint32_t maximumRows = 0;
    };

    // Throws KelvoTerminalStateV2ValidationError and changes nothing for an invalid state;
    // nothing after validation fails, so the state may be applied in place.
    KelvoTerminalReplicaApplyResult apply(const KelvoSharedState& state);

    // Throws KelvoTerminalStateV2ValidationError. Not all-or-nothing: a failure after the
    // page was taken as new keeps its request identifier, the trimming to its available
    // range and, when the window is full, the table entries stored before. The page's range
    // trims only rows older than the held state's, and its rows before the held state's
    // oldest available line are not loaded.
    KelvoTerminalHistoryPageApplyResult apply(const KelvoSharedHistoryPage& page);

    // A row outside the window changes nothing.
    void updateDisplayViewport(std::int64_t row, bool followsOutput);
    // The index of the loaded row that starts at `start`, if one does.
    std::optional<std::int64_t> loadedRowIndex(const terminal::v2::Anchor& start) const;

    // Whether the rows on display reach the server's screen, where a new state changes rows.
    bool displayReachesScreen() const;

    // The page to ask for next, if more history exists and the window has room for it.
    std::optional<HistoryRequest> historyRequest() const;

    // Absent with no state or no loaded row. Throws KelvoTerminalStateV2ValidationError when
    // the window lost the current viewport's first row.
    std::optional<KelvoTerminalReplicaRenderState> renderState() const;
    // The same window without building a state; the same failure.
    std::optional<KelvoTerminalReplicaWindow> renderWindow() const;

    const std::optional<KelvoSharedState>& state() const noexcept { return state_; }

private:
    using Row = std::shared_ptr<const terminal::v2::Row>;
    using Styles = google::protobuf::RepeatedPtrField<terminal::v2::Style>;
    using Hyperlinks = google::protobuf::RepeatedPtrField<terminal::v2::Hyperlink>;

    static constexpr std::size_t maximumLoadedRows = 8192;
    static constexpr std::uint32_t maximumRequestRows = 256;

    void resetLoadedHistory(const terminal::v2::State& state);
    void mergeLatestState(const terminal::v2::State& state);
    void trimLoadedRows(const terminal::v2::Anchor& oldest, const terminal::v2::Anchor& newest);
    void trimOlderRows(const terminal::v2::Anchor& oldest, const terminal::v2::Anchor& newest);
    void mergeTables(const Styles& styles, const Hyperlinks& hyperlinks);
    void dropUnreferencedTableEntries(const terminal::v2::State& state);
    void dropOldestRows(std::size_t count);
    std::optional<std::size_t> indexOfLoadedRow(const terminal::v2::Anchor& start) const;
    std::size_t firstLoadedRowNotBefore(const terminal::v2::Anchor& anchor) const;
    void pushOlderRow(Row row);
    void popOlderRow(bool front);
    void clearOlderRows();

    // How many cells of the older rows use each style and hyperlink ID (0 not counted).
    struct References {
        std::unordered_map<std::uint32_t, std::int64_t> styles;
        std::unordered_map<std::uint64_t, std::int64_t> hyperlinks;
        void add(const terminal::v2::Row& row, int delta);
    };

    // The loaded window: olderRows_, then the held state's included primary rows from
    // stateRowsBegin_ up to stateRowsEnd_.
    std::size_t loadedRowCount() const noexcept;
    const terminal::v2::Row& loadedRow(std::size_t index) const;
    static const terminal::v2::Row& stateRow(const terminal::v2::State& state, std::size_t index);
    template <class Predicate>
    void removeLoadedRows(const terminal::v2::State* state, Predicate remove);

    std::optional<KelvoSharedState> state_;
    std::deque<Row> olderRows_;
    References olderRowReferences_;
    std::size_t stateRowsBegin_ = 0;
    std::size_t stateRowsEnd_ = 0;
    std::unordered_map<std::uint32_t, terminal::v2::Style> historyStyles_;
    std::unordered_map<std::uint64_t, terminal::v2::Hyperlink> historyHyperlinks_;
    std::optional<terminal::v2::Anchor> displayAnchor_;
    bool followsOutput_ = true;
    bool moreHistoryBefore_ = false;
    std::uint64_t lastHistoryRequestID_ = 0;
};

} // namespace kelvo
