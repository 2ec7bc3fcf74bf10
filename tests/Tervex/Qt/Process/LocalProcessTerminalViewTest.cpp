/*
 * Runs a real bash behind a local terminal view and checks painting, window size, exit status,
 * image transfer and flow control. Commands are typed with send, and the tests then run the event
 * loop until an expected line stands on the screen, since the child's output arrives in its own
 * time. The prompt is awaited before anything is typed. The commands compute part of their output,
 * so that a result line reads differently from the echoed command that made it. The helpers read
 * the live rows of the display buffer, and a failed wait prints them.
 */
#include "../ViewTestSupport.h"
#include "peers/TestLimits.h"

#include <Tervex/Qt/Process/LocalProcessTerminalView.h>
#include <Tervex/Screen/Buffer.h>
#include <Tervex/Support/Base64.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QPaintEvent>
#include <QTest>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace tervex;

namespace {

class EndRecorder : public LocalProcessTerminalViewDelegate {
public:
    void sizeChanged(LocalProcessTerminalView&, std::int64_t cols, std::int64_t rows) override { sizes.emplace_back(cols, rows); }
    void setTerminalTitle(LocalProcessTerminalView&, const std::string& title) override { titles.push_back(title); }
    void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<std::string>&) override { }
    void processTerminated(TerminalView&, std::optional<std::int32_t> code) override { ends.push_back(code); }

    std::vector<std::pair<std::int64_t, std::int64_t>> sizes;
    std::vector<std::string> titles;
    std::vector<std::optional<std::int32_t>> ends;
};

// Notes, from the moment it is armed, the region of each paint and the row band holding a
// line it waits for when the paint began: a paint of the line may come in the same pass of the
// event loop as its arrival.
class PaintWatch : public QObject {
public:
    // Runs before the view handles the paint, so the band tells what the buffer held at that
    // moment. Returning false lets the event go on to the view.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && armed)
            paints.emplace_back(static_cast<QPaintEvent*>(event)->region(), band ? band() : QRect());
        return false;
    }

    // Whether a paint covered the band while the band held the line.
    bool paintedTheLine() const
    {
        // An empty band means that the line was not yet on the screen, so such a paint does not
        // count even if it covered everything.
        return std::any_of(paints.begin(), paints.end(),
            [](const auto& paint) { return !paint.second.isEmpty() && paint.first.intersects(paint.second); });
    }

    bool armed = false;
    std::function<QRect()> band; // empty while the line is not shown
    std::vector<std::pair<QRegion, QRect>> paints;
};

std::string screenText(TerminalView& view)
{
    Buffer& buffer = view.getTerminal().displayBuffer();
    std::string text;
    // Rows are counted from yBase, the top of the live screen, and not from the position scrolled
    // to.
    for (std::int64_t row = 0; row < view.getTerminal().rows; ++row)
        text += buffer.translateBufferLineToString(buffer.yBase() + row, true) + "\n";
    return text;
}

// Finds the first row that equals the needle as a whole, apart from trailing spaces, or gives -1.
// An exact match keeps a command line that merely contains the needle from being taken for its
// output, and trimming lets the prompt "$ " be found as "$".
std::int64_t rowOf(TerminalView& view, const std::string& needle)
{
    Buffer& buffer = view.getTerminal().displayBuffer();
    for (std::int64_t row = 0; row < view.getTerminal().rows; ++row) {
        std::string line = buffer.translateBufferLineToString(buffer.yBase() + row, true);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (line == needle)
            return row;
    }
    return -1;
}

} // namespace

TEST(LocalProcessTerminalView, ATypedCommandsOutputIsPaintedWithoutAForcedRepaint)
{
    // Declared before the view, so that it is destroyed after it.
    ScopedQtMainQueue mainQueue;
    LocalProcessTerminalView view(QRect(0, 0, 640, 400), testMonoFont(10), TerminalOptions::defaultOptions());
    view.setNativeForegroundColor(Qt::white);
    view.setNativeBackgroundColor(Qt::black);
    EndRecorder owner;
    view.processDelegate = &owner;
    PaintWatch watch;
    view.installEventFilter(&watch);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // No startup files are read and the environment is fixed, so the prompt is the same on every
    // machine.
    view.startProcess("/bin/bash", {"--norc", "--noprofile"},
        std::vector<std::string>{"TERM=xterm-256color", "PS1=$ ", "HOME=/tmp", "PATH=/usr/bin:/bin"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(view, "$") >= 0; }, kelvo::test::liveWaitMilliseconds)) << screenText(view);

    const QSizeF cell = *view.cellDimension();
    // The band is six cells wide, the length of "out-42". Row -1 gives an empty rectangle, which
    // the watch reads as the line not being shown.
    const auto bandOf = [&](std::int64_t row) {
        return row < 0 ? QRect() : QRectF(0, double(row) * cell.height(), cell.width() * 6, cell.height()).toRect();
    };
    watch.band = [&] { return bandOf(rowOf(view, "out-42")); };
    // Armed before the command is sent, because the output may arrive and be painted within the
    // first wait.
    watch.armed = true;
    // The shell echoes the expression as typed, so "out-42" can come just from running the
    // command.
    view.send(std::string("echo out-$((6*7))\r"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(view, "out-42") >= 0; }, kelvo::test::liveWaitMilliseconds)) << screenText(view);
    const std::int64_t row = rowOf(view, "out-42");
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.paintedTheLine(); }, kelvo::test::liveWaitMilliseconds));
    // Disarmed before the grab, which makes the view paint itself and must not be noted.
    watch.armed = false;

    // The painted rows show the output.
    const QImage image = view.grab().toImage();
    int lit = 0;
    const double scale = image.devicePixelRatio();
    // The image is in device pixels, so rows and columns are scaled by the pixel ratio. At a ratio
    // of 2, a cell 16 high takes 32 image rows.
    for (int y = int(row * cell.height() * scale); y < int((row + 1) * cell.height() * scale); ++y)
        for (int x = 0; x < int(cell.width() * 6 * scale); ++x)
            lit += image.pixelColor(x, y).value() > 100;
    EXPECT_GT(lit, 20);

    // A new grid reaches the pseudo-terminal and the owner.
    view.resize(420, 300);
    ASSERT_FALSE(owner.sizes.empty());
    view.send(std::string("stty size; exit 3\r"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !owner.ends.empty(); }, kelvo::test::liveWaitMilliseconds)) << screenText(view);
    // The stty command prints rows before columns.
    const std::string expected = std::to_string(view.getTerminal().rows) + " " + std::to_string(view.getTerminal().cols);
    EXPECT_GE(rowOf(view, expected), 0) << screenText(view);
    // The code is the raw wait status, which holds the exit code in its second byte: exit 3
    // arrives as 3 << 8, or 768.
    EXPECT_EQ(owner.ends.front(), std::optional<std::int32_t>(3 << 8));
}

TEST(LocalProcessTerminalView, WindowSizeIsTheGridInPixels)
{
    ScopedQtMainQueue mainQueue;
    LocalProcessTerminalView view(QRect(0, 0, 640, 400), testMonoFont(10), TerminalOptions::defaultOptions());
    const winsize size = view.getWindowSize();
    const QSizeF cell = *view.cellDimension();
    const double scale = view.backingScaleFactor();
    EXPECT_EQ(size.ws_col, view.getTerminal().cols);
    EXPECT_EQ(size.ws_row, view.getTerminal().rows);
    // Pixel sizes are in device pixels, and the fraction is cut off after multiplying by the whole
    // grid, not for each cell.
    EXPECT_EQ(size.ws_xpixel, int(cell.width() * double(view.getTerminal().cols) * scale));
    EXPECT_EQ(size.ws_ypixel, int(cell.height() * double(view.getTerminal().rows) * scale));
    // No child: a grid change reaches nobody.
    EndRecorder owner;
    view.processDelegate = &owner;
    view.resizeGrid(30, 10);
    EXPECT_TRUE(owner.sizes.empty());
}

namespace {

// The command that makes the shell hand the terminal one image by medium, name and format,
// quietly, so that no reply reaches the shell as typing.
std::string kittyMediumCommand(char medium, std::uint32_t id, const std::string& name, const std::string& format)
{
    // The payload of these media is the name of the file or memory object, not the image data, and
    // it is sent in base64.
    const std::string encoded = base64Encode({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    // The backslashes pass through C++ and then through printf, so four in the source end as the
    // single one that closes the sequence after ESC. The echo prints a marker such as sent-4,
    // which shows that the shell has got past the image.
    return "printf '\\033_Ga=t,q=2,t=" + std::string(1, medium) + "," + format + ",i=" + std::to_string(id) + ";" + encoded
        + "\\033\\\\'; echo sent-$((" + std::to_string(id) + "))\r";
}

// Two by two pixels of three bytes each make 12 bytes, matching s=2,v=2 with f=24.
const std::string twoByTwoRgb(12, '\x7f');

} // namespace

// The local shell's programs may hand images over in files, temporary files and shared memory;
// a view fed by anyone else refuses those media.
TEST(LocalProcessTerminalView, ProgramsHandImagesOverInFilesAndSharedMemory)
{
    namespace fs = std::filesystem;
    ScopedQtMainQueue mainQueue;
    std::string pattern = "/tmp/kelvo-media-XXXXXX";
    // Replaces the X characters in the string itself, so the pattern holds the real path
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const auto write = [&](const std::string& name) {
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before its name is returned.
        std::ofstream(dir / name, std::ios::binary) << twoByTwoRgb;
        return (dir / name).string();
    };
    const std::string plain = (dir / "image.png").string();
    ASSERT_TRUE(QImage(2, 2, QImage::Format_RGB32).save(QString::fromStdString(plain), "PNG"));
    const std::string rawPlain = write("image.rgb");
    const std::string temporary = write("tty-graphics-protocol-1.rgb");
    const std::string unmarked = write("other.rgb");
    // Shared memory, like temporary files, is consumed only under the protocol's marker.
    const std::string shmName = "/tty-graphics-protocol-kelvo-" + std::to_string(::getpid());
    // O_EXCL makes this fail rather than reuse an object left under the same name; the process id
    // keeps parallel runs apart.
    const int shm = ::shm_open(shmName.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(shm, 0);
    ASSERT_EQ(::write(shm, twoByTwoRgb.data(), twoByTwoRgb.size()), ssize_t(twoByTwoRgb.size()));
    ::close(shm);

    LocalProcessTerminalView view(QRect(0, 0, 640, 400), testMonoFont(10), TerminalOptions::defaultOptions());
    view.startProcess("/bin/bash", {"--norc", "--noprofile"},
        std::vector<std::string>{"TERM=xterm-256color", "PS1=$ ", "HOME=/tmp", "PATH=/usr/bin:/bin"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(view, "$") >= 0; }, kelvo::test::liveWaitMilliseconds)) << screenText(view);
    // A reference, so each check below sees the images held at that time.
    const auto& images = view.getTerminal().kittyGraphicsState.imagesById;
    // A plain file must hold an image: raw pixels come in temporary files and shared memory.
    const struct {
        char medium;
        std::uint32_t id;
        std::string name;
        bool stored;
        std::string format;
    } cases[] = {{'f', 1, plain, true, "f=100"}, {'t', 2, temporary, true, "f=24,s=2,v=2"}, {'t', 3, unmarked, false, "f=24,s=2,v=2"},
        {'s', 4, shmName, true, "f=24,s=2,v=2"}, {'f', 6, rawPlain, false, "f=24,s=2,v=2"}};
    for (const auto& c : cases) {
        view.send(kittyMediumCommand(c.medium, c.id, c.name, c.format));
        const std::string done = "sent-" + std::to_string(c.id);
        // The marker follows the image sequence in the output, so once it is on the screen the
        // terminal has already taken in the sequence.
        ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(view, done) >= 0; }, kelvo::test::liveWaitMilliseconds)) << screenText(view);
        EXPECT_EQ(images.contains(c.id), c.stored) << c.name << "\n"
                                                   << screenText(view);
    }
    EXPECT_TRUE(fs::exists(plain));
    EXPECT_TRUE(fs::exists(rawPlain));
    EXPECT_FALSE(fs::exists(temporary)) << "a temporary file is consumed";
    EXPECT_TRUE(fs::exists(unmarked)) << "a file without the marker is not";
    // Opened without O_CREAT, so it succeeds only if the object still exists.
    const int gone = ::shm_open(shmName.c_str(), O_RDONLY, 0);
    EXPECT_LT(gone, 0) << "the shared memory object is unlinked";
    if (gone >= 0) {
        ::close(gone);
        ::shm_unlink(shmName.c_str());
    }

    RecordingViewDelegate owner;
    TerminalView remote(QRect(0, 0, 640, 400), testMonoFont(10));
    remote.setTerminalDelegate(&owner);
    // Names a file that does exist, and leaves out q=2, so that the refusal comes back as a reply
    // that can be checked.
    remote.getTerminal().feed("\x1b_Ga=t,t=f,f=24,s=2,v=2,i=5;"
        + base64Encode({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()}) + "\x1b\\");
    EXPECT_FALSE(remote.getTerminal().kittyGraphicsState.imagesById.contains(5));
    EXPECT_EQ(owner.sent, "\x1b_Gi=5;ENOTSUP: unsupported transmission\x1b\\");
    fs::remove_all(dir);
}

// While an image is decoded aside, the child's output waits in the process, which stops reading
// once its limit waits: the terminal holds next to nothing, however much the child writes, and
// every byte comes in after the image.
TEST(LocalProcessTerminalView, OutputWaitsInTheChildWhileAnImageIsDecoded)
{
    namespace fs = std::filesystem;
    ScopedQtMainQueue mainQueue;
    std::string pattern = "/tmp/kelvo-held-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    // The decoded size is 1024 by 1024 pixels of four bytes, as f=32 requires. Zeros pack into a
    // small stream, so the image itself adds little to the bytes read.
    const QByteArray packed = qCompress(QByteArray(1024 * 1024 * 4, '\0')).mid(4); // the zlib stream without Qt's length
    std::ofstream(dir / "image", std::ios::binary) << "\x1b_Ga=t,q=1,f=32,s=1024,v=1024,o=z,i=9;" << packed.toBase64().toStdString()
                                                   << "\x1b\\";

    LocalProcessTerminalView view(QRect(0, 0, 640, 400), testMonoFont(10), TerminalOptions::defaultOptions());
    Terminal& terminal = view.getTerminal();
    const Terminal::KittyDecodeRunner runner = terminal.kittyDecodeRunner;
    std::vector<std::pair<Terminal::KittyDecodeWork, std::function<void(KittyMediaResult)>>> parked;
    // Parks the work instead of running it, which keeps the decode open for as long as the test
    // needs.
    terminal.kittyDecodeRunner = [&](Terminal::KittyDecodeWork work, std::function<void(KittyMediaResult)> done) {
        parked.emplace_back(std::move(work), std::move(done));
    };
    view.startProcess("/bin/bash", {"--norc", "--noprofile"},
        std::vector<std::string>{"TERM=xterm-256color", "PS1=$ ", "HOME=/tmp", "PATH=/usr/bin:/bin"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(view, "$") >= 0; }, kelvo::test::liveWaitMilliseconds)) << screenText(view);

    constexpr std::int64_t flood = 32 << 20;
    // The flood has no line breaks, so the extra echo ends its last row and lets the end marker
    // stand alone on a row.
    view.send("clear; cat " + (dir / "image").string() + "; head -c " + std::to_string(flood) + " /dev/zero | tr '\\0' x; echo; echo end-$((6*7))\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !parked.empty(); }, kelvo::test::liveWaitMilliseconds));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.process->totalRead() >= 4 << 20; }, kelvo::test::liveWaitMilliseconds));
    // Gives the process time to read on, so that reading without a limit would show in the counts
    // below.
    QTest::qWait(300);
    EXPECT_LT(terminal.heldInputSize(), std::size_t(1 << 20)) << "held by the terminal";
    // Reading has stopped below 16 MiB of the 32 MiB written, so the rest waits behind the child's
    // blocked writes.
    EXPECT_LT(view.process->totalRead(), flood / 2) << "the child waits to write";

    // The usual runner is put back before the parked work runs, and its completion lets the
    // waiting output in.
    terminal.kittyDecodeRunner = runner;
    runner(std::move(parked[0].first), std::move(parked[0].second));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(view, "end-42") >= 0; }, kelvo::test::liveWaitMilliseconds)) << screenText(view);
    EXPECT_TRUE(terminal.kittyGraphicsState.imagesById.contains(9));
    // The count reaching the full flood shows that the pause lost nothing.
    EXPECT_GE(view.process->totalRead(), flood);
    EXPECT_EQ(parked.size(), 1u);
    fs::remove_all(dir);
}
