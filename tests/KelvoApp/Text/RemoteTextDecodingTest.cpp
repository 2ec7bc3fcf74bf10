#include <KelvoApp/Text/KelvoRemoteTextCache.h>
#include <KelvoApp/Text/KelvoRemoteTextCacheError.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kelvo {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

struct Decodable {
    std::string bytes;
    std::string encodingName;
    Lines lines;
};

TEST(RemoteTextDecodingTest, DecodesByByteOrderMarkIntoLines)
{
    const std::vector<Decodable> cases = {
        {"", "UTF-8", {""}},
        {"\xEF\xBB\xBF"s, "UTF-8 with BOM", {""}},
        {"\xFF\xFE"s, "UTF-16 LE", {""}},
        {"\xFE\xFF"s, "UTF-16 BE", {""}},
        {"a\nb", "UTF-8", {"a", "b"}},
        {"a\nb\n", "UTF-8", {"a", "b", ""}},
        {"\n", "UTF-8", {"", ""}},
        {"\n\nx", "UTF-8", {"", "", "x"}},
        // A zero byte behind a mark is text, kept as U+0000.
        {"\xEF\xBB\xBF"
         "a\0b"s,
            "UTF-8 with BOM", {"a\0b"s}},
        // A UTF-32 mark reads as UTF-16 LE whose text begins with U+0000.
        {"\xFF\xFE\0\0a\0"s, "UTF-16 LE", {"\0a"s}},
        {"\xFF\xFE"
         "a\0\n\0\xE9\0"s,
            "UTF-16 LE", {"a", "\xC3\xA9"}},
        {"\xFE\xFF\0a\xD8\x3D\xDE\x00"s, "UTF-16 BE", {"a\xF0\x9F\x98\x80"}},
        {"\xE4\xB8\xAD\xE6\x96\x87", "UTF-8", {"\xE4\xB8\xAD\xE6\x96\x87"}},
        {"\xF4\x8F\xBF\xBF", "UTF-8", {"\xF4\x8F\xBF\xBF"}},
        // CR LF ends a line; a CR alone, NEL and the Unicode separators stay in the text.
        {"a\r\nb\r\n", "UTF-8", {"a", "b", ""}},
        {"a\rb\r\r\nc", "UTF-8", {"a\rb\r", "c"}},
        {"a\xC2\x85"
         "b\xE2\x80\xA8"
         "c\xE2\x80\xA9",
            "UTF-8", {"a\xC2\x85"
                      "b\xE2\x80\xA8"
                      "c\xE2\x80\xA9"}},
        {"\xFF\xFE"
         "a\0\r\0\n\0"s,
            "UTF-16 LE", {"a", ""}},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(testing::PrintToString(example.bytes));
        const auto decoded = KelvoRemoteTextCache::decode(example.bytes);
        EXPECT_EQ(decoded.encodingName, example.encodingName);
        EXPECT_EQ(decoded.lines, example.lines);
    }
}

// Bytes handed over as a view of no storage at all, as an empty buffer can be.
TEST(RemoteTextDecodingTest, EmptyViewWithoutStorageIsOneEmptyLine)
{
    const auto decoded = KelvoRemoteTextCache::decode(std::string_view());
    EXPECT_EQ(decoded.encodingName, "UTF-8");
    EXPECT_EQ(decoded.lines, Lines{""});
}

TEST(RemoteTextDecodingTest, RefusesWhatIsNotStrictText)
{
    const std::vector<std::string> cases = {
        "ab\0cd"s, // zero byte without a mark
        "a\0b\0"s, // UTF-16 without a mark
        "\xC3\x28", // ill-formed UTF-8
        "\xEF\xBB\xBF\xC3\x28", // the same behind the UTF-8 mark
        "caf\xE9", // Latin-1
        "\xC0\xAF", // overlong
        "\xE0\x80\xAF", // overlong, three bytes
        "\xED\xA0\x80", // surrogate
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\xF5\x80\x80\x80",
        "abcdefgh\xE4\xB8", // truncated after an ASCII run
        "\x80", // lone continuation
        "\xFF\xFE"
        "a"s, // odd UTF-16 length
        "\xFF\xFE\x00\xD8"s, // lone high surrogate at the end
        "\xFF\xFE\x00\xD8"
        "a\0"s, // high surrogate without its pair
        "\xFE\xFF\xDC\x00"s, // lone low surrogate
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        try {
            KelvoRemoteTextCache::decode(bytes);
            ADD_FAILURE() << "decoded";
        } catch (const KelvoRemoteTextCacheError& error) {
            EXPECT_EQ(error.errorCase(), KelvoRemoteTextCacheError::Case::unsupportedEncoding);
            EXPECT_STREQ(error.what(), "文件不是支持的文本编码，可能是二进制文件");
        }
    }
}

TEST(RemoteTextDecodingTest, LongTextKeepsEveryLine)
{
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "line " + std::to_string(i) + " \xC3\xA9\xE4\xB8\xAD\n";
    const auto decoded = KelvoRemoteTextCache::decode(text);
    ASSERT_EQ(decoded.lines.size(), 1001u);
    EXPECT_EQ(decoded.lines[999], "line 999 \xC3\xA9\xE4\xB8\xAD");
    EXPECT_EQ(decoded.lines[1000], "");
}

} // namespace
} // namespace kelvo
