/*
 * Tests the ways a buffer shows its contents for debugging: the text dump of its ring, the dump
 * written to a file, and the plain text of one line. The text tests build small rings by hand so
 * that slot order and row order can differ. The file tests run in a temporary state folder and
 * check permissions, file names and the handling of symbolic links; they share the static dump
 * switch and the counter `Buffer::n`, which names the files.
 */
#include "ScreenTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace tervex;
namespace fs = std::filesystem;

namespace {

TEST(BufferDiagnosticsTest, DumpTextShowsEveryStorageSlot)
{
    // Slot 0 keeps a dropped line, slot 1 is the one line held, slot 2 was never used.
    Buffer fresh(3, 2, 8, 1);
    // Trimming the first line moves the start of the ring to slot 1 without erasing slot 0, so the
    // next push lands in slot 1 and `set(0, ...)` writes there. In the expected text the second
    // number is the slot plus that start, modulo 3: slot 2 shows (2 + 1) % 3 = 0.
    fresh.lines().push(fresh.getBlankLine(CharData::defaultAttr));
    fresh.lines().trimStart(1);
    fresh.lines().push(fresh.getBlankLine(CharData::defaultAttr));
    fresh.lines().set(0, std::make_shared<BufferLine>(3, CharData(CharData::defaultAttr, 'a')));

    const std::string text = fresh.dumpText();
    EXPECT_EQ(text,
        "xDisp=0, yDisp=0, xBase=0, yBase=0\n"
        "scrollTop=0 scrollBottom=1\n"
        "count=1 maxLength=3\n"
        "[000:001]>>   \n"
        "[001:002]>>aaa\n"
        "[002:000]>><empty>\n");
}

TEST(BufferDiagnosticsTest, EmptySlotIsMarked)
{
    Buffer buffer(2, 3, 8, std::nullopt);
    buffer.lines().push(buffer.getBlankLine(CharData::defaultAttr));
    // The `>>` marker begins at the displayed row. With yDisp at 1, row 0 gets two spaces in its
    // place, and row 1 is marked although no line was ever pushed there.
    buffer.setYDisp(1);
    const std::string text = buffer.dumpText();
    EXPECT_NE(text.find("[000:000]    \n"), std::string::npos) << text;
    EXPECT_NE(text.find("[001:001]>><empty>\n"), std::string::npos) << text;
}

TEST(BufferDiagnosticsTest, RepeatedRowShowsItsCells)
{
    Buffer buffer(3, 2, 8, std::nullopt);
    const CharData cell(CharData::defaultAttr, 'r');
    // The row is pushed as a mark holding one cell and a width of 3, not as a line object, and the
    // dump has to spell it out as three cells.
    buffer.lines().pushFilled(CircularBufferLineList::filledMark(3, cell, BidiPresentationState::defaultState()));
    const std::string text = buffer.dumpText();
    EXPECT_NE(text.find("[000:000]>>rrr\n"), std::string::npos) << text;
}

// Points XDG_STATE_HOME at a fresh temporary folder for each test, so dumps never reach the user's
// real state folder, and afterwards restores the process-wide settings that later tests would
// otherwise inherit.
class DumpFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // `mkdtemp` replaces the trailing X characters in place, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/tervex-dump-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        // The value is copied into `previous` before `setenv` runs, because changing the
        // environment may invalidate the pointer that `getenv` returned.
        const char* old = std::getenv("XDG_STATE_HOME");
        if (old)
            previous = old;
        ::setenv("XDG_STATE_HOME", root.c_str(), 1);
        ::unsetenv("TERVEX_DEBUG_DUMPS");
    }
    void TearDown() override
    {
        Buffer::setDebugDumpsEnabled(false);
        if (previous)
            ::setenv("XDG_STATE_HOME", previous->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
        fs::remove_all(root);
    }

    fs::path root;
    // Empty when the variable was not set at all, which TearDown must restore by unsetting it; an
    // empty string would be a different state.
    std::optional<std::string> previous;
};

TEST_F(DumpFolderTest, NothingIsWrittenUnlessEnabled)
{
    auto buffer = tervex::testing::makeBuffer(4, 2, 0);
    ::testing::internal::CaptureStdout();
    buffer->dump();
    buffer->dumpConsole();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(DumpFolderTest, EnabledDumpGoesIntoAPrivateFolder)
{
    Buffer::setDebugDumpsEnabled(true);
    auto buffer = tervex::testing::makeBuffer(4, 2, 0);
    tervex::testing::printAscii(*buffer, "hi");
    // Read before the dump, since the file takes the current number and `dump` then advances it.
    const auto number = Buffer::n;
    buffer->dump();
    EXPECT_EQ(Buffer::n, number + 1);

    const fs::path dir = Buffer::debugDumpDirectory();
    EXPECT_EQ(dir, root / "kelvo-shell" / "tervex-dumps");
    struct stat st { };
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits that `st_mode` also carries, leaving the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const fs::path file = dir / ("dump-" + std::to_string(number));
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(file);
    const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(contents, buffer->dumpText());
}

TEST_F(DumpFolderTest, LooseFolderIsTightenedAndPlantedLinksAreNotFollowed)
{
    Buffer::setDebugDumpsEnabled(true);
    const fs::path dir = root / "kelvo-shell" / "tervex-dumps";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(0755));
    const fs::path target = root / "target";
    {
        std::ofstream(target) << "keep";
    }
    // The link sits at exactly the name the next dump will use. Following it would overwrite
    // `target`, so the dump has to fail and report that on standard output.
    fs::create_symlink(target, dir / ("dump-" + std::to_string(Buffer::n)));
    auto buffer = tervex::testing::makeBuffer(4, 2, 0);
    ::testing::internal::CaptureStdout();
    buffer->dump();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // `rfind` with position 0 can match just at the start, so this tests for a prefix; the path
    // after it varies from run to run.
    EXPECT_EQ(out.rfind("Could not log the dump() contents to ", 0), 0u) << out;
    std::ifstream in(target);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
    struct stat st { };
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The folder is narrowed from 0755 to 0700 even though writing the file itself failed.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DumpFolderTest, SymlinkedFolderIsRefused)
{
    Buffer::setDebugDumpsEnabled(true);
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(root / "kelvo-shell");
    fs::create_directory_symlink(elsewhere, root / "kelvo-shell" / "tervex-dumps");
    auto buffer = tervex::testing::makeBuffer(4, 2, 0);
    ::testing::internal::CaptureStdout();
    buffer->dump();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Could not log the dump() contents to ", 0), 0u) << out;
    // The failure message alone would not prove that nothing was created through the link, so the
    // folder behind it is inspected too.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(BufferDiagnosticsTest, LineText)
{
    auto buffer = tervex::testing::makeBuffer(6, 2, 0);
    tervex::testing::printAscii(*buffer, "ab");
    EXPECT_EQ(buffer->translateBufferLineToString(0, true), "ab");
    // Without trimming, cells never written come out as NUL characters. The length is passed
    // explicitly because building the string from the literal alone would stop at the first NUL.
    EXPECT_EQ(buffer->translateBufferLineToString(0, false), std::string("ab\0\0\0\0", 6));
    // The column range is half open: 1 to 3 covers columns 1 and 2, the `b` and one unwritten
    // cell.
    EXPECT_EQ(buffer->translateBufferLineToString(0, false, 1, 3), std::string("b\0", 2));
}

} // namespace
