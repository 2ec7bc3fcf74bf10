/*
 * Fixes the rules by which KelvoClient's static converters turn wire messages into client values:
 * what is refused, with which exact text, and how absent or unknown fields are read. No connection
 * is made. Workspace and attachment cases start from a valid message made by a helper and spoil a
 * field or two. errorText gives the exception's text or "no error", so passing and failing rows
 * share one comparison.
 */
#include "KelvoCore/ErrorText.h"
#include <KelvoCore/Client/KelvoClient.h>

#include <gtest/gtest.h>

#include <functional>

namespace kelvo {
namespace {

const std::string workspaceID = "0b6f1c2e-8d4a-4f7b-9a3e-5c1d2e3f4a5b";
const std::string terminalID = "1c7a2d3e-9e5b-4a8c-8b4f-6d2e3f4a5b6c";

using test::errorText;

// The fields that are not arguments hold fixed, acceptable values, so a refusal can be traced to
// an argument.
v1::WorkspaceInfo workspace(std::string id, std::string name, std::uint64_t revision = 1)
{
    v1::WorkspaceInfo info;
    info.set_id(std::move(id));
    info.set_name(std::move(name));
    info.set_revision(revision);
    info.set_created_at_unix_ms(17);
    info.set_is_default(true);
    return info;
}

// Carries the workspaceID and terminalID constants and passes every check unedited, so a row fails
// only through its own edit or the terminal it expects.
v1::AttachmentInfo attachment()
{
    v1::AttachmentInfo info;
    info.set_id("2d8b3e4f-0f6c-4b9d-9c5a-7e3f4a5b6c7d");
    info.set_connection_id("3e9c4f5a-1a7d-4c0e-8d6b-8f4a5b6c7d8e");
    info.set_workspace_id(workspaceID);
    info.set_terminal_id(terminalID);
    info.set_role(v1::ATTACHMENT_ROLE_VIEWER);
    info.set_state(v1::ATTACHMENT_STATE_LIVE);
    info.set_created_at_unix_ms(99);
    return info;
}

TEST(ClientValuesTest, CanonicalIdentifierRule)
{
    struct Case {
        std::string id;
        bool passes;
    };
    // Only the written form counts: the all-zero ID passes, while upper case, braces, missing
    // hyphens, a trailing space, an empty string and a final g, which is no hex digit, are
    // refused.
    const Case cases[] = {
        {workspaceID, true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"0B6F1C2E-8D4A-4F7B-9A3E-5C1D2E3F4A5B", false},
        {"{" + workspaceID + "}", false},
        {"0b6f1c2e8d4a4f7b9a3e5c1d2e3f4a5b", false},
        {workspaceID + " ", false},
        {"0b6f1c2e-8d4a-4f7b-9a3e-5c1d2e3f4a5g", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const std::string text = errorText([&] { KelvoClient::workspaceSummary(workspace(c.id, "Main")); });
        EXPECT_EQ(text, c.passes ? "no error" : "unexpected Kelvo message: workspace ID is not a canonical UUID") << c.id;
    }
}

TEST(ClientValuesTest, WorkspaceMetadataRules)
{
    struct Case {
        std::string name;
        std::uint64_t revision;
        bool passes;
    };
    // The longest name is 128: 125 letters plus one three-byte character make 128 bytes and pass,
    // 129 letters fail. Outer spaces are refused rather than trimmed, as are control and format
    // characters. Revision 0 is refused with the same text as a bad name.
    const Case cases[] = {
        {"Main", 1, true},
        {std::string(128, 'a'), 1, true},
        {std::string(128 - 3, 'a') + "\xE4\xB8\xAD", 1, true},
        {std::string(129, 'a'), 1, false},
        {" Main", 1, false},
        {"Main\n", 1, false},
        {"", 1, false},
        {"   ", 1, false},
        {"Ma\tin", 1, false},
        {"Ma\xE2\x80\x8Bin", 1, false}, // U+200B, a format character
        {"Main", 0, false},
    };
    for (const auto& c : cases) {
        const std::string text = errorText([&] { KelvoClient::workspaceSummary(workspace(workspaceID, c.name, c.revision)); });
        EXPECT_EQ(text, c.passes ? "no error" : "unexpected Kelvo message: invalid Workspace metadata") << c.name;
    }
}

TEST(ClientValuesTest, TerminalSummaryTakesPresenceIntoAccount)
{
    v1::TerminalInfo info;
    info.set_id(terminalID);
    info.set_status("running");
    // With the field unset, the terminal counts as interactive, and reportsInteractiveState is
    // what tells this assumption from a host that really said so.
    KelvoTerminalSummary bare = KelvoClient::summary(info);
    EXPECT_TRUE(bare.interactive);
    EXPECT_FALSE(bare.reportsInteractiveState);
    EXPECT_FALSE(bare.exitCode.has_value());
    EXPECT_FALSE(bare.customName.has_value());
    EXPECT_EQ(bare.lifecycle, KelvoTerminalLifecycle::running);

    // False, 0 and the empty string equal the protobuf defaults, so only field presence separates
    // them from unset fields. Reading the plain values would lose an exit code of 0 or a name set
    // to empty.
    info.set_interactive(false);
    info.set_exit_code(0);
    info.set_custom_name("");
    info.set_rows(30);
    info.set_cols(100);
    info.set_display_id(7);
    info.add_argv("/bin/zsh");
    const KelvoTerminalSummary full = KelvoClient::summary(info);
    EXPECT_FALSE(full.interactive);
    EXPECT_TRUE(full.reportsInteractiveState);
    EXPECT_EQ(full.exitCode, std::optional<std::int32_t>(0));
    EXPECT_EQ(full.customName, std::optional<std::string>(""));
    EXPECT_EQ(full.rows, 30u);
    EXPECT_EQ(full.columns, 100u);
    EXPECT_EQ(full.displayID, 7u);
    EXPECT_EQ(full.arguments, std::vector<std::string>{"/bin/zsh"});
}

TEST(ClientValuesTest, LifecycleFallsBackOnTheLegacyStatus)
{
    struct Case {
        int lifecycle;
        const char* status;
        KelvoTerminalLifecycle expected;
    };
    // A known lifecycle number wins over the status text: 1 with "exited" gives creating. Both 0
    // and the unknown 42 fall back on the text, where exactly "running" means running; "Running"
    // and an empty text give exited.
    const Case cases[] = {
        {0, "running", KelvoTerminalLifecycle::running},
        {0, "Running", KelvoTerminalLifecycle::exited},
        {0, "", KelvoTerminalLifecycle::exited},
        {42, "running", KelvoTerminalLifecycle::running},
        {1, "exited", KelvoTerminalLifecycle::creating},
        {3, "running", KelvoTerminalLifecycle::exited},
        {4, "running", KelvoTerminalLifecycle::archived},
    };
    for (const auto& c : cases) {
        v1::TerminalInfo info;
        info.set_lifecycle(static_cast<v1::TerminalLifecycle>(c.lifecycle));
        info.set_status(c.status);
        EXPECT_EQ(KelvoClient::summary(info).lifecycle, c.expected) << c.lifecycle << " " << c.status;
    }
}

TEST(ClientValuesTest, AttachmentChecksInOrder)
{
    EXPECT_EQ(KelvoClient::attachmentSummary(attachment(), workspaceID).role, KelvoAttachmentSummary::Role::viewer);
    const std::string mismatch = "unexpected Kelvo message: Attachment ownership mismatch";
    struct Case {
        std::function<void(v1::AttachmentInfo&)> edit;
        std::string terminal;
        std::string text;
    };
    // The rows also fix which fault is reported when there are two: a foreign workspace hides a
    // malformed terminal ID, and a bad role hides a bad state. An empty expected terminal switches
    // off that comparison, so "BAD" gets past the ownership check and fails on its form instead.
    // The last row names the matching terminal, so it gets as far as the state.
    const Case cases[] = {
        {[](auto& a) { a.set_id("X"); }, "", "unexpected Kelvo message: attachment ID is not a canonical UUID"},
        {[](auto& a) { a.set_connection_id(""); }, "", "unexpected Kelvo message: connection ID is not a canonical UUID"},
        // Another workspace fails before the terminal is looked at.
        {[](auto& a) { a.set_workspace_id("other"); a.set_terminal_id("bad"); }, "", mismatch},
        {[](auto&) {}, "4fad5a6b-2b8e-4d1f-9e7c-9a5b6c7d8e9f", mismatch},
        {[](auto& a) { a.set_terminal_id("BAD"); }, "", "unexpected Kelvo message: terminal ID is not a canonical UUID"},
        {[](auto& a) { a.set_role(v1::ATTACHMENT_ROLE_UNSPECIFIED); }, "", "unexpected Kelvo message: invalid Attachment role"},
        {[](auto& a) { a.set_role(static_cast<v1::AttachmentRole>(9)); a.set_state(v1::ATTACHMENT_STATE_UNSPECIFIED); }, "",
            "unexpected Kelvo message: invalid Attachment role"},
        {[](auto& a) { a.set_state(static_cast<v1::AttachmentState>(7)); }, terminalID,
            "unexpected Kelvo message: invalid Attachment state"},
    };
    for (const auto& c : cases) {
        // Each row edits a fresh copy, so no change carries over to the next.
        v1::AttachmentInfo info = attachment();
        c.edit(info);
        EXPECT_EQ(errorText([&] { KelvoClient::attachmentSummary(info, workspaceID, c.terminal); }), c.text);
    }
}

TEST(ClientValuesTest, RemoteFileMetadataConversion)
{
    v1::FileMetadata metadata;
    metadata.set_path("/srv/a");
    metadata.set_name("a");
    metadata.set_size(5);
    metadata.set_mode(0644);
    // Nanoseconds since the Unix epoch become floating-point seconds: 1.5e18 ns gives 1.5e9 s.
    metadata.set_modified_unix_ns(1'500'000'000'000'000'000);
    metadata.set_kind(v1::FILE_KIND_SYMLINK);
    KelvoRemoteFile file = KelvoClient::remoteFile(metadata);
    EXPECT_EQ(file.kind, KelvoRemoteFileKind::symbolicLink);
    EXPECT_EQ(file.modifiedAt.time_since_epoch().count(), 1'500'000'000.0);
    // Times before 1970 are negative and keep their fraction: -2.5e9 ns gives -2.5 s, where
    // whole-second integer division would give -2.
    metadata.set_modified_unix_ns(-2'500'000'000);
    metadata.set_kind(v1::FILE_KIND_UNSPECIFIED);
    file = KelvoClient::remoteFile(metadata);
    EXPECT_EQ(file.modifiedAt.time_since_epoch().count(), -2.5);
    EXPECT_EQ(file.kind, KelvoRemoteFileKind::other);
    // A kind number the client does not know is read as other, just like the unspecified kind, and
    // is no error.
    metadata.set_kind(static_cast<v1::FileKind>(12));
    EXPECT_EQ(KelvoClient::remoteFile(metadata).kind, KelvoRemoteFileKind::other);
}

TEST(ClientValuesTest, RequestIdentifiersAreFreshLowerCaseUUIDs)
{
    const std::string a = KelvoClient::makeRequestID();
    const std::string b = KelvoClient::makeRequestID();
    EXPECT_NE(a, b);
    // workspaceSummary serves as the checker here: it refuses any ID that is not a canonical
    // lower-case UUID, so not throwing proves the form of the generated one.
    v1::WorkspaceInfo info = workspace(a, "Main");
    EXPECT_NO_THROW(KelvoClient::workspaceSummary(info));
}

} // namespace
} // namespace kelvo
