// bash with prompts carrying shell-integration marks runs under tervex-headless; the dump shows
// each cell's content code (1 prompt, 3 continuation prompt, 5 input, 6 output) and each row's
// prompt marks.
#include "HeadlessRun.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace conformance;

namespace {

// The prompt opens with A (a prompt starts) and ends with B (input starts); PS0 marks the
// output with C after a command line was read; PROMPT_COMMAND ends the command with D and its
// status. The secondary prompt is a continuation prompt.
const std::string shell = "export PS1='\\[\\e]133;A\\a\\]$ \\[\\e]133;B\\a\\]' PS2='\\[\\e]133;A;k=c\\a\\]> \\[\\e]133;B\\a\\]'"
                          " PS0='\\e]133;C\\a' PROMPT_COMMAND='printf \"\\e]133;D;%s\\a\" $?';"
                          " exec bash --norc --noprofile -i";

// The same prompt asking that a click in the command line moves the shell's cursor by cursor
// keys within the line.
const std::string clickableShell = "export PS1='\\[\\e]133;A;cl=line\\a\\]$ \\[\\e]133;B\\a\\]' PS0='\\e]133;C\\a';"
                                   " exec bash --norc --noprofile -i";

RunResult runBash(const std::string& script, const std::string& keys, int cols, int rows)
{
    auto folder = temporaryFolder();
    auto keysPath = folder + "/keys";
    writeFile(keysPath, keys);
    auto run = runHeadless({"--cols", std::to_string(cols), "--rows", std::to_string(rows), "--steps", "--dump",
                               "--marks", "--", "bash", "--norc", "--noprofile", "-c", script},
        keysPath);
    std::remove(keysPath.c_str());
    ::rmdir(folder.c_str());
    return run;
}

std::string lastScreen(const std::string& dump)
{
    auto start = dump.rfind("@@ step ");
    start = start == std::string::npos ? 0 : dump.find('\n', start) + 1;
    return dump.substr(start);
}

TEST(ShellIntegration, MarksPromptInputAndOutput)
{
    auto run = runBash(shell, "printf abc\r\necho 'a\r\nb'\r\nexit 3\r\n", 30, 10);
    EXPECT_EQ(run.exitCode, 3);
    // Output that ends mid-row is followed by a prompt on a fresh row; a continuation prompt
    // sets no mark.
    EXPECT_EQ(lastScreen(run.output),
        "$ printf abc\n"
        "= 115555555555 A@0\n"
        "abc\n"
        "= 666\n"
        "$ echo 'a\n"
        "= 115555555 A@0\n"
        "> b'\n"
        "= 3355\n"
        "a\n"
        "= 6\n"
        "b\n"
        "= 6\n"
        "$ exit 3\n"
        "= 11555555 A@0\n"
        "exit\n"
        "= 6666\n"
        "\n"
        "= \n"
        "\n"
        "= \n")
        << run.output;
}

TEST(ShellIntegration, AlternateScreenOutputLeavesNoMark)
{
    // A prompt mark written while the alternate screen is shown is ignored; what the command
    // printed on the alternate screen is gone when it leaves.
    auto run = runBash(shell, "printf '\\e[?1049h\\e]133;A\\aalt\\e[?1049l'\r\nexit\r\n", 60, 4);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(lastScreen(run.output),
        "$ printf '\\e[?1049h\\e]133;A\\aalt\\e[?1049l'\n"
        "= 11"
            + std::string(40, '5') + " A@0\n"
                                     "$ exit\n"
                                     "= 115555 A@0\n"
                                     "exit\n"
                                     "= 6666\n"
                                     "\n"
                                     "= \n")
        << run.output;
}

TEST(ShellIntegration, ClickInTheCommandLineMovesTheShellCursor)
{
    // The click on "c" sends four cursor-left keys; the "X" typed next lands before it.
    auto run = runBash(clickableShell, "echo abcdef\n@@click 9 0\nX\r\nexit\r\n", 30, 4);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(lastScreen(run.output),
        "abXcdef\n"
        "= 6666666\n"
        "$ exit\n"
        "= 115555 A@0\n"
        "exit\n"
        "= 6666\n"
        "\n"
        "= \n")
        << run.output;
}

TEST(ShellIntegration, ClickOutsideThePromptIsRefused)
{
    auto run = runBash(clickableShell, "echo abcdef\n@@click 3 2\n", 30, 4);
    EXPECT_EQ(run.exitCode, 124) << run.output;
}

} // namespace
