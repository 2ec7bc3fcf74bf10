/*
 * Checks the size limit at its exact boundary, the user-visible text of a refusal, the byte count
 * wording it relies on, and that document equality takes in the encoding name.
 */
#include <KelvoApp/Support/KelvoByteCountText.h>
#include <KelvoApp/Text/KelvoRemoteTextCache.h>
#include <KelvoApp/Text/KelvoRemoteTextCacheError.h>

#include <gtest/gtest.h>

#include <limits>

namespace kelvo {
namespace {

TEST(RemoteTextCacheErrorTest, TooLargeNamesTheSizeAndTheLimit)
{
    // One byte above the limit of 5'242'880. The size reads 5.2 MB in decimal units, while the
    // message gives the limit as 5 MB.
    const auto error = KelvoRemoteTextCacheError::tooLarge(5'242'881);
    EXPECT_EQ(error.errorCase(), KelvoRemoteTextCacheError::Case::tooLarge);
    EXPECT_EQ(error.size(), 5'242'881u);
    EXPECT_STREQ(error.what(), "文件大小为 5.2 MB，只读查看器最多打开 5 MB");
}

TEST(RemoteTextCacheErrorTest, ByteCountsReadInDecimalUnits)
{
    // Rounding can move a value to the next unit: 999'499 gives 999 KB, but 999'600 would round to
    // 1000 KB and so reads 1 MB. Kilobytes show no decimals here, megabytes up to one, larger
    // units two.
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 字节"},
        {999, "999 字节"},
        {1000, "1 KB"},
        {5'400, "5 KB"},
        {999'499, "999 KB"},
        {999'600, "1 MB"},
        {5'000'000, "5 MB"},
        {5'242'881, "5.2 MB"},
        {12'345'678'901, "12.35 GB"},
        {std::numeric_limits<std::uint64_t>::max(), "18.45 EB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(fileByteCountText(bytes), text) << bytes;
}

TEST(RemoteTextCacheErrorTest, SizeCheckAcceptsTheLimitItself)
{
    EXPECT_NO_THROW(KelvoRemoteTextCache::validateSize(KelvoRemoteTextCache::maximumFileSize));
    // Catching by hand gives access to the error's case and size.
    try {
        KelvoRemoteTextCache::validateSize(KelvoRemoteTextCache::maximumFileSize + 1);
        ADD_FAILURE() << "accepted";
    } catch (const KelvoRemoteTextCacheError& error) {
        EXPECT_EQ(error.errorCase(), KelvoRemoteTextCacheError::Case::tooLarge);
        EXPECT_EQ(error.size(), KelvoRemoteTextCache::maximumFileSize + 1);
    }
}

TEST(RemoteTextCacheErrorTest, DocumentsDifferingOnlyInEncodingAreUnequal)
{
    const KelvoRemoteTextDocument document{{"a"}, "v", 1, "UTF-8"};
    KelvoRemoteTextDocument other = document;
    EXPECT_EQ(document, other);
    other.encodingName = "UTF-8 with BOM";
    EXPECT_NE(document, other);
}

} // namespace
} // namespace kelvo
