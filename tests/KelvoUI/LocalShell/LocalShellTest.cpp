/*
 * Exercises the local shell feature from the session list up to the widgets, partly against real
 * child processes on a pty. Some tests drive the session list and check titles, selection and
 * status; the others start a shell, send it dropped files, pasted text or keys, and judge the
 * outcome by the files it writes into a temporary folder. As the child runs on its own, those
 * tests keep the event loop turning until a condition holds rather than checking at once. SHELL is
 * set for the whole process and is not restored, so a test that starts a session sets its own
 * value first.
 */
#include "KelvoApp/UITestEnvironment.h"

#include <KelvoUI/HostPage/KelvoPageAlert.h>
#include <KelvoUI/LocalShell/KelvoLocalProcessTerminalView.h>
#include <KelvoUI/LocalShell/KelvoLocalShellSession.h>
#include <KelvoUI/LocalShell/KelvoLocalShellWorkspace.h>
#include <KelvoUI/LocalShell/KelvoLocalShellWorkspaceView.h>
#include <KelvoUI/Style/KelvoEmptyState.h>
#include <KelvoUI/Tabs/KelvoTerminalTab.h>
#include <KelvoUI/Tabs/KelvoTerminalTabBar.h>
#include <KelvoUI/Tabs/KelvoTerminalWorkspaceView.h>

#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelvo {

namespace {

// Yields an empty string while the file does not exist yet, so a test can poll with it before the
// shell has created its output.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class TemporaryFolder {
public:
    TemporaryFolder()
    {
        // mkdtemp replaces the six X in place and creates the folder, so it needs a writable
        // buffer, not a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-local-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder()
    {
        // With an error code remove_all reports a file system error instead of throwing it, which
        // out of a destructor would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

// A real shell on a pty in a folder of its own, without start-up files or a history file (bash
// would write it as it ends, which may be after the folder went). Its prompt sets the window
// title, so the test knows when the shell first waits for a line.
class ShellOnAPty {
public:
    ShellOnAPty(const std::string& shell, bool bracketedPaste)
    {
        // The temporary stream closes at the end of this statement, so the settings are on disk
        // before the shell starts and reads them.
        std::ofstream(folder.path / "inputrc") << "set enable-bracketed-paste " << (bracketedPaste ? "on" : "off") << "\n";
        // Connected before the process starts, so the first prompt cannot be missed.
        QObject::connect(&view, &KelvoLocalProcessTerminalView::terminalTitleChanged, [this](const QString& title) {
            if (title == "prompt")
                ++prompts;
        });
        // The two long options belong to bash and have to stand before its single-letter ones;
        // dash does not know them.
        const std::vector<std::string> args = shell.ends_with("bash") ? std::vector<std::string>{"--norc", "--noprofile", "-i"}
                                                                      : std::vector<std::string>{"-i"};
        // PS1 begins with the escape sequence that sets the title to "prompt", ended by the bell
        // character, and then shows "$ ". A constructor cannot use ASSERT, so a failed start or a
        // prompt that never comes leaves the result false for the test to check.
        started = view.startProcess(shell, args,
                      {"HOME=" + folder.path.string(), "HISTFILE=", "PATH=/usr/bin:/bin", "TERM=xterm-256color",
                          "INPUTRC=" + (folder.path / "inputrc").string(), "PS1=\x1b]2;prompt\x07$ "},
                      folder.path.string())
            && test::processEventsUntil([&] { return prompts > 0; });
    }

    bool made(const std::string& name) const { return std::filesystem::exists(folder.path / name); }

    // Declared before the view and so destroyed after it: the view is gone by the time its shell's
    // folder is removed.
    TemporaryFolder folder;
    KelvoLocalProcessTerminalView view;
    // A count rather than a flag, so that a test can note the value, send a command and wait for
    // the prompt that follows it.
    int prompts = 0;
    bool started = false;
};

struct ShellCase {
    // Becomes the suffix of the test's name, so it has to be unique and hold only letters, digits
    // or underscores.
    const char* name;
    std::string shell;
    // Written to the inputrc and also expected as the terminal's mode once the prompt is there.
    bool bracketedPaste;
};

// GoogleTest finds this through the argument's namespace; without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const ShellCase& shellCase, std::ostream* out)
{
    *out << shellCase.name;
}

// dash has no bracketed case because it does not read the inputrc that would turn the mode on.
const std::vector<ShellCase> shellCases = {
    {"bashBracketed", "/bin/bash", true}, {"bash", "/bin/bash", false}, {"dash", "/bin/dash", false}};

// What the view tells the drag source of a drop.
struct DropAnswer {
    bool accepted;
    Qt::DropAction action;
};

// Drops the files on the view as a file manager would.
DropAnswer dropFiles(QWidget& view, const std::vector<std::string>& paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& path : paths)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &enter);
    // Qt delivers a drop only to a widget that accepted the enter event, so a refusal here ends
    // the drag.
    if (!enter.isAccepted())
        return {false, Qt::IgnoreAction};
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &drop);
    // Copy is the only action offered, so the event starts out with it; after an accepted enter,
    // an ignored action can only have been set while the drop was handled.
    return {drop.isAccepted(), drop.dropAction()};
}

std::vector<QString> titles(const KelvoLocalShellWorkspace& workspace)
{
    std::vector<QString> result;
    for (const auto& session : workspace.sessions())
        result.push_back(session->title());
    return result;
}

} // namespace

TEST(LocalShellWorkspace, NumbersByCountAndMovesTheSelectionToTheNeighbour)
{
    KelvoLocalShellWorkspace workspace;
    // The second call finds a session open and adds none.
    workspace.activate();
    workspace.activate();
    ASSERT_EQ(titles(workspace), std::vector<QString>{"Local 1"});
    EXPECT_EQ(workspace.selectedSession(), workspace.sessions()[0].get());
    EXPECT_EQ(workspace.sessions()[0]->status(), "ready");

    workspace.newShell();
    workspace.newShell();
    // Taken before anything closes, since the indexes shift with each close. A closed session's
    // pointer is not used again.
    auto* first = workspace.sessions()[0].get();
    auto* middle = workspace.sessions()[1].get();
    auto* last = workspace.sessions()[2].get();
    workspace.setSelectedSessionID(middle->id());
    // Of first, middle and last, the session that moves into the closed one's place is selected.
    // Closing last then leaves nothing after it, so the selection falls back to first.
    workspace.close(*middle);
    EXPECT_EQ(workspace.selectedSession(), last);
    workspace.close(*last);
    EXPECT_EQ(workspace.selectedSession(), first);

    workspace.newShell();
    EXPECT_EQ(titles(workspace), (std::vector<QString>{"Local 1", "Local 2"}));
    workspace.close(*first);
    workspace.newShell();
    // A new title is the number of open sessions plus one: with only "Local 2" left, the next is 1
    // + 1 and gets the same title. Titles therefore do not identify a session; IDs do.
    EXPECT_EQ(titles(workspace), (std::vector<QString>{"Local 2", "Local 2"}));

    auto* selected = workspace.selectedSession();
    // Closes the session that is not selected, which must leave the selection alone.
    workspace.close(*workspace.sessions()[0]);
    EXPECT_EQ(workspace.selectedSession(), selected);
    workspace.close(*selected);
    EXPECT_TRUE(workspace.sessions().empty());
    EXPECT_FALSE(workspace.selectedSessionID().has_value());
}

TEST(LocalShellSession, ShellComesFromTheEnvironment)
{
    EXPECT_EQ(KelvoLocalShellSession::shellPath({}), "/bin/zsh");
    // An empty SHELL counts as an unset one.
    EXPECT_EQ(KelvoLocalShellSession::shellPath({{"SHELL", ""}}), "/bin/zsh");
    EXPECT_EQ(KelvoLocalShellSession::shellPath({{"SHELL", "/bin/bash"}}), "/bin/bash");
}

TEST(LocalShellSession, TakesTheDirectoryAShellReportsAsAPathOrAsItIs)
{
    struct Case {
        std::optional<std::string> reported;
        std::string stored;
    };
    // The order matters, as all cases run on one session. A file URL loses its host and its
    // percent escapes, other text is stored unchanged, and the last two, empty and absent, must
    // keep the value stored just before them.
    const std::vector<Case> cases{
        {"file://box.local/home/me/My%20Files", "/home/me/My Files"},
        {"file:///tmp/a%20b", "/tmp/a b"},
        {"/plain/path", "/plain/path"},
        {"https://box/srv", "https://box/srv"},
        {"", "https://box/srv"},
        {std::nullopt, "https://box/srv"},
    };
    KelvoLocalShellSession session(1);
    for (const auto& each : cases) {
        // Emitted on the view's behalf, so no shell has to run.
        emit session.terminalView().currentDirectoryChanged(each.reported);
        EXPECT_EQ(session.currentDirectory(), each.stored) << each.reported.value_or("none");
    }
}

TEST(LocalShellSession, ReportsTheRawWaitStatusOfItsShell)
{
    TemporaryFolder folder;
    const auto script = folder.path / "shell";
    std::ofstream(script) << "#!/bin/sh\nexit 1\n";
    // A newly written file is not executable, and the session has to run this one as its shell.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ::setenv("SHELL", script.c_str(), 1);

    KelvoLocalShellSession session(1);
    session.startIfNeeded();
    // No event has been handled since the start, so this holds even if the script has already
    // ended.
    EXPECT_EQ(session.status(), "running");
    ASSERT_TRUE(test::processEventsUntil([&] { return session.status() != "running"; }));
    // The wait status keeps the exit code in its second byte: exit 1 gives 1 * 256 = 256.
    EXPECT_EQ(session.status(), "exited 256");
    // Starting again after the end must not run the shell a second time, which would turn the
    // status back to "running".
    session.startIfNeeded();
    EXPECT_EQ(session.status(), "exited 256");
}

TEST(LocalShellPage, ShowingItStartsTheFirstShellAndClosingTheLastTabLeavesTheEmptyState)
{
    ::setenv("SHELL", "/bin/sh", 1);
    KelvoLocalShellWorkspace workspace;
    KelvoLocalShellWorkspaceView page(workspace);
    page.resize(800, 500);
    page.show();
    ASSERT_EQ(workspace.sessions().size(), 1u);
    // Sessions are held by pointer, so this reference stays good when another is added, until the
    // session itself is closed.
    auto& session = *workspace.sessions()[0];
    EXPECT_EQ(session.title(), "Local 1");
    EXPECT_EQ(session.status(), "running");
    EXPECT_EQ(page.tabWorkspace().content(), &session.terminalView());
    EXPECT_TRUE(session.terminalView().isVisible());
    // A widget has the focus only in an active window. Where the window is not activated the wait
    // ends at once, and the focus checks below are skipped.
    ASSERT_TRUE(test::processEventsUntil([&] { return session.terminalView().hasFocus() || !page.isActiveWindow(); }));

    auto* tab = page.tabWorkspace().findChild<KelvoTerminalTab*>();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->item().title, "Local 1");

    // The keys typed right after choosing a tab go to its terminal, before any event is handled.
    if (page.isActiveWindow()) {
        workspace.newShell();
        auto& second = *workspace.sessions()[1];
        EXPECT_TRUE(second.terminalView().hasFocus());
        workspace.setSelectedSessionID(session.id());
        EXPECT_TRUE(session.terminalView().hasFocus());
        // Leaves one session, so that the next close is that of the last tab.
        workspace.close(second);
    }

    workspace.close(session);
    EXPECT_EQ(page.tabWorkspace().content(), &page.emptyState());
    ASSERT_NE(page.emptyState().button(), nullptr);
    EXPECT_EQ(page.emptyState().button()->text(), "新建 Shell");
    page.emptyState().button()->click();
    ASSERT_EQ(workspace.sessions().size(), 1u);
    EXPECT_EQ(workspace.sessions()[0]->status(), "running");
}

class DroppedFilesTest : public ::testing::TestWithParam<bool> { };

TEST_P(DroppedFilesTest, AreTypedAsQuotedPathsInsideBracketedPasteWhenItIsOn)
{
    const bool bracketed = GetParam();
    TemporaryFolder folder;
    const auto output = folder.path / "typed";
    KelvoLocalProcessTerminalView view;
    // With no process running there is nothing to type into, and the call reports that.
    ASSERT_FALSE(view.insertDroppedPaths({"/tmp/x"}));
    // The redirection creates the file only after stty has returned, so its existence shows that
    // the terminal is ready. Raw mode without echo then lets cat record the typed bytes unchanged.
    ASSERT_TRUE(view.startProcess("/bin/sh", {"-c", "stty raw -echo; exec cat > '" + output.string() + "'"}, {},
        folder.path.string()));
    // Neither stty nor cat asks for bracketed paste, so the mode is set by hand.
    view.getTerminal().bracketedPasteMode = bracketed;
    // The line discipline is raw once the shell has run stty.
    ASSERT_TRUE(test::processEventsUntil([&] { return std::filesystem::exists(output); }));
    ASSERT_TRUE(view.insertDroppedPaths({"/tmp/a b", "/tmp/it's"}));
    // Inside single quotes a quote has to be closed, escaped and reopened, so it's becomes
    // 'it'\''s'. Each path ends with a blank, which keeps whatever is typed next a separate word.
    const std::string line = "'/tmp/a b' '/tmp/it'\\''s' ";
    const std::string expected = bracketed ? "\x1b[200~" + line + "\x1b[201~" : line;
    // The bytes may arrive in pieces, so the test waits for the length and then compares, which
    // shows the whole text on a mismatch.
    EXPECT_TRUE(test::processEventsUntil([&] { return readFile(output).size() >= expected.size(); }));
    EXPECT_EQ(readFile(output), expected);
    EXPECT_FALSE(view.insertDroppedPaths({}));
}

INSTANTIATE_TEST_SUITE_P(BracketedPaste, DroppedFilesTest, ::testing::Bool());

class DroppedNamesInARealShell : public ::testing::TestWithParam<ShellCase> { };

// An ordinary name reaches the shell as one word, whatever quotes, blanks or signs it holds.
TEST_P(DroppedNamesInARealShell, ArriveAsTheirOwnWord)
{
    ShellOnAPty shell(GetParam().shell, GetParam().bracketedPaste);
    ASSERT_TRUE(shell.started);
    // The shell itself has to switch the mode; readline does so before it writes the prompt the
    // constructor waited for.
    ASSERT_EQ(shell.view.getTerminal().bracketedPasteMode, GetParam().bracketedPaste);
    const std::vector<std::string> names = {"a b", "it's", "$HOME `x` \\n \"q\" ~ *", "ünï €"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // No file of this name is created: printf only writes back the word it was given.
        const std::string path = (shell.folder.path / names[i]).string();
        const auto typed = shell.folder.path / ("typed" + std::to_string(i));
        // The command is built in three parts, for the first name: printf '%s\n' '<folder>/a b' >
        // '<folder>/typed0'. Had the path split in two, printf would repeat its format and write
        // two lines, and the comparison would fail.
        shell.view.send("printf '%s\\n' ");
        const DropAnswer answer = dropFiles(shell.view, {path});
        ASSERT_TRUE(answer.accepted) << names[i];
        EXPECT_EQ(answer.action, Qt::CopyAction) << names[i];
        shell.view.send("> '" + typed.string() + "'\r");
        EXPECT_TRUE(test::processEventsUntil([&] { return readFile(typed) == path + "\n"; })) << readFile(typed);
    }
}

// A name holding a control character would act as a key in the shell's line editor or the
// terminal's line discipline: the drop is refused with a message, and nothing is typed.
TEST_P(DroppedNamesInARealShell, WithAControlCharacterAreRefused)
{
    ShellOnAPty shell(GetParam().shell, GetParam().bracketedPaste);
    ASSERT_TRUE(shell.started);
    // Each name, and how the message shows it.
    const std::vector<std::pair<std::string, QString>> names = {
        {"c\x1b[201~\x15touch X\r", "c\\x1B[201~\\x15touch X\\x0D"},
        {"b\x15touch X\r", "b\\x15touch X\\x0D"},
        {"d\rtouch X\r", "d\\x0Dtouch X\\x0D"},
        {"e\x1b[20\x1b[201~1~\x15touch X\r", "e\\x1B[20\\x1B[201~1~\\x15touch X\\x0D"},
        {"f\u009b201~", "f\\x9B201~"},
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A new name for each round, as the file of an earlier round would end the wait at once.
        const std::string after = "after" + std::to_string(i);
        const auto& [name, shown] = names[i];
        // One ordinary path goes along with the bad one, to show that a single bad name refuses
        // the whole drop.
        const DropAnswer answer = dropFiles(shell.view, {(shell.folder.path / "ok").string(), (shell.folder.path / name).string()});
        EXPECT_FALSE(answer.accepted);
        // The drag source hears that nothing was taken.
        EXPECT_EQ(answer.action, Qt::IgnoreAction);
        shell.view.send("touch " + after + "\r");
        // Waiting for either file ends a failing round as soon as X appears, instead of running
        // into the timeout.
        ASSERT_TRUE(test::processEventsUntil([&] { return shell.made(after) || shell.made("X"); }));
        EXPECT_FALSE(shell.made("X")) << "the name ran a command: " << shown.toStdString();
        auto* alert = shell.view.findChild<KelvoPageAlert*>();
        ASSERT_TRUE(alert && !alert->isHidden());
        EXPECT_TRUE(alert->message().contains(shown)) << alert->message().toStdString();
        EXPECT_FALSE(alert->message().contains("/ok")) << "only the refused name is named";
    }
}

INSTANTIATE_TEST_SUITE_P(Shells, DroppedNamesInARealShell, ::testing::ValuesIn(shellCases),
    [](const auto& shellCase) { return std::string(shellCase.param.name); });

// Text a host put on the clipboard cannot end the bracket of its paste, however its markers
// are nested: bash keeps the whole text on its line and runs nothing.
TEST(PastedTextInARealShell, NeverEndsItsBracket)
{
    ShellOnAPty shell("/bin/bash", true);
    ASSERT_TRUE(shell.started);
    const std::string start = "\x1b[200~";
    const std::string end = "\x1b[201~";
    // Taking the markers out just once would not do: in the first text, removing the inner end
    // marker joins "\x1b[20" and "1~" into a new one, in front of touch X. The second text nests
    // this twice, and the third hides it around a start marker.
    const std::vector<std::string> pastes = {"\x1b[20" + end + "1~touch X\r", "\x1b[2\x1b[20" + end + "1~01~touch X\r",
        "\x1b[20" + start + "1~touch X\r", end + "touch X\r", start + end + end + "touch X\r"};
    for (std::size_t i = 0; i < pastes.size(); ++i) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(pastes[i]));
        shell.view.paste();
        const std::string after = "after" + std::to_string(i);
        // Noted before the command is sent, so that only a later prompt satisfies the wait at the
        // end of the round.
        const int prompts = shell.prompts;
        // Control-U empties the line the paste left.
        shell.view.send("\x15touch " + after + "\r");
        ASSERT_TRUE(test::processEventsUntil([&] { return shell.made(after) || shell.made("X"); }));
        EXPECT_FALSE(shell.made("X")) << "the paste ran a command: " << i;
        // The next paste waits for the prompt. While the command runs, the terminal is in line
        // mode, where the paste's carriage return would end a line and the Control-U after it
        // would erase the bracket's end, and the view may not have read that bracketing is on.
        ASSERT_TRUE(test::processEventsUntil([&] { return shell.prompts > prompts; })) << i;
    }
}

} // namespace kelvo
