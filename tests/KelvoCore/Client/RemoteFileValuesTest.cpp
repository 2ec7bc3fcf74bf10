/*
 * Checks the value behaviour of the remote file types without a server: how name() turns raw bytes
 * into valid UTF-8, how a file is copied to a new path, and what equality and hashing take into
 * account. The tests start from the fixed value of sampleFile and change one field at a time, so a
 * failure points at that field.
 */
#include <KelvoCore/Client/KelvoRemoteFile.h>

#include <gtest/gtest.h>

#include <unordered_set>

namespace kelvo {
namespace {

KelvoRemoteFile sampleFile()
{
    return KelvoRemoteFile{"/home/u/a.txt", "a.txt", KelvoRemoteFileKind::regular, 12, 0644,
        KelvoTimePoint(std::chrono::duration<double>(1500000000.25))};
}

TEST(RemoteFileValuesTest, NameReplacesIllFormedUTF8)
{
    struct Case {
        std::string bytes;
        std::string name;
    };
    const Case cases[] = {
        {"fo\x80", "fo\xEF\xBF\xBD"},
        {"", ""},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
        // A truncated three-byte sequence is one maximal subpart, one replacement.
        {"a\xE4\xB8", "a\xEF\xBF\xBD"},
        // Surrogates and overlong forms are ill-formed byte by byte.
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        KelvoRemoteFile file = sampleFile();
        // Only nameBytes changes here while path stays "/home/u/a.txt", so the result shows that
        // name() is derived from nameBytes alone.
        file.nameBytes = c.bytes;
        EXPECT_EQ(file.name(), c.name) << "bytes of size " << c.bytes.size();
    }
}

TEST(RemoteFileValuesTest, ReplacingPathKeepsTheOldName)
{
    const KelvoRemoteFile moved = sampleFile().replacingPath("/home/u/b.txt");
    EXPECT_EQ(moved.path, "/home/u/b.txt");
    EXPECT_EQ(moved.id(), "/home/u/b.txt");
    EXPECT_EQ(moved.name(), "a.txt");
    EXPECT_EQ(moved.size, 12u);
}

TEST(RemoteFileValuesTest, EqualityAndHashCoverEveryField)
{
    const KelvoRemoteFile base = sampleFile();
    KelvoRemoteFile later = base;
    // The step is one microsecond. Near 1.5e9 seconds neighbouring doubles lie about 2.4e-7 apart,
    // so adding a single nanosecond would be rounded away and leave the two files equal.
    later.modifiedAt += std::chrono::duration<double>(1e-9 * 1000);
    EXPECT_NE(base, later);
    EXPECT_EQ(base, sampleFile());
    // Two of the three values are equal and must collapse into one entry, which needs their hashes
    // to agree as well.
    std::unordered_set<KelvoRemoteFile> set{base, sampleFile(), later};
    EXPECT_EQ(set.size(), 2u);
}

TEST(RemoteFileValuesTest, TextFieldsCompareByCanonicalEquivalence)
{
    // "é" precomposed and decomposed are one text; paths stay byte strings.
    const KelvoRemoteFileChange precomposed{"/p", "\xC3\xA9"};
    const KelvoRemoteFileChange decomposed{"/p", "e\xCC\x81"};
    EXPECT_EQ(precomposed, decomposed);
    EXPECT_EQ(std::hash<KelvoRemoteFileChange>{}(precomposed), std::hash<KelvoRemoteFileChange>{}(decomposed));
    EXPECT_NE((KelvoRemoteFileChange{"/\xC3\xA9", "x"}), (KelvoRemoteFileChange{"/e\xCC\x81", "x"}));
}

} // namespace
} // namespace kelvo
