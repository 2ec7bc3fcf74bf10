/*
 * Checks the version digest of a remote file and the two levels that keep its text, on disk and in
 * memory. The disk fixture draws a random host ID, so each test works in its own folder under the
 * test cache home. A stored copy there is a content file plus a metadata file, and a read needs
 * both. Trimming ranks copies by the content file's modification time, which a read refreshes. The
 * memory fixture hands explicit times to the level, so eviction order does not depend on how fast
 * a test runs.
 */
#include "KelvoApp/UITestEnvironment.h"

#include <KelvoApp/Text/KelvoRemoteTextCache.h>
#include <KelvoApp/Text/KelvoRemoteTextCacheError.h>
#include <KelvoApp/Text/KelvoRemoteTextDiskLevel.h>
#include <KelvoApp/Text/KelvoRemoteTextMemoryLevel.h>
#include <KelvoCore/Support/KelvoFileDigest.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Spells bytes as lower-case hex, high nibble first, so that a raw digest can be compared with a
// file name.
std::string hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // Reading each byte as unsigned keeps the index in range: where char is signed, a byte from
    // 0x80 up would shift to a negative index.
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

unsigned permissionsOf(const fs::path& path)
{
    // Zeroed because EXPECT_EQ does not return on failure: after a failed stat the mode then reads
    // as 0 instead of an indeterminate value.
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type bits, so a folder compares as plain 0700.
    return info.st_mode & 0777;
}

void writeFile(const fs::path& path, std::string_view bytes)
{
    // The temporary stream is closed at the end of this statement, so callers can read the file or
    // change its date straight afterwards.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Takes the modification time in seconds with a fraction, so 1.5 is a second and a half after the
// clock's epoch.
KelvoRemoteFile remoteFile(std::uint64_t size, double modifiedAt)
{
    KelvoRemoteFile file;
    file.size = size;
    file.modifiedAt = KelvoTimePoint(std::chrono::duration<double>(modifiedAt));
    return file;
}

TEST(RemoteTextVersionTest, SSHVersionDigestsSizeAndModificationTime)
{
    // The digested message is 16 bytes: the size as a big-endian 64-bit integer (1024 is 04 00 at
    // the end), then the time as a big-endian double (1.5 is 3F F8 and zeros). The s suffix is
    // needed because a plain literal would end at the first zero byte.
    const std::string message = "\x00\x00\x00\x00\x00\x00\x04\x00\x3F\xF8\x00\x00\x00\x00\x00\x00"s;
    EXPECT_EQ(KelvoRemoteTextCache::metadataVersion(remoteFile(1024, 1.5)), KelvoFileDigest::sha256(message));
    // A double holds this time exactly, so the quarter second is part of the digest.
    const std::string later = "\x00\x00\x00\x00\x00\x00\x04\x00\x41\xD9\x54\xFC\x40\x10\x00\x00"s;
    EXPECT_EQ(KelvoRemoteTextCache::metadataVersion(remoteFile(1024, 1'700'000'000.25)),
        KelvoFileDigest::sha256(later));
    EXPECT_EQ(KelvoRemoteTextCache::metadataVersion(remoteFile(1024, 1.5)).size(), 32u);
    EXPECT_NE(KelvoRemoteTextCache::metadataVersion(remoteFile(1025, 1.5)),
        KelvoRemoteTextCache::metadataVersion(remoteFile(1024, 1.5)));
    // The times differ by 100 nanoseconds, so rounding to whole seconds, milliseconds or
    // microseconds would make these versions equal.
    EXPECT_NE(KelvoRemoteTextCache::metadataVersion(remoteFile(1024, 1.5000001)),
        KelvoRemoteTextCache::metadataVersion(remoteFile(1024, 1.5)));
}

class RemoteTextDiskLevelTest : public ::testing::Test {
protected:
    // Must stay declared before disk, which is built from it: members initialise in declaration
    // order.
    KelvoUUID hostID = KelvoUUID::random();
    KelvoRemoteTextDiskLevel disk{hostID};

    fs::path directory() const { return test::testCacheHome() / "Kelvo" / "RemoteTextV2" / hostID.lowercaseText(); }

    // A stored copy as the load leaves it: content and its record.
    void storeCopy(const std::string& path, std::string_view content, const std::string& version)
    {
        // Asking for the locations has to come first, as it makes the host's folder and an
        // ofstream creates no directories.
        const auto locations = disk.cacheURLs(path);
        writeFile(locations.content, content);
        // The lines can stay empty, since the metadata records only the version and the encoding
        // name; a read decodes the lines from the content file.
        disk.writeDiskMetadata(path, {{}, version, static_cast<std::int64_t>(content.size()), "UTF-8"});
    }
};

TEST_F(RemoteTextDiskLevelTest, LocationsAreDigestsOfThePathInAPrivateHostFolder)
{
    const auto locations = disk.cacheURLs("/home/u/.env");
    EXPECT_EQ(locations.content.parent_path(), directory());
    EXPECT_EQ(locations.content.filename(), hex(KelvoFileDigest::sha256("/home/u/.env")) + ".cache");
    EXPECT_EQ(locations.metadata.filename(), hex(KelvoFileDigest::sha256("/home/u/.env")) + ".json");
    // A second object for the same host finds the same file, so copies outlive the object that
    // stored them.
    EXPECT_EQ(KelvoRemoteTextDiskLevel(hostID).cacheURLs("/home/u/.env").content, locations.content);
    EXPECT_EQ(disk.cacheURLs("").content.filename(),
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.cache");
    // Server bytes never steer the location.
    EXPECT_EQ(disk.cacheURLs("../../../etc/passwd\0x"s).content.parent_path(), directory());
    EXPECT_EQ(permissionsOf(directory()), 0700u);
    EXPECT_EQ(permissionsOf(directory().parent_path()), 0700u);
    EXPECT_EQ(directory().filename().string(), hostID.lowercaseText());
    EXPECT_NE(hostID.lowercaseText(), hostID.uppercaseText());
}

TEST_F(RemoteTextDiskLevelTest, MetadataIsCompactJSONInAPrivateFile)
{
    // FB EF splits into the sextets 62, 62 and 60, which standard base64 writes as ++8 with one
    // padding sign. The line and the byte count given here do not reach the file.
    disk.writeDiskMetadata("/a", {{"x"}, "\xFB\xEF", 1, "UTF-16 LE"});
    const auto metadata = disk.cacheURLs("/a").metadata;
    EXPECT_EQ(readFile(metadata), R"({"version":"++8=","encodingName":"UTF-16 LE"})");
    EXPECT_EQ(permissionsOf(metadata), 0600u);
    disk.writeDiskMetadata("/a", {{"x"}, "v2", 1, "UTF-8"});
    std::size_t files = 0;
    // The iterator also lists hidden entries, so a leftover temporary file would be counted under
    // any name.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory()))
        ++files;
    EXPECT_EQ(files, 1u) << "no temporary file is left behind";
}

TEST_F(RemoteTextDiskLevelTest, ReadsAStoredCopyOfAnyOrTheAskedVersion)
{
    EXPECT_EQ(disk.readDiskDocument("/a", std::nullopt), std::nullopt);
    storeCopy("/a", "one\ntwo", "v1");
    // The byte count 7 is the size of the content, newline included.
    const KelvoRemoteTextDocument expected{{"one", "two"}, "v1", 7, "UTF-8"};
    EXPECT_EQ(disk.readDiskDocument("/a", std::nullopt), expected);
    EXPECT_EQ(disk.readDiskDocument("/a", "v1"s), expected);
    EXPECT_EQ(disk.readDiskDocument("/a", "v2"s), std::nullopt);
    // Versions are compared whole; a prefix of the stored one does not match.
    EXPECT_EQ(disk.readDiskDocument("/a", "v"s), std::nullopt);
    // Metadata without its content counts as no copy and raises no error.
    fs::remove(disk.cacheURLs("/a").content);
    EXPECT_EQ(disk.readDiskDocument("/a", "v1"s), std::nullopt);
}

TEST_F(RemoteTextDiskLevelTest, UnusableMetadataMeansNoCopy)
{
    writeFile(disk.cacheURLs("/a").content, "text");
    const auto metadata = disk.cacheURLs("/a").metadata;
    // The content stays the same, so the metadata alone decides each row. Key order, extra keys
    // and an escaped slash are accepted; bad base64, missing padding, a wrong type, a missing key,
    // an array, an unclosed object and an empty file are not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"encodingName":"UTF-8","extra":[1,2],"version":"djE="})", true},
        {R"({"version":"djE\/","encodingName":"UTF-8"})", true},
        {R"({"version":"not base64!","encodingName":"UTF-8"})", false},
        {R"({"version":"djE","encodingName":"UTF-8"})", false},
        {R"({"version":"djE=","encodingName":7})", false},
        {R"({"version":"djE="})", false},
        {R"(["djE=","UTF-8"])", false},
        {R"({"version":"djE=","encodingName":"UTF-8")", false},
        {"", false},
    };
    for (const auto& [json, readable] : cases) {
        writeFile(metadata, json);
        EXPECT_EQ(disk.readDiskDocument("/a", std::nullopt).has_value(), readable) << json;
    }
}

TEST_F(RemoteTextDiskLevelTest, UndecodableContentFailsRatherThanReadingAsNone)
{
    // The literal is split because E is a hex digit and would otherwise extend the \x7F escape.
    // Without a byte order mark, the zero bytes make the content undecodable.
    storeCopy("/bin", "\x7F"
                      "ELF\0\0"s,
        "v1");
    try {
        disk.readDiskDocument("/bin", "v1"s);
        ADD_FAILURE() << "read";
    } catch (const KelvoRemoteTextCacheError& error) {
        EXPECT_EQ(error.errorCase(), KelvoRemoteTextCacheError::Case::unsupportedEncoding);
    }
}

TEST_F(RemoteTextDiskLevelTest, AReadMakesTheCopyRecent)
{
    storeCopy("/a", "a", "v1");
    const auto content = disk.cacheURLs("/a").content;
    const auto old = fs::file_time_type::clock::now() - 24h;
    fs::last_write_time(content, old);
    ASSERT_TRUE(disk.readDiskDocument("/a", std::nullopt));
    // The copy was dated 24 hours back, so a refreshed date passes with an hour to spare for
    // coarse file system timestamps.
    EXPECT_GT(fs::last_write_time(content), old + 23h);
}

TEST_F(RemoteTextDiskLevelTest, DiskTrimRemovesTheOldestCopiesBeyondTheBudget)
{
    // Sparse files: their sizes count, their blocks cost nothing.
    const auto sparse = [&](const std::string& path, std::int64_t size, std::chrono::hours age) {
        storeCopy(path, "", "v");
        const auto content = disk.cacheURLs(path).content;
        fs::resize_file(content, static_cast<std::uintmax_t>(size));
        // The date is set last, because writing and resizing the file would move it to now.
        fs::last_write_time(content, fs::file_time_type::clock::now() - age);
    };
    // Four copies of this size fill the budget to the byte, so a single extra byte calls for a
    // removal.
    constexpr std::int64_t quarter = KelvoRemoteTextCache::diskLimit / 4;
    sparse("/oldest", quarter, 40h);
    sparse("/old", quarter, 30h);
    sparse("/new", quarter, 20h);
    sparse("/newest", quarter, 10h);
    // Neither file is counted or removed: names that start with a dot are skipped, and the .cache
    // suffix is matched by exact case. If their bytes counted, the first trim would already be
    // over budget.
    writeFile(directory() / ".hidden.cache", std::string(4096, 'h'));
    writeFile(directory() / "upper.CACHE", std::string(4096, 'u'));

    KelvoRemoteTextDiskLevel::trimDiskCache(hostID);
    EXPECT_TRUE(fs::exists(disk.cacheURLs("/oldest").content)) << "exactly the budget removes nothing";

    // One byte over: removing /oldest, content and metadata together, leaves three quarters plus
    // one byte, so the trim stops there.
    fs::resize_file(disk.cacheURLs("/newest").content, quarter + 1);
    KelvoRemoteTextDiskLevel::trimDiskCache(hostID);
    EXPECT_FALSE(fs::exists(disk.cacheURLs("/oldest").content));
    EXPECT_FALSE(fs::exists(disk.cacheURLs("/oldest").metadata));
    for (const char* kept : {"/old", "/new", "/newest"}) {
        EXPECT_TRUE(fs::exists(disk.cacheURLs(kept).content)) << kept;
        EXPECT_TRUE(fs::exists(disk.cacheURLs(kept).metadata)) << kept;
    }
    EXPECT_TRUE(fs::exists(directory() / ".hidden.cache"));
    EXPECT_TRUE(fs::exists(directory() / "upper.CACHE"));

    // A copy used lately (a read sets its date to now) outlives older ones.
    fs::last_write_time(disk.cacheURLs("/old").content, fs::file_time_type::clock::now());
    // The sizes are now one, one and two quarters plus a byte, again one byte over. With /old
    // dated now, /new is the oldest and is the one to go.
    fs::resize_file(disk.cacheURLs("/newest").content, 2 * quarter + 1);
    KelvoRemoteTextDiskLevel::trimDiskCache(hostID);
    EXPECT_TRUE(fs::exists(disk.cacheURLs("/old").content));
    EXPECT_FALSE(fs::exists(disk.cacheURLs("/new").content));
}

// A trim runs in the background for any host opened; one with nothing kept gets no folder.
TEST_F(RemoteTextDiskLevelTest, DiskTrimOfAHostWithNothingKeptMakesNoFolder)
{
    // The fixture's disk object exists by now, but no location has been asked of it, so a folder
    // could come only from the trim.
    KelvoRemoteTextDiskLevel::trimDiskCache(hostID);
    EXPECT_FALSE(fs::exists(directory()));
}

class RemoteTextMemoryLevelTest : public ::testing::Test {
protected:
    using Clock = KelvoRemoteTextMemoryLevel::Clock;
    static constexpr std::int64_t mebibyte = 1'048'576;

    KelvoRemoteTextMemoryLevel memory;
    // Tests add minutes to this one base instead of sleeping.
    Clock::time_point start = Clock::now();

    void storeSized(const std::string& path, std::int64_t bytes, int minute)
    {
        // With no lines in the document, its cost comes from the byte count given.
        memory.store(path, {{}, "v", bytes, "UTF-8"}, start + std::chrono::minutes(minute));
    }
};

TEST_F(RemoteTextMemoryLevelTest, EvictsTheLeastRecentlyUsedUntilWithinBudget)
{
    for (int i = 0; i < 7; ++i)
        storeSized("/" + std::to_string(i), 4 * mebibyte, i); // 28 MiB
    // Moves /0 from minute 0 to minute 10, which leaves /1 as the oldest. Evicting /1 brings 33
    // MiB down to 29, so nothing else has to go.
    memory.touch("/0", start + std::chrono::minutes(10));
    storeSized("/big", 5 * mebibyte, 11); // 33 MiB: one 4 MiB entry must go, the oldest
    EXPECT_TRUE(memory.contains("/0"));
    EXPECT_FALSE(memory.contains("/1"));
    for (int i = 2; i < 7; ++i)
        EXPECT_TRUE(memory.contains("/" + std::to_string(i))) << i;
    EXPECT_TRUE(memory.contains("/big"));
}

// A file of many short lines costs far more decoded than downloaded, and counts so.
TEST_F(RemoteTextMemoryLevelTest, ADocumentCountsWhatItsLinesHold)
{
    KelvoRemoteTextDocument lines{std::vector<std::string>(1'000'000, "x"), "v", 2'000'000, "UTF-8"};
    EXPECT_GE(lines.heldBytes(), static_cast<std::int64_t>(1'000'000 * sizeof(std::string)));
    memory.store("/lines", std::move(lines), start);
    // By download size the two would fit together. With a 32-byte std::string, as in 64-bit
    // libstdc++, the million lines hold at least 32,000,000 bytes, and another 4,194,304 go over
    // 32 MiB.
    storeSized("/other", 4 * mebibyte, 1);
    EXPECT_FALSE(memory.contains("/lines"));
    EXPECT_TRUE(memory.contains("/other"));
    // One long line shows that the characters count too, not just the string objects.
    const KelvoRemoteTextDocument longLine{{std::string(100'000, 'y')}, "v", 100'000, "UTF-8"};
    EXPECT_GE(longLine.heldBytes(), 100'000);
}

TEST_F(RemoteTextMemoryLevelTest, ExactlyTheBudgetEvictsNothing)
{
    for (int i = 0; i < 8; ++i)
        storeSized("/" + std::to_string(i), 4 * mebibyte, i);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(memory.contains("/" + std::to_string(i))) << i;
}

TEST_F(RemoteTextMemoryLevelTest, TheStoredDocumentStaysEvenWhenOldestOrOverBudget)
{
    storeSized("/a", 16 * mebibyte, 1);
    storeSized("/b", 16 * mebibyte, 2);
    // Replaces the 16 MiB entry, so the total is 17 + 16 = 33 MiB and /b has to go.
    storeSized("/a", 17 * mebibyte, 0); // preserved though it is the least recently used
    EXPECT_TRUE(memory.contains("/a"));
    EXPECT_FALSE(memory.contains("/b"));
    // Larger than the whole budget: everything else is evicted, and the entry just stored still
    // stays.
    storeSized("/huge", 40 * mebibyte, 3);
    EXPECT_TRUE(memory.contains("/huge"));
    EXPECT_FALSE(memory.contains("/a"));
    ASSERT_NE(memory.document("/huge"), nullptr);
    EXPECT_EQ(memory.document("/huge")->byteCount, 40 * mebibyte);
}

} // namespace
} // namespace kelvo
