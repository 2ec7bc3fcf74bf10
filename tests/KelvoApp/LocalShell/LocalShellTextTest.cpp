/*
 * Checks the text handed to a local shell: the environment built from the outer one, and paths
 * quoted as shell words with their control characters found and made visible.
 */
#include <KelvoApp/LocalShell/KelvoLocalShellEnvironment.h>
#include <KelvoApp/LocalShell/KelvoShellPathEscaping.h>

#include <gtest/gtest.h>

namespace kelvo {

TEST(LocalShellEnvironment, DropsTheOuterTerminalsVariablesAndNamesThisOne)
{
    // The outer TERM is replaced, not kept, and the pager variables go along with the window size;
    // of these six only PATH comes through.
    const auto made = KelvoLocalShellEnvironment::make(
        {{"COLUMNS", "80"}, {"LINES", "24"}, {"PAGER", "less"}, {"GIT_PAGER", "cat"}, {"PATH", "/bin"}, {"TERM", "vt100"}});
    const std::map<std::string, std::string> expected
        = {{"PATH", "/bin"}, {"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"TERM_PROGRAM", "Kelvo"}};
    EXPECT_EQ(made, expected);
    EXPECT_EQ(KelvoLocalShellEnvironment::make({}).size(), 3u);
}

TEST(ShellPathEscaping, QuotesEveryPathAndEndsWithOneBlank)
{
    struct Case {
        std::string text;
        std::string escaped;
    };
    // A single quote closes the word, adds an escaped quote and opens a new word, while $, a
    // backslash or a newline stands unchanged inside the quotes.
    for (const auto& c : {Case{"", "''"}, Case{"/tmp/a b", "'/tmp/a b'"}, Case{"it's", "'it'\\''s'"},
             Case{"$HOME\\\n", "'$HOME\\\n'"}, Case{"ü", "'ü'"}})
        EXPECT_EQ(KelvoShellPathEscaping::escape(c.text), c.escaped) << c.text;
    EXPECT_EQ(KelvoShellPathEscaping::commandLine({"/tmp/a b", "/home/me/it's"}), "'/tmp/a b' '/home/me/it'\\''s' ");
    EXPECT_EQ(KelvoShellPathEscaping::commandLine({}), "");
}

TEST(ShellPathEscaping, FindsAndShowsControlCharacters)
{
    struct Case {
        std::string text;
        std::string shown; // empty when the text holds no control character
    };
    // Characters are judged by code point, not by byte: € passes although its UTF-8 form holds the
    // byte 82, and U+0085 is shown as one \x85 although it takes two bytes.
    for (const auto& c : {Case{"/tmp/a b", ""}, Case{"ü €\u00a0\u00ff", ""}, Case{"a\x15"
                                                                                  "b\r",
                                                                                 "a\\x15b\\x0D"},
             Case{"\x1b[201~", "\\x1B[201~"}, Case{"\x7f\t", "\\x7F\\x09"}, Case{"c\u0085\u009b", "c\\x85\\x9B"},
             Case{std::string("n\0", 2), "n\\x00"}}) {
        EXPECT_EQ(KelvoShellPathEscaping::holdsControlCharacter(c.text), !c.shown.empty()) << c.text;
        if (!c.shown.empty()) {
            EXPECT_EQ(KelvoShellPathEscaping::withVisibleControls(c.text), c.shown);
        }
    }
}

} // namespace kelvo
