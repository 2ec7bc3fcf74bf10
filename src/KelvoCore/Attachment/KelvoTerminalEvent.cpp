#include <KelvoCore/Attachment/KelvoTerminalEvent.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

namespace kelvo {

namespace {

std::string deterministicEncoding(const google::protobuf::MessageLite& message)
{
    std::string bytes;
    google::protobuf::io::StringOutputStream stream(&bytes);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    message.SerializeToCodedStream(&coded);
    coded.Trim();
    return bytes;
}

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
    return deterministicEncoding(a.state) == deterministicEncoding(b.state);
}
bool samePayload(const KelvoTerminalEvent::HistoryPage& a, const KelvoTerminalEvent::HistoryPage& b)
{
    return deterministicEncoding(a.page) == deterministicEncoding(b.page);
}
bool samePayload(const KelvoTerminalEvent::LeaseChanged& a, const KelvoTerminalEvent::LeaseChanged& b)
{
    return a.readOnly == b.readOnly;
}
bool samePayload(const KelvoTerminalEvent::ClipboardWrite& a, const KelvoTerminalEvent::ClipboardWrite& b)
{
    return a.selection == b.selection && a.contents == b.contents;
}

} // namespace

KelvoTerminalSnapshot terminalSnapshotFromLegacy(const v1::TerminalSnapshot& legacy)
{
    return KelvoTerminalSnapshot{legacy.rows(), legacy.cols(), legacy.contents(), legacy.alternate_screen(),
        legacy.normal_contents()};
}

bool operator==(const KelvoTerminalEvent& a, const KelvoTerminalEvent& b)
{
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

} // namespace kelvo
