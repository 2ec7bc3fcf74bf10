// The client's conversions of the server's records, with the checks applied to each.
#include <KelvoCore/Client/KelvoClient.h>

#include <KelvoCore/Support/KelvoUUID.h>
#include <KelvoCore/Support/KelvoUnicode.h>
#include <KelvoProtocol/KelvoProtocolError.h>

namespace kelvo {
namespace {

// Counts bytes of the encoded name, not characters: 42 characters of three bytes make 126 and
// pass, 43 make 129 and fail.
constexpr std::size_t maximumWorkspaceNameBytes = 128;

// The platform's textual form, and nothing but its lower-case spelling.
bool isCanonicalUUID(const std::string& value)
{
    // Parsing alone would also let through other spellings of the same ID. Comparing with the
    // lower-case text rejects them, so IDs can be compared as plain strings everywhere else.
    const std::optional<KelvoUUID> parsed = KelvoUUID::parse(value);
    return parsed && parsed->lowercaseText() == value;
}

bool isValidWorkspaceName(const std::string& name)
{
    // Trimming serves as a test and never repairs the name: " build" trims to "build", differs
    // from the input and is rejected. A name of nothing but whitespace trims to an empty string
    // and fails as well.
    const std::string trimmed = KelvoUnicode::trimmingWhitespaceAndNewlines(name);
    return !trimmed.empty() && trimmed == name && name.size() <= maximumWorkspaceNameBytes && !KelvoUnicode::containsControlOrFormatCharacter(name);
}

} // namespace

// Used both for arguments from the caller and for IDs in server records. The label starts the
// error text, as in "workspace ID is not a canonical UUID".
void KelvoClient::validateCanonicalUUID(const std::string& value, const char* label)
{
    if (!isCanonicalUUID(value))
        throw KelvoProtocolError::unexpectedMessage(std::string(label) + " is not a canonical UUID");
}

// The status text counts only when the lifecycle is none of the four known values. Then exactly
// "running" gives running, and every other text, the empty one included, gives exited.
KelvoTerminalLifecycle KelvoClient::terminalLifecycle(v1::TerminalLifecycle lifecycle, const std::string& legacyStatus)
{
    switch (lifecycle) {
    case v1::TERMINAL_LIFECYCLE_CREATING: return KelvoTerminalLifecycle::creating;
    case v1::TERMINAL_LIFECYCLE_RUNNING: return KelvoTerminalLifecycle::running;
    case v1::TERMINAL_LIFECYCLE_EXITED: return KelvoTerminalLifecycle::exited;
    case v1::TERMINAL_LIFECYCLE_ARCHIVED: return KelvoTerminalLifecycle::archived;
    default: return legacyStatus == "running" ? KelvoTerminalLifecycle::running : KelvoTerminalLifecycle::exited;
    }
}

// Converts without checking anything. Where the record must belong to a known Workspace,
// validateTerminalInfo has to run first.
KelvoTerminalSummary KelvoClient::summary(const v1::TerminalInfo& info)
{
    KelvoTerminalSummary terminal;
    terminal.id = info.id();
    terminal.displayID = info.display_id();
    terminal.name = info.name();
    if (info.has_custom_name())
        terminal.customName = info.custom_name();
    terminal.reportsInteractiveState = info.has_interactive();
    // A record without the field counts as interactive. reportsInteractiveState keeps the
    // difference between a reported true and this assumed one.
    terminal.interactive = info.has_interactive() ? info.interactive() : true;
    terminal.arguments.assign(info.argv().begin(), info.argv().end());
    terminal.workingDirectory = info.cwd();
    terminal.status = info.status();
    if (info.has_exit_code())
        terminal.exitCode = info.exit_code();
    terminal.rows = info.rows();
    terminal.columns = info.cols();
    terminal.workspaceID = info.workspace_id();
    // For a record that passed validateTerminalInfo the status fallback is never reached, because
    // an unspecified lifecycle was already refused there.
    terminal.lifecycle = terminalLifecycle(info.lifecycle(), info.status());
    return terminal;
}

// Throws on the first mismatch: ID spelling, then Workspace, then lifecycle. The Workspace is
// compared byte for byte, so workspaceID has to be in canonical form already.
void KelvoClient::validateTerminalInfo(const v1::TerminalInfo& info, const std::string& workspaceID)
{
    validateCanonicalUUID(info.id(), "terminal ID");
    if (info.workspace_id() != workspaceID) {
        throw KelvoProtocolError::unexpectedMessage("Terminal belongs to the wrong Workspace");
    }
    switch (info.lifecycle()) {
    case v1::TERMINAL_LIFECYCLE_CREATING:
    case v1::TERMINAL_LIFECYCLE_RUNNING:
    case v1::TERMINAL_LIFECYCLE_EXITED:
    case v1::TERMINAL_LIFECYCLE_ARCHIVED: return;
    default: throw KelvoProtocolError::unexpectedMessage("Terminal lifecycle is unspecified");
    }
}

KelvoServerWorkspaceSummary KelvoClient::workspaceSummary(const v1::WorkspaceInfo& info)
{
    validateCanonicalUUID(info.id(), "workspace ID");
    // Revision 0 is treated as a missing revision and refused, just like a bad name; both give the
    // same error.
    if (!isValidWorkspaceName(info.name()) || info.revision() == 0) {
        throw KelvoProtocolError::unexpectedMessage("invalid Workspace metadata");
    }
    return KelvoServerWorkspaceSummary{info.id(), info.name(), info.revision(), info.created_at_unix_ms(),
        info.is_default()};
}

// An empty terminalID accepts attachments of any terminal in the Workspace; a given one must match
// exactly. The Workspace must match in both cases.
KelvoAttachmentSummary KelvoClient::attachmentSummary(const v1::AttachmentInfo& info, const std::string& workspaceID,
    const std::string& terminalID)
{
    validateCanonicalUUID(info.id(), "attachment ID");
    validateCanonicalUUID(info.connection_id(), "connection ID");
    if (info.workspace_id() != workspaceID || (!terminalID.empty() && info.terminal_id() != terminalID)) {
        throw KelvoProtocolError::unexpectedMessage("Attachment ownership mismatch");
    }
    // This matters when no terminalID was given, since then nothing above has looked at the
    // terminal's ID.
    validateCanonicalUUID(info.terminal_id(), "terminal ID");
    KelvoAttachmentSummary attachment;
    // Unknown roles and states are refused rather than mapped to a default, so a summary never
    // carries a guessed value.
    switch (info.role()) {
    case v1::ATTACHMENT_ROLE_VIEWER: attachment.role = KelvoAttachmentSummary::Role::viewer; break;
    case v1::ATTACHMENT_ROLE_CONTROLLER: attachment.role = KelvoAttachmentSummary::Role::controller; break;
    default: throw KelvoProtocolError::unexpectedMessage("invalid Attachment role");
    }
    switch (info.state()) {
    case v1::ATTACHMENT_STATE_SUBSCRIBING: attachment.state = KelvoAttachmentSummary::State::subscribing; break;
    case v1::ATTACHMENT_STATE_SNAPSHOTTING: attachment.state = KelvoAttachmentSummary::State::snapshotting; break;
    case v1::ATTACHMENT_STATE_LIVE: attachment.state = KelvoAttachmentSummary::State::live; break;
    default: throw KelvoProtocolError::unexpectedMessage("invalid Attachment state");
    }
    attachment.id = info.id();
    attachment.connectionID = info.connection_id();
    attachment.workspaceID = info.workspace_id();
    attachment.terminalID = info.terminal_id();
    attachment.createdAtUnixMilliseconds = info.created_at_unix_ms();
    return attachment;
}

// Unlike the other records, an unknown kind is no error here: it becomes other, so one unusual
// entry doesn't spoil a listing.
KelvoRemoteFile KelvoClient::remoteFile(const v1::FileMetadata& metadata)
{
    KelvoRemoteFileKind kind = KelvoRemoteFileKind::other;
    switch (metadata.kind()) {
    case v1::FILE_KIND_REGULAR: kind = KelvoRemoteFileKind::regular; break;
    case v1::FILE_KIND_DIRECTORY: kind = KelvoRemoteFileKind::directory; break;
    case v1::FILE_KIND_SYMLINK: kind = KelvoRemoteFileKind::symbolicLink; break;
    default: break;
    }
    // Nanoseconds become fractional seconds, so 1'500'000'000 gives 1.5. A double can't hold
    // present-day nanosecond counts exactly, so the time may be off by some hundred nanoseconds
    // and shouldn't be used as an exact key.
    const double seconds = static_cast<double>(metadata.modified_unix_ns()) / 1'000'000'000.0;
    return KelvoRemoteFile{metadata.path(), metadata.name(), kind, metadata.size(), metadata.mode(),
        KelvoTimePoint(std::chrono::duration<double>(seconds))};
}

} // namespace kelvo
