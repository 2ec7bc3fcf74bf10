/*
 * Checks how a line of source is cut into tokens, how a file name selects the language, and how a
 * token's kind becomes a colour, opacity and weight. The highlighter gets one line at a time and
 * carries nothing over, so a comment begun on an earlier line is not recognised on the next.
 * Expected lists are compared token by token, which fixes where runs split or join as well as
 * their kinds. Whatever the language, the token texts joined together must give back the line.
 */
#include <KelvoApp/Text/KelvoSyntaxHighlighter.h>
#include <KelvoApp/Text/KelvoSyntaxStyle.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo {
namespace {

using Kind = KelvoSyntaxTokenKind;
using Language = KelvoSyntaxLanguage;
using Tokens = std::vector<KelvoSyntaxToken>;

Tokens tokens(std::string_view line, Language language)
{
    return KelvoSyntaxHighlighter::tokens(line, language);
}

TEST(SyntaxLanguageTest, DetectsByLowerCasedNameAndExtension)
{
    // Whole names are tried as well as extensions: Dockerfile is known by name, while
    // Dockerfile.dev has only the unknown extension dev and falls back to plain text. Case is
    // folded first, so main.M counts as m.
    const std::vector<std::pair<std::string, Language::Value>> cases = {
        {"Makefile", Language::shell},
        {"Dockerfile", Language::shell},
        {"Dockerfile.dev", Language::plainText},
        {"main.M", Language::c},
        {"view.MM", Language::cpp},
        {"/a/b.tsx", Language::typescript},
        {"README", Language::plainText},
        {"x.swift", Language::swift},
        {"x.py", Language::python},
        {"x.mjs", Language::javascript},
        {"x.jsonl", Language::json},
        {"x.fish", Language::shell},
        {"x.markdown", Language::markdown},
        {"x.yml", Language::yaml},
        {"x.vue", Language::html},
        {"x.scss", Language::css},
        {"x.h", Language::c},
        {"x.cxx", Language::cpp},
        {"x.rs", Language::rust},
        {"x.go", Language::go},
        {"x.txt", Language::plainText},
    };
    for (const auto& [name, language] : cases)
        EXPECT_EQ(Language::detect(name), language) << name;
}

TEST(SyntaxHighlighterTest, SwiftDeclarationWithEscapedQuoteAndComment)
{
    // The backslash keeps the inner quote from closing the string. Spaces join a neighbouring
    // plain word, as in " s ", and form a token of their own between tokens of other kinds.
    const Tokens expected = {
        {"let", Kind::keyword},
        {" s ", Kind::plain},
        {"=", Kind::punctuation},
        {" ", Kind::plain},
        {R"("a\"b")", Kind::string},
        {" ", Kind::plain},
        {"// note", Kind::comment},
    };
    EXPECT_EQ(tokens(R"(let s = "a\"b" // note)", Language::swift), expected);
}

TEST(SyntaxHighlighterTest, ScannerCases)
{
    struct Case {
        std::string line;
        Language language;
        Tokens expected;
    };
    // An unclosed string runs to the end of the line, so // inside it starts no comment. Adjacent
    // strings or punctuation marks come out as one token. In "\\" the second backslash is the
    // escaped one, so the next quote closes the string. Words are matched by exact case and per
    // language: None is a literal in Python but True stays plain, and interface is a keyword in
    // TypeScript while type is plain in JavaScript.
    const std::vector<Case> cases = {
        {R"(x = "open // not a comment)", Language::swift,
            {{"x ", Kind::plain}, {"=", Kind::punctuation}, {" ", Kind::plain}, {R"("open // not a comment)", Kind::string}}},
        {"'a''b'", Language::python, {{"'a''b'", Kind::string}}},
        {R"("\\" x)", Language::json, {{R"("\\")", Kind::string}, {" x", Kind::plain}}},
        {"#include <stdio.h>", Language::c, {{"#include <stdio.h>", Kind::comment}}},
        {"#include <vector>", Language::cpp, {{"#include <vector>", Kind::comment}}},
        {"echo $HOME # c", Language::shell, {{"echo $HOME ", Kind::plain}, {"# c", Kind::comment}}},
        {"0xFF 1.5e10 1_000", Language::rust,
            {{"0xFF", Kind::number}, {" ", Kind::plain}, {"1.5e10", Kind::number}, {" ", Kind::plain},
                {"1_000", Kind::number}}},
        {"12px -3", Language::css,
            {{"12", Kind::number}, {"px ", Kind::plain}, {"-", Kind::punctuation}, {"3", Kind::number}}},
        {"True False None", Language::python, {{"True False ", Kind::plain}, {"None", Kind::literal}}},
        {"self Self", Language::rust, {{"self", Kind::keyword}, {" ", Kind::plain}, {"Self", Kind::type}}},
        {"set Set", Language::typescript, {{"set", Kind::keyword}, {" ", Kind::plain}, {"Set", Kind::type}}},
        {"type T", Language::javascript, {{"type T", Kind::plain}}},
        {"interface I", Language::typescript, {{"interface", Kind::keyword}, {" I", Kind::plain}}},
        {"yes: on", Language::yaml, {{"yes", Kind::literal}, {":", Kind::punctuation}, {" ", Kind::plain}, {"on", Kind::literal}}},
        {"f();", Language::go, {{"f", Kind::plain}, {"();", Kind::punctuation}}},
        // Words and numbers of other scripts: a word is one token, a digit of another script starts a number.
        {"\xE5\x8F\x98\xE9\x87\x8F = \xD9\xA3", Language::swift,
            {{"\xE5\x8F\x98\xE9\x87\x8F ", Kind::plain}, {"=", Kind::punctuation}, {" ", Kind::plain}, {"\xD9\xA3", Kind::number}}},
        // A combining mark belongs to its character: the accented quote is not a quote.
        {"\"\xCC\x81x\"", Language::swift, {{"\"\xCC\x81", Kind::punctuation}, {"x", Kind::plain}, {"\"", Kind::string}}},
        // A CR inside a line is whitespace.
        {"a\rb", Language::go, {{"a\rb", Kind::plain}}},
        {"", Language::swift, {}},
        {"", Language::html, {}},
    };
    for (const auto& example : cases)
        EXPECT_EQ(tokens(example.line, example.language), example.expected) << example.line;
}

TEST(SyntaxHighlighterTest, MarkdownLinesAreOneTokenEach)
{
    // Leading spaces and tabs are passed over when the kind is chosen but stay in the token's
    // text. A heading needs no space after its #, and a list item has no kind of its own.
    const std::vector<std::pair<std::string, Kind>> cases = {
        {"  ## Title", Kind::heading},
        {"#word", Kind::heading},
        {"> quoted", Kind::comment},
        {"```swift", Kind::keyword},
        {"\t~~~", Kind::keyword},
        {"- item", Kind::plain},
        {"", Kind::plain},
    };
    for (const auto& [line, kind] : cases)
        EXPECT_EQ(tokens(line, Language::markdown), (Tokens{{line, kind}})) << line;
    // Plain text, like Markdown, gives one empty token for an empty line, whereas the Swift and
    // HTML rows above expect no tokens at all.
    EXPECT_EQ(tokens("", Language::plainText), (Tokens{{"", Kind::plain}}));
}

TEST(SyntaxHighlighterTest, MarkupTagsAndComments)
{
    const Tokens expected = {
        {"<", Kind::punctuation},
        {R"(div class="x")", Kind::attribute},
        {">", Kind::punctuation},
        {"text", Kind::plain},
        {"<", Kind::punctuation},
        {"/div", Kind::attribute},
        {">", Kind::punctuation},
    };
    // Everything between the angle brackets is a single attribute token, so the quoted value
    // inside a tag is not marked as a string.
    EXPECT_EQ(tokens(R"(<div class="x">text</div>)", Language::html), expected);
    EXPECT_EQ(tokens("  <!-- note -->", Language::html), (Tokens{{"  <!-- note -->", Kind::comment}}));
    // With no opening mark on this line, the text up to > is taken as the inside of a tag.
    EXPECT_EQ(tokens("still a comment -->", Language::html),
        (Tokens{{"still a comment --", Kind::attribute}, {">", Kind::punctuation}}));
    // Markup keeps each bracket as its own token, unlike the scanned languages, where "();" is
    // one.
    EXPECT_EQ(tokens("<<", Language::html), (Tokens{{"<", Kind::punctuation}, {"<", Kind::punctuation}}));
}

TEST(SyntaxHighlighterTest, TokensAlwaysRebuildTheLine)
{
    // The first literal needs the delimiter word because its text contains )" and would end a
    // plain raw string early. The others add unclosed strings and comments, a trailing backslash,
    // joined emoji, a combining accent and a CR LF inside the line.
    const std::vector<std::string> lines = {
        R"line(func f(_ x: Int) -> String { return "\(x)" } // end)line",
        "def f(a, b='x'):  # comment \"",
        "const t = `a ${b} c`; let n = 0x1F + 3.14;",
        "fn main() { let s: &str = \"\\\\\"; }",
        "  <a href='x'>link</a> <!-- c",
        "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB e\xCC\x81t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
        "\"unterminated \\",
        "a\r\n b",
    };
    // Walks the enumerators as integers, which relies on swift being the first, plainText the last
    // and the values between them having no gaps. A language placed outside that range would not
    // be tested.
    for (int language = Language::swift; language <= Language::plainText; ++language) {
        for (const auto& line : lines) {
            std::string rebuilt;
            for (const auto& token : tokens(line, static_cast<Language::Value>(language)))
                rebuilt += token.text;
            EXPECT_EQ(rebuilt, line) << language;
        }
    }
}

TEST(SyntaxStyleTest, KindsMapToColourOpacityAndWeight)
{
    EXPECT_EQ(KelvoSyntaxStyle::of(Kind::plain), KelvoSyntaxStyle{});
    // Plain text has no foreground at all, which differs from having one at full opacity.
    EXPECT_EQ(KelvoSyntaxStyle::of(Kind::plain).foreground(), std::nullopt);
    EXPECT_EQ(KelvoSyntaxStyle::of(Kind::keyword), (KelvoSyntaxStyle{KelvoSyntaxColor::purple, 0.92, false}));
    EXPECT_EQ(KelvoSyntaxStyle::of(Kind::comment), (KelvoSyntaxStyle{KelvoSyntaxColor::green, 0.72, false}));
    EXPECT_EQ(KelvoSyntaxStyle::of(Kind::heading), (KelvoSyntaxStyle{KelvoSyntaxColor::blue, 0.95, true}));
    EXPECT_EQ(KelvoSyntaxStyle::of(Kind::punctuation), (KelvoSyntaxStyle{KelvoSyntaxColor::secondary, 1, false}));
    const auto comment = KelvoSyntaxStyle::of(Kind::comment).foreground();
    // Stops the test on an empty optional, since the next line dereferences it.
    ASSERT_TRUE(comment);
    // The style's opacity arrives as the colour's alpha.
    EXPECT_DOUBLE_EQ(comment->alpha, 0.72);
}

} // namespace
} // namespace kelvo
