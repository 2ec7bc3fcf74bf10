/*
 * Drives a terminal with kitty graphics transmissions that name a file (t=f), a temporary file
 * (t=t) or a shared memory object (t=s) instead of carrying the pixels. Each fixture test puts
 * objects on disk or in shared memory, sends their base64 name, and compares the reply, the image
 * store and what is left of the object. Transmissions run at once unless a decode runner is
 * installed, in which case the test itself decides when each read happens. The last test calls the
 * path checks directly, without a terminal.
 */
#include "KittyTestSupport.h"

#include <Tervex/Graphics/KittyTransmissionMedia.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tervex {
namespace {

namespace fs = std::filesystem;
using testing::b64;
using testing::kittyReply;
using testing::KittyTerminal;
using Bytes = std::vector<std::uint8_t>;

// Only the flag matters to the fixture: the KittyTerminal constructor overwrites columns, rows and
// scrollback with its own arguments.
TerminalOptions withFileMedia()
{
    TerminalOptions options = testing::sized(80, 24, 100);
    options.allowKittyFileMedia = true;
    return options;
}

void writeFile(const fs::path& path, const Bytes& bytes)
{
    // The stream is flushed and closed when it goes out of scope, so the file is complete before a
    // test names it to the terminal. Binary mode keeps the bytes as given.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Each test gets its own temporary folder as TMPDIR and its own shared memory names.
struct KittyMedia : ::testing::Test {
    // Built before SetUp changes TMPDIR, so the terminal cannot rely on a value of TMPDIR taken at
    // construction.
    KittyTerminal t{80, 24, 100, withFileMedia()};
    fs::path dir;
    // Empty when TMPDIR was not set at all, which lets TearDown remove the variable again instead
    // of leaving it set to some text.
    std::optional<std::string> savedTmpdir;
    // Names that TearDown unlinks. The count of names also numbers the next object in shm(), so a
    // name has to be added before another is made.
    std::vector<std::string> shmNames;

    void SetUp() override
    {
        // mkdtemp needs the six trailing X and writes the chosen name over them, hence a mutable
        // string rather than a path.
        std::string pattern = (fs::temp_directory_path() / "kittymedia-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // Copied into a string before setenv runs, since the pointer from getenv may not survive a
        // change of the variable.
        if (const char* old = std::getenv("TMPDIR"))
            savedTmpdir = old;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    void TearDown() override
    {
        if (savedTmpdir)
            ::setenv("TMPDIR", savedTmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        // With an error code, a removal that fails does not throw out of TearDown, and the shared
        // memory below is still unlinked.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        // Objects the terminal has already consumed are gone by now; unlinking them again fails
        // without effect, so the result is ignored.
        for (const auto& name : shmNames)
            ::shm_unlink(name.c_str());
    }

    // Creates an object whose name carries the marker the terminal asks for before it consumes
    // shared memory. In process 4321 the first is "/tty-graphics-protocol-4321-0" and the second
    // ends in "-1".
    std::string shm(const Bytes& bytes)
    {
        std::string name = "/tty-graphics-protocol-" + std::to_string(::getpid()) + "-" + std::to_string(shmNames.size());
        // O_EXCL makes the open fail if an object of that name is left from elsewhere, rather than
        // mixing its old bytes with the new ones.
        int fd = ::shm_open(name.c_str(), O_CREAT | O_RDWR | O_EXCL, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(fd);
        shmNames.push_back(name);
        return name;
    }
    // Opens without O_CREAT, so asking about a missing object does not bring it into being.
    static bool shmExists(const std::string& name)
    {
        int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    }
    // Sends every image under id 1, so a later success in the same test replaces the earlier
    // image. The reply is taken out of the view as it is read, so each call returns its own answer
    // alone.
    std::string transmit(std::string_view control, const std::string& name)
    {
        t.send("a=t,i=1," + std::string(control), b64(name));
        return t.reply();
    }
};

TEST_F(KittyMedia, OffUnlessTheHostAllowsIt)
{
    // A terminal with default options, so this also pins that file media are off by default. The
    // file is a valid PNG, and the text differs from the path errors, so the refusal comes from
    // the option and not from the file.
    KittyTerminal remote;
    fs::path file = dir / "image.png";
    writeFile(file, testing::pngOf(2, 2));
    for (const char* medium : {"t=f", "t=t", "t=s"}) {
        remote.send("a=t,i=1,f=100," + std::string(medium), b64(file.string()));
        EXPECT_EQ(remote.reply(), kittyReply("i=1;ENOTSUP: unsupported transmission")) << medium;
    }
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(KittyMedia, RefusedPaths)
{
    // The device, proc and sys entries get the same answer as the missing file. The explicit
    // length 7 keeps the NUL inside "/tmp\0/x", which a plain C string would cut to "/tmp"; the
    // last entry is not valid UTF-8.
    const std::vector<std::string> paths{"/dev/null", "/proc/self/status", "/sys/kernel/notes", (dir / "missing").string(),
        std::string("/tmp\0/x", 7), "\xff\xfe"};
    for (const auto& path : paths)
        EXPECT_EQ(transmit("t=f,f=100", path), kittyReply("i=1;EINVAL: bad path")) << path;
    // An empty name encodes to nothing and kittyApc then leaves out the separator, so this is
    // refused for its payload before there is a path to judge.
    EXPECT_EQ(transmit("t=f,f=100", ""), kittyReply("i=1;EINVAL: bad payload"));
}

// Whatever the disk holds under a name, the answer is OK for an image and one text otherwise:
// output cannot learn which of the user's paths exist.
TEST_F(KittyMedia, FailuresDoNotTellWhatExists)
{
    // Each kind of object exists under a plain name for t=f and a marked one for t=t. Without the
    // marker, t=t would answer "bad temp path" and the case would test the name instead of the
    // object.
    writeFile(dir / "notes.txt", Bytes{'h', 'i'});
    writeFile(dir / "tty-graphics-protocol-text", Bytes{'h', 'i'});
    fs::create_directory(dir / "folder");
    fs::create_directory(dir / "tty-graphics-protocol-folder");
    // Opening a pipe for reading normally waits for a writer, and there is none here: a terminal
    // that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "tty-graphics-protocol-pipe").c_str(), 0600), 0);
    struct Case {
        const char* medium;
        const char* name;
        const char* reply;
    };
    const std::vector<Case> cases{
        {"t=f", "missing", "EINVAL: bad path"},
        {"t=f", "notes.txt", "EINVAL: bad path"},
        {"t=f", "folder", "EINVAL: bad path"},
        {"t=f", "pipe", "EINVAL: bad path"},
        {"t=t", "tty-graphics-protocol-missing", "EINVAL: bad path"},
        {"t=t", "tty-graphics-protocol-text", "EINVAL: bad path"},
        {"t=t", "tty-graphics-protocol-folder", "EINVAL: bad path"},
        {"t=t", "tty-graphics-protocol-pipe", "EINVAL: bad path"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transmit(std::string(c.medium) + ",f=100", (dir / c.name).string()), kittyReply(std::string("i=1;") + c.reply))
            << c.medium << " " << c.name;
    EXPECT_TRUE(fs::exists(dir / "tty-graphics-protocol-pipe")) << "never opened, so never removed";
}

// A plain file is read only when it holds a PNG image, so output learns nothing about a path
// it could not already name as its own image: every other file, at every offset and size,
// answers as a missing one, and its size cannot be found by probing.
TEST_F(KittyMedia, AFileThatIsNotAnImageAnswersAsAMissingOne)
{
    writeFile(dir / "secret", Bytes(10, 'x'));
    // Valid zlib data for one RGBA pixel, so with o=z it would decode well if the format alone
    // were judged.
    writeFile(dir / "packed", testing::zlibCompressed(testing::rgbaPixels(1, 1)));
    writeFile(dir / "picture.png", testing::pngOf(2, 2));
    const std::string missing = transmit("t=f,f=100", (dir / "missing").string());
    ASSERT_EQ(missing, kittyReply("i=1;EINVAL: bad path"));
    // One pixel needs 3 bytes at f=24 and 4 at f=32. In the 10-byte file, O=7 leaves exactly 3,
    // O=8 leaves 2, O=10 leaves none and O=11 is past the end; with S=4, O=6 just fits and O=7 is
    // one short. If any of these answered differently, the size could be found by trying offsets.
    const struct {
        const char* name;
        const char* control;
    } probes[] = {
        {"secret", "f=24,s=1,v=1"},
        {"secret", "f=24,s=1,v=1,O=7"},
        {"secret", "f=24,s=1,v=1,O=8"},
        {"secret", "f=24,s=1,v=1,O=10"},
        {"secret", "f=24,s=1,v=1,O=11"},
        {"secret", "f=32,s=1,v=1,S=4,O=6"},
        {"secret", "f=32,s=1,v=1,S=4,O=7"},
        {"packed", "f=32,s=1,v=1,o=z"},
        {"picture.png", "f=32,s=1,v=1"},
        {"picture.png", "f=24,s=1,v=1,O=3"},
    };
    for (const auto& probe : probes)
        EXPECT_EQ(transmit(std::string("t=f,") + probe.control, (dir / probe.name).string()), missing) << probe.name << " " << probe.control;
    // Has to come before the last transmission, which does store an image under id 1.
    EXPECT_FALSE(t.store().imagesById.contains(1));
    EXPECT_EQ(transmit("t=f,f=100", (dir / "picture.png").string()), kittyReply("i=1;OK")) << "a program's own image still shows";
}

// Only names that carry the protocol's marker are consumed: no other object of the user can be
// removed by output.
TEST_F(KittyMedia, SharedMemoryWithoutTheMarkerIsLeftAlone)
{
    // Made by hand because shm() always adds the marker. The content is a valid PNG, so only the
    // name can cause the refusal.
    std::string name = "/kittytest-" + std::to_string(::getpid()) + "-unmarked";
    int fd = ::shm_open(name.c_str(), O_CREAT | O_RDWR | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    Bytes png = testing::pngOf(2, 2);
    ASSERT_EQ(::write(fd, png.data(), png.size()), ssize_t(png.size()));
    ::close(fd);
    // Registered before the checks, since the terminal is expected to leave the object and
    // TearDown must remove it.
    shmNames.push_back(name);
    EXPECT_EQ(transmit("t=s,f=100", name), kittyReply("i=1;EINVAL: bad payload"));
    EXPECT_TRUE(shmExists(name));
}

// A link is followed for t=f, and reading does not consume the file, unlike t=t.
TEST_F(KittyMedia, AFileIsReadThroughItsLinkAndKept)
{
    fs::path target = dir / "picture.png";
    writeFile(target, testing::pngOf(3, 2));
    fs::create_symlink(target, dir / "link.png");
    EXPECT_EQ(transmit("t=f,f=100", (dir / "link.png").string()), kittyReply("i=1;OK"));
    EXPECT_TRUE(t.store().imagesById.at(1).payload.isPng());
    EXPECT_TRUE(fs::exists(target));
}

TEST_F(KittyMedia, OffsetAndSizeSelectTheBytes)
{
    fs::path file = dir / "tty-graphics-protocol-pixels";
    // O=2 skips the two nines and S=4 takes the next four bytes, which are exactly one RGBA pixel.
    // Raw pixels are accepted here because the medium is t=t; t=f takes only PNG files.
    writeFile(file, Bytes{9, 9, 1, 2, 3, 255});
    EXPECT_EQ(transmit("t=t,f=32,s=1,v=1,S=4,O=2", file.string()), kittyReply("i=1;OK"));
    EXPECT_EQ(t.store().imagesById.at(1).payload.data(), (Bytes{1, 2, 3, 255}));
    // The file was consumed by the transmission above, yet the answer is not "bad path": a
    // negative offset is refused before the path is looked at.
    EXPECT_EQ(transmit("t=f,f=32,s=1,v=1,O=-1", file.string()), kittyReply("i=1;EINVAL: bad payload"));
}

TEST_F(KittyMedia, ATemporaryFileIsRemovedOnceOpened)
{
    Bytes png = testing::pngOf(2, 2);
    // Both files hold the same image in the same folder, so the marker in the name is the only
    // difference between being consumed and being refused.
    fs::path marked = dir / "tty-graphics-protocol-1.png";
    fs::path unmarked = dir / "image.png";
    writeFile(marked, png);
    writeFile(unmarked, png);
    EXPECT_EQ(transmit("t=t,f=100", marked.string()), kittyReply("i=1;OK"));
    EXPECT_FALSE(fs::exists(marked));
    EXPECT_EQ(transmit("t=t,f=100", unmarked.string()), kittyReply("i=1;EINVAL: bad temp path"));
    EXPECT_TRUE(fs::exists(unmarked));

    // Written again because the successful transmission removed it. The two offsets below lie on
    // either side of a boundary: past the end is refused without opening, while exactly at the end
    // is opened, yields no bytes and still costs the file.
    writeFile(marked, png);
    EXPECT_EQ(transmit("t=t,f=100,O=99999", marked.string()), kittyReply("i=1;EINVAL: bad path"));
    EXPECT_TRUE(fs::exists(marked)) << "never opened for reading";
    EXPECT_EQ(transmit("t=t,f=100,O=" + std::to_string(png.size()), marked.string()), kittyReply("i=1;EINVAL: bad path"));
    EXPECT_FALSE(fs::exists(marked)) << "opened, found empty, removed";
}

TEST_F(KittyMedia, TheTemporaryFolderCountsThroughALink)
{
    // Outside /tmp and /dev/shm, so this folder counts as temporary only when TMPDIR leads to it.
    std::string outside = "/var/tmp/kittymedia-XXXXXX";
    if (!::mkdtemp(outside.data()))
        GTEST_SKIP() << "no writable /var/tmp";
    fs::path link = dir / "tmp-link";
    fs::create_symlink(outside, link);
    ::setenv("TMPDIR", link.c_str(), 1);
    // The file is created by its real path but named to the terminal through the link, so the
    // folder check has to work on resolved paths.
    fs::path file = fs::path(outside) / "tty-graphics-protocol-2.png";
    writeFile(file, testing::pngOf(2, 2));
    EXPECT_EQ(transmit("t=t,f=100", (link / file.filename()).string()), kittyReply("i=1;OK"));
    EXPECT_FALSE(fs::exists(file));
    ::setenv("TMPDIR", dir.c_str(), 1);
    // The same file is now refused with TMPDIR pointing elsewhere, so the variable has to be read
    // for each transmission rather than once.
    writeFile(file, testing::pngOf(2, 2));
    EXPECT_EQ(transmit("t=t,f=100", file.string()), kittyReply("i=1;EINVAL: bad temp path"));
    // TearDown removes the link inside its folder but does not follow it, so the outer folder has
    // to be removed here.
    fs::remove_all(outside);
}

TEST_F(KittyMedia, SharedMemoryIsReadAndUnlinked)
{
    // An image of 2 x 2 pixels at f=24 needs 12 bytes: 11 are one too few, and of 20 the last 8
    // are ignored. The short object is unlinked all the same, so a refusal does not leave it
    // behind.
    Bytes eleven(11, 5);
    Bytes twenty(20, 6);
    std::string small = shm(eleven);
    EXPECT_EQ(transmit("t=s,f=24,s=2,v=2", small), kittyReply("i=1;EINVAL: bad payload"));
    EXPECT_FALSE(shmExists(small));
    std::string large = shm(twenty);
    EXPECT_EQ(transmit("t=s,f=24,s=2,v=2", large), kittyReply("i=1;OK"));
    EXPECT_EQ(t.store().imagesById.at(1).payload.data().size(), 16u) << "the first 12 bytes as 4 pixels";
    EXPECT_FALSE(shmExists(large));

    Bytes png = testing::pngOf(3, 3);
    std::string whole = shm(png);
    // S=0 stands for no limit, so the whole object is read.
    EXPECT_EQ(transmit("t=s,f=100,S=0", whole), kittyReply("i=1;OK"));
    EXPECT_EQ(t.store().imagesById.at(1).payload.data(), png);

    // The 4 x 4 image takes 64 bytes unpacked, while its equal bytes compress to far fewer, so the
    // object is shorter than the size that is checked.
    std::string compressed = shm(testing::zlibCompressed(testing::rgbaPixels(4, 4)));
    EXPECT_EQ(transmit("t=s,f=32,s=4,v=4,o=z", compressed), kittyReply("i=1;EINVAL: bad payload"))
        << "the object must hold the uncompressed size";

    EXPECT_EQ(transmit("t=s,f=100", "/tty-graphics-protocol-none"), kittyReply("i=1;EINVAL: bad payload"));
    EXPECT_EQ(transmit("t=s,f=32,s=1,v=1", "a/b"), kittyReply("i=1;EINVAL: bad payload"));
}

TEST_F(KittyMedia, SharedMemoryThatIsNotAFileIsRefusedWithoutBlocking)
{
    std::string name = "/tty-graphics-protocol-" + std::to_string(::getpid()) + "-fifo";
    // On Linux, shared memory objects appear as files in /dev/shm, so shm_open finds this pipe by
    // name. A plain open for reading would wait for a writer and hang the test.
    if (::mkfifo(("/dev/shm" + name).c_str(), 0600) != 0)
        GTEST_SKIP() << "no writable /dev/shm";
    shmNames.push_back(name);
    EXPECT_EQ(transmit("t=s,f=100", name), kittyReply("i=1;EINVAL: bad payload"));
}

// With a runner, files and shared memory are read there, and what follows waits for the image,
// as after a large image in the stream: replies keep their order and the one text for the disk.
TEST_F(KittyMedia, FilesAndSharedMemoryAreReadByTheRunnerInOrder)
{
    // Holds each job with its completion callback. Nothing is read until the loop below runs the
    // job, which makes the waiting visible.
    std::vector<std::pair<Terminal::KittyDecodeWork, std::function<void(KittyMediaResult)>>> asked;
    t.terminal.kittyDecodeRunner = [&](Terminal::KittyDecodeWork work, std::function<void(KittyMediaResult)> done) {
        asked.emplace_back(std::move(work), std::move(done));
    };
    fs::path file = dir / "image.png";
    writeFile(file, testing::pngOf(2, 2));
    fs::path temporary = dir / "tty-graphics-protocol-one";
    writeFile(temporary, testing::pngOf(2, 2));
    t.send("a=t,i=1,f=100,t=f", b64(file.string()));
    t.feed("A");
    t.send("a=t,i=2,f=100,t=t", b64(temporary.string()));
    t.send("a=t,i=3,f=32,s=1,v=1,t=s", b64(shm(Bytes{1, 2, 3, 255})));
    t.send("a=t,i=4,f=100,t=f", b64((dir / "missing").string()));
    t.feed("B");
    for (std::size_t n = 0; n < 4; ++n) {
        ASSERT_EQ(asked.size(), n + 1) << "one read at a time, each after the one before has been applied";
        EXPECT_TRUE(t.terminal.isWaitingForDecode());
        EXPECT_FALSE(t.store().imagesById.contains(std::uint32_t(n + 1)));
        // Moved out of the vector before the call, because done() lets the terminal go on to the
        // next image and ask again. That appends to the vector, which may reallocate and leave a
        // reference into it dangling.
        auto [work, done] = std::move(asked[n]);
        done(work());
    }
    EXPECT_FALSE(t.terminal.isWaitingForDecode());
    EXPECT_EQ(t.reply(), kittyReply("i=1;OK") + kittyReply("i=2;OK") + kittyReply("i=3;OK") + kittyReply("i=4;EINVAL: bad path"));
    // The missing file is answered in its turn but stores nothing, so three of four ids remain.
    EXPECT_EQ(t.store().imagesById.size(), 3u);
    EXPECT_FALSE(fs::exists(temporary));
    // Only "A" and "B" moved the cursor: a=t stores an image without showing it.
    EXPECT_EQ(t.cursor(), (std::pair<std::int64_t, std::int64_t>{2, 0}));
}

TEST(KittyMediaPaths, SafeAndTemporaryPrefixes)
{
    EXPECT_FALSE(isKittySafePath("/proc/1/mem"));
    EXPECT_FALSE(isKittySafePath("/sys/x"));
    EXPECT_FALSE(isKittySafePath("/dev/sda"));
    // Shared memory is the exception to the refusal of /dev.
    EXPECT_TRUE(isKittySafePath("/dev/shm/x"));
    EXPECT_TRUE(isKittySafePath("/home/user/x.png"));
    EXPECT_FALSE(isKittyTempPath("/tmpdata/x")) << "inside the folder, not beside it";
    EXPECT_TRUE(isKittyTempPath("/tmp/x"));
    EXPECT_TRUE(isKittyTempPath("/dev/shm/x"));
    // The prefix has to end at a folder boundary: "/dev/shmem" merely begins with the same letters
    // as "/dev/shm".
    EXPECT_FALSE(isKittyTempPath("/dev/shmem/x"));
    EXPECT_FALSE(isKittyTempPath("/home/user/x"));
}

} // namespace
} // namespace tervex
