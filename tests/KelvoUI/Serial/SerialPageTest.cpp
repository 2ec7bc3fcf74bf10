/*
 * Runs the serial page against a pseudo-terminal, with the test acting as the device at the other
 * end. Bytes written to the master reach the session's terminal screen, and what the session sends
 * is read back from the master. The tests cover opening and closing a session, passing bytes
 * unchanged, refused clipboard reads and links, error display, and the choice of port in the
 * sheet. Sessions connect asynchronously, so a test must process events until the status changes
 * before it exchanges data.
 */
#include "KelvoApp/UITestEnvironment.h"

#include <KelvoUI/Serial/KelvoSerialConnectionSheet.h>
#include <KelvoUI/Serial/KelvoSerialSession.h>
#include <KelvoUI/Serial/KelvoSerialWorkspace.h>
#include <KelvoUI/Serial/KelvoSerialWorkspaceView.h>
#include <KelvoUI/Style/KelvoEmptyState.h>
#include <KelvoUI/Tabs/KelvoTerminalTab.h>
#include <KelvoUI/Tabs/KelvoTerminalTabBar.h>
#include <KelvoUI/Tabs/KelvoTerminalWorkspaceView.h>
#include <KelvoUI/Terminal/KelvoNativeTerminalView.h>

#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace kelvo {

namespace {

std::string screenText(const tervex::TerminalView& view)
{
    auto& buffer = view.getTerminal().displayBuffer();
    std::string text;
    // Rows are joined with a newline each, so a text that wraps over two rows will not be found by
    // a plain search.
    for (std::int64_t row = 0; row < buffer.lines().count(); ++row)
        text += buffer.lines()[row].translateToString(true) + "\n";
    // The second cell of a wide character reads as NUL.
    std::erase(text, '\0');
    return text;
}

// Keeps the URLs the desktop was asked to open, in place of the desktop.
class OpenedLinks : public QObject {
    Q_OBJECT

public:
    // Qt calls the handler by its slot name, so "open" must match the slot below, and the class
    // needs its meta-object from the moc file included at the end.
    OpenedLinks()
    {
        for (const char* scheme : schemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // URL handlers are global to the process; one left registered would outlive this object and
    // affect later tests.
    ~OpenedLinks() override
    {
        for (const char* scheme : schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }

private:
    // Refused schemes are caught as well as https, so a link let through by mistake is recorded
    // here and does not start a program.
    static constexpr const char* schemes[] = {"file", "https", "ssh"};
};

// A pseudo-terminal pair: the page opens the slave's path, the test plays the device on the
// master.
class SerialPageTest : public ::testing::Test {
protected:
    // The test keeps its own slave descriptor open beside the page's, because on Linux reading a
    // master whose slave has no open descriptor fails.
    void SetUp() override
    {
        std::array<char, 128> name{};
        ASSERT_EQ(openpty(&master, &slave, name.data(), nullptr, nullptr), 0);
        path = name.data();
    }

    void TearDown() override
    {
        ::close(master);
        ::close(slave);
    }

    // The lister captures the fixture and reads its list at each call, so a test can change the
    // ports later and have the next refresh see them.
    KelvoSerialWorkspace::PortLister listed()
    {
        return [this] { return ports; };
    }

    // Reads until at least count bytes have come. A wait of five seconds without data, an error or
    // end of file ends it early, and the caller's comparison then fails on the short result. The
    // last chunk may carry it past count, so surplus bytes also show up.
    std::vector<std::uint8_t> readFromDevice(std::size_t count)
    {
        std::vector<std::uint8_t> bytes;
        while (bytes.size() < count) {
            pollfd watched{master, POLLIN, 0};
            if (poll(&watched, 1, 5000) <= 0)
                break;
            std::array<std::uint8_t, 4096> chunk{};
            const ssize_t got = ::read(master, chunk.data(), chunk.size());
            if (got <= 0)
                break;
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
        }
        return bytes;
    }

    int master = -1;
    int slave = -1;
    std::string path;
    std::vector<std::string> ports;
};

} // namespace

TEST_F(SerialPageTest, ATabOnARealPortPassesBytesBothWaysUnchanged)
{
    ports = {path};
    KelvoSerialWorkspace workspace(listed(), {"/dev/pts/"});
    KelvoSerialWorkspaceView page(workspace);
    page.resize(900, 600);
    page.show();
    EXPECT_FALSE(page.tabWorkspace().tabBar()->isVisible());
    ASSERT_EQ(page.tabWorkspace().content(), &page.emptyState());

    page.emptyState().button()->click();
    ASSERT_TRUE(page.connectionSheet());
    auto& sheet = *page.connectionSheet();
    EXPECT_EQ(sheet.configuration().devicePath, path);
    EXPECT_EQ(sheet.baudRatePicker()->currentText(), "115200");
    sheet.connectButton()->click();

    ASSERT_EQ(workspace.sessions().size(), 1u);
    auto& session = *workspace.sessions()[0];
    // The title is the part after the last slash: "/dev/pts/7" gives "7".
    EXPECT_EQ(session.title().toStdString(), path.substr(path.rfind('/') + 1));
    EXPECT_EQ(session.status(), "connecting");
    ASSERT_TRUE(test::processEventsUntil([&] { return session.status() == "connected"; }));
    EXPECT_TRUE(page.tabWorkspace().tabBar()->isVisible());
    EXPECT_EQ(session.terminalView().window(), &page);
    EXPECT_NE(screenText(session.terminalView()).find("[Kelvo: 已连接 " + path + " · 115200 · 8N1 · 无]"),
        std::string::npos)
        << screenText(session.terminalView());

    // The check mark is three UTF-8 bytes, so finding it on screen also shows that multi-byte text
    // is decoded.
    const std::string fromDevice = "boot: ok \xE2\x9C\x93\r\n";
    ASSERT_EQ(::write(master, fromDevice.data(), fromDevice.size()), ssize_t(fromDevice.size()));
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return screenText(session.terminalView()).find("boot: ok \xE2\x9C\x93") != std::string::npos; }));

    // All values from 0 to 255 are sent because a terminal line in cooked mode alters some of
    // them; for example, it would put out 0x0A as 0x0D 0x0A.
    std::vector<std::uint8_t> everyByte(256);
    std::iota(everyByte.begin(), everyByte.end(), 0);
    session.send(session.terminalView(), everyByte);
    EXPECT_EQ(readFromDevice(everyByte.size()), everyByte);

    auto* tab = page.tabWorkspace().findChild<KelvoTerminalTab*>();
    ASSERT_NE(tab, nullptr);
    workspace.close(session);
    EXPECT_TRUE(workspace.sessions().empty());
    EXPECT_EQ(page.tabWorkspace().content(), &page.emptyState());
}

// A device gets no more than a remote host: no clipboard read, only the host policy's links.
TEST_F(SerialPageTest, TheDeviceCannotReadTheClipboardAndItsLinksFollowTheHostPolicy)
{
    ports = {path};
    KelvoSerialWorkspace workspace(listed(), {"/dev/pts/"});
    KelvoSerialConfiguration configuration;
    configuration.devicePath = path;
    workspace.connect(configuration);
    ASSERT_EQ(workspace.sessions().size(), 1u);
    auto& session = *workspace.sessions()[0];
    ASSERT_TRUE(test::processEventsUntil([&] { return session.status() == "connected"; }));

    QGuiApplication::clipboard()->setText(QStringLiteral("clipboard secret"));
    // OSC 52 with "?" asks the terminal for the clipboard. The literal is split because a hex
    // escape runs on through hex digits and would take in the "af" of "after".
    const std::string query = "\x1b]52;c;?\x07"
                              "after\r\n";
    ASSERT_EQ(::write(master, query.data(), query.size()), ssize_t(query.size()));
    // Once "after" is on screen the query before it has been parsed, so the silence checked next
    // is not just a query still waiting.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return screenText(session.terminalView()).find("after") != std::string::npos; }));
    // A result of 0 means the 200 ms passed with nothing to read on the device's side.
    pollfd watched{master, POLLIN, 0};
    EXPECT_EQ(poll(&watched, 1, 200), 0) << "the device got an answer to its clipboard read";

    OpenedLinks opened;
    for (const char* refused : {"file:///etc/passwd", "/etc/passwd", "ssh://example.org", "https:///no-host"})
        session.requestOpenLink(session.terminalView(), refused, {});
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(opened.urls.isEmpty()) << opened.urls.front().toString().toStdString();
    // An accepted link shows that the empty list above comes from refusal and not from links that
    // never reach the handler.
    session.requestOpenLink(session.terminalView(), "https://example.org/docs", {});
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl("https://example.org/docs")});
    workspace.close(session);
}

TEST_F(SerialPageTest, AFailedPortShowsItsErrorOverTheTerminal)
{
    KelvoSerialWorkspace workspace(listed(), {"/dev/pts/"});
    KelvoSerialWorkspaceView page(workspace);
    page.show();
    // The path does not exist, so opening fails and the session stays listed with its error
    // instead of vanishing.
    workspace.connect({.devicePath = "/dev/pts/no-such-device"});
    auto& session = *workspace.sessions()[0];
    ASSERT_TRUE(test::processEventsUntil([&] { return session.status() == "error"; }));
    ASSERT_TRUE(session.errorMessage());
    EXPECT_TRUE(page.errorLabel().isVisible());
    EXPECT_EQ(page.errorLabel().text(), *session.errorMessage());
    // The flag selects the colour: SGR 31 (red) for an error, 90 (grey) otherwise. Each message
    // resets the colour and has a line break on both sides, which keeps it apart from device
    // output.
    EXPECT_EQ(KelvoSerialSession::systemMessage("x", true), "\r\n\x1b[31m[Kelvo: x]\x1b[0m\r\n");
    EXPECT_EQ(KelvoSerialSession::systemMessage("y", false), "\r\n\x1b[90m[Kelvo: y]\x1b[0m\r\n");
}

TEST_F(SerialPageTest, TheSheetKeepsTheChosenPortWhileItIsListed)
{
    using Sheet = KelvoSerialConnectionSheet;
    // A path that is still listed is kept; otherwise the first listed port is taken, or an empty
    // path when there is none.
    EXPECT_EQ(Sheet::devicePathAfterPortRule("", {}), "");
    EXPECT_EQ(Sheet::devicePathAfterPortRule("/dev/ttyUSB1", {"/dev/ttyUSB0", "/dev/ttyUSB1"}), "/dev/ttyUSB1");
    EXPECT_EQ(Sheet::devicePathAfterPortRule("/dev/ttyUSB1", {"/dev/ttyUSB0"}), "/dev/ttyUSB0");
    EXPECT_EQ(Sheet::devicePathAfterPortRule("/dev/ttyUSB1", {}), "");

    KelvoSerialWorkspace workspace(listed(), {"/dev/pts/"});
    bool connected = false;
    Sheet sheet(workspace, [&](const KelvoSerialConfiguration&) { connected = true; });
    sheet.show();
    EXPECT_EQ(sheet.devicePicker()->currentText(), "没有发现串口");
    EXPECT_FALSE(sheet.connectButton()->isEnabled());

    // Changing the list alone does nothing to the sheet; the refresh makes it read the ports, and
    // with no earlier choice it takes the first.
    ports = {"/dev/pts/a", "/dev/pts/b"};
    sheet.refreshButton()->click();
    EXPECT_EQ(sheet.configuration().devicePath, "/dev/pts/a");
    sheet.devicePicker()->setCurrentIndex(1);
    // Qt emits activated for a user's choice but not for setCurrentIndex, so the test emits it to
    // stand for the user picking the second port.
    emit sheet.devicePicker()->activated(1);
    workspace.refreshPorts();
    EXPECT_EQ(sheet.configuration().devicePath, "/dev/pts/b");
    EXPECT_TRUE(sheet.connectButton()->isEnabled());

    // The chosen port is gone from the list, so the choice falls back to the first one left.
    ports = {"/dev/pts/a"};
    workspace.refreshPorts();
    EXPECT_EQ(sheet.configuration().devicePath, "/dev/pts/a");
    sheet.cancelButton()->click();
    EXPECT_FALSE(connected);
}

} // namespace kelvo

#include "SerialPageTest.moc"
