#include <KelvoApp/LocalShell/KelvoLocalShellEnvironment.h>
#include <KelvoApp/LocalShell/KelvoShellPathEscaping.h>

#include <gtest/gtest.h>

namespace kelvo {

TEST(LocalShellEnvironment, DropsTheOuterTerminalsVariablesAndNamesThisOne)
{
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
    for (const auto& c : {Case{"", "''"}, Case{"/tmp/a b", "'/tmp/a b'"}, Case{"it's", "'it'\\''s'"},
             Case{"$HOME\\\n", "'$HOME\\\n'"}, Case{"ü", "'ü'"}})
        EXPECT_EQ(KelvoShellPathEscaping::escape(c.text), c.escaped) << c.text;
    EXPECT_EQ(KelvoShellPathEscaping::commandLine({"/tmp/a b", "/home/me/it's"}), "'/tmp/a b' '/home/me/it'\\''s' ");
    EXPECT_EQ(KelvoShellPathEscaping::commandLine({}), "");
}

} // namespace kelvo
