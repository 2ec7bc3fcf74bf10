#pragma once

#include <KelvoCore/Attachment/KelvoTerminalSnapshot.h>

#include "kelvo.pb.h"
#include "terminal_state_v2.pb.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kelvo {

enum class KelvoClipboardSelection { clipboard,
    primary };

struct KelvoTerminalSize {
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    // 0 means no pixel size is given.
    std::uint32_t pixelWidth = 0;
    std::uint32_t pixelHeight = 0;

    bool operator==(const KelvoTerminalSize&) const = default;
};

// Field by field, nothing checked or changed.
KelvoTerminalSnapshot terminalSnapshotFromLegacy(const v1::TerminalSnapshot& legacy);

// What a live terminal reports to the client. Byte strings are held in std::string.
struct KelvoTerminalEvent {
    struct Output {
        std::string bytes;
    };
    // The last event of its stream.
    struct Exited {
        std::int32_t code = 0;
    };
    struct Error {
        std::string message;
    };
    struct Interactive {
        bool interactive = false;
    };
    struct Snapshot {
        KelvoTerminalSnapshot snapshot;
    };
    struct SemanticState {
        terminal::v2::State state;
    };
    struct HistoryPage {
        terminal::v2::HistoryPage page;
    };
    struct LeaseChanged {
        bool readOnly = false;
    };
    // The history request in flight was given up: it ran out of time or got an answer that
    // does not fit it. The next request may go out.
    struct HistoryUnanswered {
    };
    // Absent contents clear the clipboard; present ones are UTF-8 of at most 262,144 bytes.
    struct ClipboardWrite {
        KelvoClipboardSelection selection = KelvoClipboardSelection::clipboard;
        std::optional<std::string> contents;
    };

    using Value = std::variant<Output, Exited, Error, Interactive, Snapshot, SemanticState, HistoryPage,
        LeaseChanged, ClipboardWrite, HistoryUnanswered>;
    Value value;

    static KelvoTerminalEvent output(std::string bytes) { return {Output{std::move(bytes)}}; }
    static KelvoTerminalEvent exited(std::int32_t code) { return {Exited{code}}; }
    static KelvoTerminalEvent error(std::string message) { return {Error{std::move(message)}}; }
    static KelvoTerminalEvent interactive(bool value) { return {Interactive{value}}; }
    static KelvoTerminalEvent snapshot(KelvoTerminalSnapshot value) { return {Snapshot{std::move(value)}}; }
    static KelvoTerminalEvent semanticState(terminal::v2::State state) { return {SemanticState{std::move(state)}}; }
    static KelvoTerminalEvent historyPage(terminal::v2::HistoryPage page) { return {HistoryPage{std::move(page)}}; }
    static KelvoTerminalEvent leaseChanged(bool readOnly) { return {LeaseChanged{readOnly}}; }
    static KelvoTerminalEvent historyUnanswered() { return {HistoryUnanswered{}}; }
    static KelvoTerminalEvent clipboardWrite(KelvoClipboardSelection selection, std::optional<std::string> contents)
    {
        return {ClipboardWrite{selection, std::move(contents)}};
    }

    // About the bytes the event holds: its payload, a state or page by its encoded size.
    std::size_t byteSize() const;

    // Same case and equal payloads; states and pages compare by their deterministic encoding,
    // unknown fields included.
    friend bool operator==(const KelvoTerminalEvent& a, const KelvoTerminalEvent& b);
};

} // namespace kelvo

template <>
struct std::hash<kelvo::KelvoClipboardSelection> {
    std::size_t operator()(kelvo::KelvoClipboardSelection selection) const noexcept
    {
        return std::hash<int>{}(static_cast<int>(selection));
    }
};
