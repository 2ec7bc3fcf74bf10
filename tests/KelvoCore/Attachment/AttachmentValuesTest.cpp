/*
 * Pins down what an attachment answers when it implements only the required methods, and how the
 * values that travel through it compare. MinimalAttachment leaves every optional method to the
 * interface, so the first test sees the defaults. The other tests compare sizes, snapshots
 * converted from the older message, and events of different kinds and contents.
 */
#include <KelvoCore/Attachment/KelvoTerminalAttaching.h>

#include "peers/TestAsync.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

// Supplies only what every attachment must.
class MinimalAttachment final : public KelvoTerminalAttaching {
public:
    const KelvoTerminalSummary& terminal() const override { return summary; }
    const std::string& history() const override { return text; }
    const std::optional<KelvoTerminalSnapshot>& snapshot() const override { return none; }
    bool readOnly() const override { return false; }
    const std::string& resumeToken() const override { return text; }
    std::shared_ptr<KelvoTerminalEventStream> events() const override { return stream; }
    asio::awaitable<void> sendInput(std::string) override { co_return; }
    asio::awaitable<void> resize(KelvoTerminalSize) override { co_return; }
    asio::awaitable<void> detach() override { co_return; }

    // The accessors above return references, so these must be members that live as long as the
    // attachment.
    KelvoTerminalSummary summary;
    std::string text;
    std::optional<KelvoTerminalSnapshot> none;
    // Made once and then shared, so that repeated calls to events() return the same stream.
    std::shared_ptr<KelvoTerminalEventStream> stream = std::make_shared<KelvoTerminalEventStream>();
};

TEST(AttachmentValuesTest, DefaultsOfTheInterface)
{
    MinimalAttachment attachment;
    EXPECT_EQ(attachment.semanticStateVersion(), 0u);
    EXPECT_EQ(attachment.historyPagingVersion(), 0u);
    EXPECT_EQ(attachment.clipboardWriteVersion(), 0u);
    EXPECT_EQ(attachment.sessionObjectsVersion(), 0u);
    EXPECT_EQ(attachment.attachmentID(), "");
    test::runSync(attachment.requestHistory(terminal::v2::Anchor(), 100));
    EXPECT_EQ(attachment.events(), attachment.events());
    EXPECT_EQ(attachment.events()->size(), 0u);
}

TEST(AttachmentValuesTest, SizesAndSnapshots)
{
    // The last two members default to 0 when left out. The extra parentheses keep the commas
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ((KelvoTerminalSize{24, 80}), (KelvoTerminalSize{24, 80, 0, 0}));
    EXPECT_NE((KelvoTerminalSize{24, 80}), (KelvoTerminalSize{24, 80, 1, 0}));

    v1::TerminalSnapshot legacy;
    legacy.set_rows(24);
    legacy.set_cols(80);
    legacy.set_contents("screen");
    legacy.set_alternate_screen(true);
    // No normal contents are set yet, so the converted value must equal one that leaves that
    // member at its default.
    EXPECT_EQ(terminalSnapshotFromLegacy(legacy), (KelvoTerminalSnapshot{24, 80, "screen", true}));
    legacy.set_normal_contents("normal");
    EXPECT_EQ(terminalSnapshotFromLegacy(legacy).normalContents, "normal");
}

TEST(AttachmentValuesTest, EventEquality)
{
    using E = KelvoTerminalEvent;
    EXPECT_EQ(E::output("ab"), E::output("ab"));
    EXPECT_NE(E::output("ab"), E::output("ac"));
    // A clipboard write without contents differs from one with empty contents.
    EXPECT_NE(E::clipboardWrite(KelvoClipboardSelection::clipboard, std::nullopt),
        E::clipboardWrite(KelvoClipboardSelection::clipboard, std::string()));
    EXPECT_EQ(E::clipboardWrite(KelvoClipboardSelection::primary, std::nullopt),
        E::clipboardWrite(KelvoClipboardSelection::primary, std::nullopt));
    EXPECT_NE(E::clipboardWrite(KelvoClipboardSelection::primary, "x"),
        E::clipboardWrite(KelvoClipboardSelection::clipboard, "x"));
    EXPECT_EQ(E::leaseChanged(true), E::leaseChanged(true));
    // The same payload in two kinds of event must not compare equal.
    EXPECT_NE(E::leaseChanged(true), E::interactive(true));
    EXPECT_NE(E::leaseChanged(true), E::leaseChanged(false));
    EXPECT_NE(E::exited(0), E::error(""));

    terminal::v2::State a;
    // Field 999 goes in as an unknown field, so the two states differ only in data that the
    // schema's accessors do not show. Equality has to count it, and holds again once b carries the
    // same field and value.
    a.GetReflection()->MutableUnknownFields(&a)->AddVarint(999, 1);
    terminal::v2::State b;
    EXPECT_NE(E::semanticState(a), E::semanticState(b));
    b.GetReflection()->MutableUnknownFields(&b)->AddVarint(999, 1);
    EXPECT_EQ(E::semanticState(a), E::semanticState(b));
    EXPECT_EQ(E::historyPage({}), E::historyPage({}));
}

} // namespace
} // namespace kelvo
