/*
 * Checks the parsers of OSC payloads against literal input and exact results, with no terminal
 * involved. A test turns its text into a byte view or into split fields through the small helpers,
 * calls one parser and compares what comes back. Most parsers refuse bad input with an empty
 * optional. Image dimensions fall back to automatic instead, and inline content reports a kind
 * that tells an image from a payload to pass on or to ignore.
 */
#include <Tervex/Support/Base64.h>
#include <Tervex/Terminal/OscPayloads.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tervex;

namespace {

// Hands over a pointer into s and its length, so a temporary string must last as long as the
// parsing: keep both in one full expression, as the tests do.
OscBytes bytes(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

std::vector<std::uint8_t> vec(const std::string& s) { return {s.begin(), s.end()}; }

std::optional<SemanticPromptOptions> options(const std::string& text)
{
    auto fields = splitFields(text, ';');
    return parseSemanticPromptOptions(fields);
}

} // namespace

TEST(OscPayloads, Base64RoundTripAndStrictness)
{
    EXPECT_EQ(base64Encode(vec("hi")), "aGk=");
    EXPECT_EQ(base64Encode(vec("")), "");
    EXPECT_EQ(base64Encode(vec("abc")), "YWJj");
    EXPECT_EQ(base64Encode(vec("a")), "YQ==");
    EXPECT_EQ(base64Decode(bytes("aGk=")), vec("hi"));
    EXPECT_EQ(base64Decode(bytes("YQ==")), vec("a"));
    EXPECT_EQ(base64Decode(bytes("")), vec(""));
    // Decoding refuses the whole input rather than skipping what it can't read: "aG\nk=" is "aGk="
    // with a line feed inside, "aGk" lacks its padding, and "YQ=a" has data after the padding.
    for (auto bad : {"??", "aG\nk=", "aGk", "a=Gk", "YQ=a", "Y===", "aGk*"})
        EXPECT_FALSE(base64Decode(bytes(bad)).has_value()) << bad;
}

TEST(OscPayloads, SemanticPromptOptions)
{
    using Mode = SemanticPromptCursorClickMode;
    EXPECT_EQ(options("")->clickMode(), SemanticPromptClickMode::none());
    // A nonzero click_events wins over cl, while click_events=0 leaves the choice to cl, as two
    // lines further down.
    EXPECT_EQ(options("click_events=1;cl=m")->clickMode(), SemanticPromptClickMode::clickEventsAbsolute());
    EXPECT_EQ(options("cl=m")->clickMode(), SemanticPromptClickMode::cursorKeys(Mode::multiple));
    EXPECT_EQ(options("click_events=0;cl=v")->clickMode(), SemanticPromptClickMode::cursorKeys(Mode::conservativeVertical));
    EXPECT_EQ(options("click_events=2")->clickMode(), SemanticPromptClickMode::clickEventsRelative());
    EXPECT_EQ(options("k=r")->kind, SemanticPromptKind::right);
    // With a repeated key the last value counts.
    EXPECT_EQ(options("k=s;k=c")->kind, SemanticPromptKind::continuation);
    EXPECT_TRUE(options("special_key=1")->specialKeys);
    // A field without an equals sign and the key aid don't spoil the k that follows, but a known
    // key with a value outside its set refuses all the options.
    EXPECT_EQ(options("bare;aid=12;k=i")->kind, SemanticPromptKind::initial);
    for (auto bad : {"k=x", "k=", "cl=W", "click_events=3", "special_key=yes"})
        EXPECT_FALSE(options(bad).has_value()) << bad;
}

TEST(OscPayloads, ProgressReports)
{
    using S = ProgressReportState;
    // A missing or empty value for state 1 means 0, and numbers are clamped to 0 to 100, so 150
    // becomes 100 and -5 becomes 0. Remove drops its value, indeterminate keeps one only if given,
    // and fields after the value are ignored. "4;10" is refused, not read as state 1.
    struct Case {
        std::string payload;
        std::optional<ProgressReport> expected;
    } cases[] = {
        {"4;1;50", ProgressReport{S::set, 50}},
        {"4;1", ProgressReport{S::set, 0}},
        {"4;1;", ProgressReport{S::set, 0}},
        {"4;3", ProgressReport{S::indeterminate, std::nullopt}},
        {"4;3;40", ProgressReport{S::indeterminate, 40}},
        {"4;0;50", ProgressReport{S::remove, std::nullopt}},
        {"4;1;150", ProgressReport{S::set, 100}},
        {"4;1;-5", ProgressReport{S::set, 0}},
        {"4;1;+7", ProgressReport{S::set, 7}},
        {"4;2;30;x", ProgressReport{S::error, 30}},
        {"4;1;abc", std::nullopt},
        {"4;5", std::nullopt},
        {"4;10", std::nullopt},
        {"4", std::nullopt},
        {"hello", std::nullopt},
        {"4;/", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseProgressReport(bytes(c.payload)), c.expected) << c.payload;
}

TEST(OscPayloads, Notifications)
{
    auto n = parseNotification(bytes("notify;Title;Body"));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->title, "Title");
    EXPECT_EQ(n->body, "Body");
    // Only the first two semicolons separate, so the body may hold more of them.
    EXPECT_EQ(parseNotification(bytes("notify;T;a;b"))->body, "a;b");
    // Empty title and body are accepted as long as both separators are there.
    n = parseNotification(bytes("notify;;"));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->title, "");
    EXPECT_EQ(n->body, "");
    EXPECT_FALSE(parseNotification(bytes("notify;Title")));
    EXPECT_FALSE(parseNotification(bytes("other;a;b")));
    EXPECT_FALSE(parseNotification(bytes("notify;\xff;b")));
}

TEST(OscPayloads, InlineFileDimensions)
{
    using R = ImageSizeRequest;
    // Cells stop at 199 and pixels at 4095; larger values, zero percent, fractions and a capital
    // PX give automatic, not the nearest allowed size.
    struct Case {
        std::string value;
        R expected;
    } cases[] = {
        {"10", R::cells(10)},
        {"199", R::cells(199)},
        {"200", R::automatic()},
        {"4095px", R::pixels(4095)},
        {"4096px", R::automatic()},
        {"100%", R::percent(100)},
        {"0%", R::automatic()},
        {"10PX", R::automatic()},
        {"+5", R::cells(5)},
        {"-5", R::automatic()},
        {"auto", R::automatic()},
        {"1.5", R::automatic()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseImageDimension({{"width", c.value}}, "width"), c.expected) << c.value;
    EXPECT_EQ(parseImageDimension({}, "width"), R::automatic());
}

TEST(OscPayloads, InlineContent)
{
    using C = InlineContent::Case;
    auto image = parseInlineContent(bytes("File=name=YS5wbmc=;inline=1;width=10;height=50%:aGk="));
    ASSERT_EQ(image.kind, C::image);
    EXPECT_EQ(image.data, vec("hi"));
    EXPECT_EQ(image.width, ImageSizeRequest::cells(10));
    EXPECT_EQ(image.height, ImageSizeRequest::percent(50));
    EXPECT_TRUE(image.preserveAspectRatio);

    EXPECT_FALSE(parseInlineContent(bytes("File=inline=1;preserveAspectRatio=true:aGk=")).preserveAspectRatio);
    EXPECT_EQ(parseInlineContent(bytes("File=inline=0;inline=1:aGk=")).kind, C::image);
    // The bare field costs the width after it, yet the inline=1 before it still makes this an
    // image.
    EXPECT_EQ(parseInlineContent(bytes("File=inline=1;bare;width=5:aGk=")).width, ImageSizeRequest::automatic());

    // A well-formed payload that isn't an inline file is passed on, which includes "file" in lower
    // case. One without an equals sign, without the colon before the data, or with bad base64 or
    // UTF-8 is ignored.
    struct Case {
        std::string payload;
        C expected;
    } cases[] = {
        {"File=inline=0:aGk=", C::passOn},
        {"File=size=2:aGk=", C::passOn},
        {"file=inline=1:aGk=", C::passOn},
        {"SetUserVar=foo=YmFy", C::passOn},
        {"File=inline=1", C::ignored},
        {"File=inline=1:aG\nk=", C::ignored},
        {"no equals", C::ignored},
        {"\xff=x", C::ignored},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseInlineContent(bytes(c.payload)).kind, c.expected) << c.payload;
}
