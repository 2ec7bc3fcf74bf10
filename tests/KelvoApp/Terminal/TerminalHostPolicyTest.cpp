/*
 * Checks which link texts a terminal may open and which clipboard writes it may make. Links are
 * passed to linkURL(), which returns a URL or nullopt. Clipboard tests run on the application's
 * real clipboard, so they need a running QGuiApplication, and the fixture puts a known text there
 * first.
 */
#include <KelvoApp/Terminal/KelvoTerminalHostPolicy.h>

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <string>

namespace kelvo {
namespace {

struct LinkCase {
    std::string text;
    bool opens;
};

// Pads a link of 20 bytes with "a" up to the exact size, so 8192 gives 8172 of them. The size must
// be at least 20, or the unsigned subtraction wraps round.
std::string linkOfBytes(std::size_t size)
{
    const std::string prefix = "https://example.com/";
    return prefix + std::string(size - prefix.size(), 'a');
}

TEST(TerminalHostPolicy, OpensOnlyWebLinksWithAHostAndMailLinks)
{
    const std::vector<LinkCase> cases{
        {"https://example.com/path?q=1#top", true},
        {"http://example.com", true},
        {"HTTPS://EXAMPLE.COM/", true},
        {"Http://example.com", true},
        {"mailto:someone@example.com", true},
        {"mailto:", true},
        {"https://", false},
        {"https:", false},
        {"http:///path", false},
        {"ftp://example.com/file", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ssh://example.com", false},
        {"example.com", false},
        {"", false},
        {"https://exa mple.com", false},
        {"https://example.com/\ta", false},
        {"https://example.com/\na", false},
        {"https://example.com/\xE2\x80\x8D", false}, // zero-width joiner
        {"https://example.com/\xC3", false}, // no valid UTF-8
        {linkOfBytes(8192), true},
        {linkOfBytes(8193), false},
    };
    for (const LinkCase& c : cases) {
        const std::optional<QUrl> url = KelvoTerminalHostPolicy::linkURL(c.text);
        // The text is cut to 60 bytes so that a failure does not print a link of 8192.
        EXPECT_EQ(url.has_value(), c.opens) << c.text.substr(0, 60);
    }
    EXPECT_EQ(KelvoTerminalHostPolicy::linkURL("https://example.com/a?b=c")->toString(),
        QStringLiteral("https://example.com/a?b=c"));
}

class TerminalClipboardTest : public ::testing::Test {
protected:
    // The clipboard is shared by the whole process, so each test starts from this text; finding it
    // again later shows that a write was refused.
    void SetUp() override { clipboard()->setText(QStringLiteral("before"), QClipboard::Clipboard); }

    static QClipboard* clipboard() { return QGuiApplication::clipboard(); }
    static QString text() { return clipboard()->text(QClipboard::Clipboard); }
    static std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
};

TEST_F(TerminalClipboardTest, WritesUtf8TextUpToTheLimit)
{
    KelvoTerminalHostPolicy::writeClipboard(KelvoClipboardSelection::clipboard, bytes("grüß 你好"));
    EXPECT_EQ(text(), QStringLiteral("grüß 你好"));

    // Exactly the limit is still accepted. Since "x" is one byte in UTF-8, the length of the
    // QString equals the number of bytes.
    const std::string largest(KelvoTerminalHostPolicy::maximumClipboardBytes, 'x');
    KelvoTerminalHostPolicy::writeClipboard(KelvoClipboardSelection::clipboard, bytes(largest));
    EXPECT_EQ(text().size(), qsizetype(largest.size()));
}

TEST_F(TerminalClipboardTest, RefusedWritesLeaveTheClipboardAsItWas)
{
    // One byte over the limit, a byte that cannot occur in UTF-8, and the encoding of U+D800,
    // which UTF-8 excludes.
    const std::vector<std::optional<std::vector<std::uint8_t>>> refused{
        bytes(std::string(KelvoTerminalHostPolicy::maximumClipboardBytes + 1, 'x')),
        bytes("bad \xFF bytes"),
        bytes("\xED\xA0\x80"), // a surrogate
    };
    for (const auto& contents : refused) {
        KelvoTerminalHostPolicy::writeClipboard(KelvoClipboardSelection::clipboard, contents);
        EXPECT_EQ(text(), QStringLiteral("before"));
    }
    // The primary selection is ignored for contents and for clearing alike, and must not spill
    // over into the clipboard.
    KelvoTerminalHostPolicy::writeClipboard(KelvoClipboardSelection::primary, bytes("other"));
    KelvoTerminalHostPolicy::writeClipboard(KelvoClipboardSelection::primary, std::nullopt);
    EXPECT_EQ(text(), QStringLiteral("before"));
}

TEST_F(TerminalClipboardTest, AbsentContentsClearTheClipboard)
{
    // Absent contents are a request to clear, unlike refused contents, which change nothing.
    KelvoTerminalHostPolicy::writeClipboard(KelvoClipboardSelection::clipboard, std::nullopt);
    EXPECT_TRUE(text().isEmpty());
}

} // namespace
} // namespace kelvo
