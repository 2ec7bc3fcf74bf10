/*
 * Compares terminal events, measures them and turns the legacy snapshot message into the client's
 * struct. Equality first matches the variant's case, then hands both payloads to the samePayload
 * overload for that case, so a case added to the variant needs an overload here before the
 * comparison compiles. Size goes through a visitor with a catch-all, so a new case compiles there
 * and counts as 0 until it gets its own overload.
 */
#include <KelvoCore/Attachment/KelvoTerminalEvent.h>

#include <KelvoProtocol/KelvoMessageEquality.h>

namespace kelvo {

namespace {

bool samePayload(const KelvoTerminalEvent::Output& a, const KelvoTerminalEvent::Output& b) { return a.bytes == b.bytes; }
bool samePayload(const KelvoTerminalEvent::Exited& a, const KelvoTerminalEvent::Exited& b) { return a.code == b.code; }
bool samePayload(const KelvoTerminalEvent::Error& a, const KelvoTerminalEvent::Error& b) { return a.message == b.message; }
bool samePayload(const KelvoTerminalEvent::Interactive& a, const KelvoTerminalEvent::Interactive& b)
{
    return a.interactive == b.interactive;
}
bool samePayload(const KelvoTerminalEvent::Snapshot& a, const KelvoTerminalEvent::Snapshot& b)
{
    return a.snapshot == b.snapshot;
}
bool samePayload(const KelvoTerminalEvent::SemanticState& a, const KelvoTerminalEvent::SemanticState& b)
{
    return messagesEqual(a.state, b.state);
}
bool samePayload(const KelvoTerminalEvent::HistoryPage& a, const KelvoTerminalEvent::HistoryPage& b)
{
    return messagesEqual(a.page, b.page);
}
bool samePayload(const KelvoTerminalEvent::LeaseChanged& a, const KelvoTerminalEvent::LeaseChanged& b)
{
    return a.readOnly == b.readOnly;
}
bool samePayload(const KelvoTerminalEvent::ClipboardWrite& a, const KelvoTerminalEvent::ClipboardWrite& b)
{
    return a.selection == b.selection && a.contents == b.contents;
}
// The case has no fields, so two of them are equal as soon as their cases match.
bool samePayload(const KelvoTerminalEvent::HistoryUnanswered&, const KelvoTerminalEvent::HistoryUnanswered&)
{
    return true;
}

} // namespace

KelvoTerminalSnapshot terminalSnapshotFromLegacy(const v1::TerminalSnapshot& legacy)
{
    return KelvoTerminalSnapshot{legacy.rows(), legacy.cols(), legacy.contents(), legacy.alternate_screen(),
        legacy.normal_contents()};
}

bool operator==(const KelvoTerminalEvent& a, const KelvoTerminalEvent& b)
{
    // With equal indexes, std::get below asks b for the case it holds; for different cases it
    // would throw std::bad_variant_access.
    if (a.value.index() != b.value.index()) {
        return false;
    }
    return std::visit(
        [&b](const auto& left) {
            using Case = std::decay_t<decltype(left)>;
            return samePayload(left, std::get<Case>(b.value));
        },
        a.value);
}

namespace {

struct EventBytes {
    std::size_t operator()(const KelvoTerminalEvent::Output& output) const { return output.bytes.size(); }
    std::size_t operator()(const KelvoTerminalEvent::Error& error) const { return error.message.size(); }
    std::size_t operator()(const KelvoTerminalEvent::Snapshot& s) const
    {
        // Both texts count: 300 bytes of contents and 200 of normal contents give 500.
        return s.snapshot.contents.size() + s.snapshot.normalContents.size();
    }
    std::size_t operator()(const KelvoTerminalEvent::SemanticState& state) const { return state.state.ByteSizeLong(); }
    std::size_t operator()(const KelvoTerminalEvent::HistoryPage& page) const { return page.page.ByteSizeLong(); }
    std::size_t operator()(const KelvoTerminalEvent::ClipboardWrite& write) const
    {
        // A write that clears the clipboard has no contents and counts as 0, like a write of an
        // empty string.
        return write.contents ? write.contents->size() : 0;
    }
    // Taken by the cases without an overload above, since a non-template overload wins when both
    // match equally well.
    std::size_t operator()(const auto&) const { return 0; }
};

} // namespace

std::size_t KelvoTerminalEvent::byteSize() const { return std::visit(EventBytes{}, value); }

} // namespace kelvo
