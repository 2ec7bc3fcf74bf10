/*
 * Checks file hashing and ranged reads against real files in a temporary folder. Each file
 * operation is a coroutine that run() drives on an io_context of its own, handing back its result
 * or rethrowing its error. Digests are raw bytes, so hex() turns them into text before they are
 * compared with published values or with the output of the system's sha256sum. The fixture gives
 * each test a fresh folder and removes it afterwards.
 */
#include "peers/TestLimits.h"

#include <KelvoCore/Support/KelvoFileDigest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <system_error>

namespace kelvo {
namespace {

// Runs the operation until its io_context has no work left: the background pool's hold on
// the caller's executor ends before the context goes away.
std::string run(asio::awaitable<std::string> work)
{
    asio::io_context io;
    auto result = asio::co_spawn(io, std::move(work), asio::use_future);
    io.run_for(test::liveWaitLimit);
    // get() rethrows whatever the coroutine threw, which is how the missing-file test sees a
    // std::system_error.
    return result.get();
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned because a negative char would give a negative index into
    // digits. For 0xba the high half picks 'b' and the low half 'a'.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class FileDigestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name together keep test processes that run at the same time
        // out of each other's folders.
        folder_ = std::filesystem::temp_directory_path() / ("kelvo-digest-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path write(const std::string& name, const std::string& bytes)
    {
        const auto path = folder_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Independent digest from the system's sha256sum.
    static std::string sha256sum(const std::filesystem::path& path)
    {
        const std::string command = "sha256sum '" + path.string() + "'";
        FILE* pipe = ::popen(command.c_str(), "r");
        char line[128] = {};
        const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
        ::pclose(pipe);
        // The output line starts with the 64 hex digits, followed by the file name. With no output
        // the result is empty, which matches no digest and so fails the comparison.
        return read ? std::string(line, 64) : std::string();
    }

    std::filesystem::path folder_;
};

TEST_F(FileDigestTest, BytesDigestIsSHA256)
{
    EXPECT_EQ(hex(KelvoFileDigest::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(KelvoFileDigest::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(FileDigestTest, FileDigestAtBlockBoundaries)
{
    // The sizes cover an empty file, a single byte, exactly one block, one byte into a second
    // block, and a last block that is 7 bytes short.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, KelvoFileDigest::blockSize,
             KelvoFileDigest::blockSize + 1, 3 * KelvoFileDigest::blockSize - 7}) {
        std::string bytes(size, '\0');
        // The value depends on the position, so bytes lost or shifted at a block edge change the
        // digest. It starts 7, 38, 69 and wraps at 256: index 9 gives 286, stored as 30.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 31 + 7);
        const auto path = write("f" + std::to_string(size), bytes);
        const std::string digest = run(KelvoFileDigest::sha256FileAt(path));
        // The first check ties the file digest to the in-memory one; the second would also catch a
        // mistake that both share.
        EXPECT_EQ(digest, KelvoFileDigest::sha256(bytes)) << size;
        EXPECT_EQ(hex(digest), sha256sum(path)) << size;
    }
}

TEST_F(FileDigestTest, ReadGivesTheRequestedRange)
{
    const auto path = write("r", "0123456789");
    EXPECT_EQ(run(KelvoFileDigest::readFileAt(path, 2, 3)), "234");
    // A range running past the end is cut to what exists, here three bytes of the hundred asked.
    // An offset at the end (10) or beyond it (1000) gives an empty result, not an error.
    EXPECT_EQ(run(KelvoFileDigest::readFileAt(path, 7, 100)), "789");
    EXPECT_EQ(run(KelvoFileDigest::readFileAt(path, 10, 4)), "");
    EXPECT_EQ(run(KelvoFileDigest::readFileAt(path, 1000, 4)), "");
    EXPECT_EQ(run(KelvoFileDigest::readFileAt(path, 0, 0)), "");
}

TEST_F(FileDigestTest, MissingFileFailsWhenOpening)
{
    const auto missing = folder_ / "missing";
    EXPECT_THROW(run(KelvoFileDigest::sha256FileAt(missing)), std::system_error);
    EXPECT_THROW(run(KelvoFileDigest::readFileAt(missing, 0, 1)), std::system_error);
}

} // namespace
} // namespace kelvo
