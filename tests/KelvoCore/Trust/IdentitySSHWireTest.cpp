/*
 * Pins the SSH wire format in both directions, along with the strict base64 decoder and the
 * signature armour built on such data. Writer cases compare exact bytes, and reader cases feed in
 * hand-made input and compare either the value or the error case that comes back through
 * failure(). The reader carries a position from one call to the next, so the order of reads is
 * part of what is tested.
 */
#include <KelvoCore/Trust/KelvoIdentityImportError.h>
#include <KelvoCore/Trust/KelvoSSHWire.h>
#include <Tervex/Support/Base64.h>

#include <gtest/gtest.h>

using namespace kelvo;
using Bytes = std::vector<std::uint8_t>;
using ImportCase = KelvoIdentityImportError::Case;

namespace {

// Runs one read on a fresh reader and returns the case of the import error it throws. Other
// exception types pass through and fail the test in GoogleTest.
template <typename Read>
ImportCase failure(const Bytes& input, Read read)
{
    SSHWireReader reader(input);
    try {
        read(reader);
    } catch (const KelvoIdentityImportError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "read did not fail";
    // No test here expects this case, so the caller's comparison fails as well.
    return ImportCase::unsupportedFormat;
}

} // namespace

// An mpint loses its leading zero bytes, and gains one zero when the top bit is set, since it
// would otherwise read as negative. So 0x80 is written with length 2, and 0, 0x7F with length 1.
TEST(SSHWireWriterTest, WritesIntegersStringsAndMPInts)
{
    struct Case {
        std::function<void(SSHWireWriter&)> write;
        Bytes expected;
    };
    const Case cases[] = {
        {[](auto& w) { w.appendUInt32(1); }, {0, 0, 0, 1}},
        {[](auto& w) { w.appendUInt32(4294967295u); }, {0xFF, 0xFF, 0xFF, 0xFF}},
        {[](auto& w) { w.appendString(Bytes{}); }, {0, 0, 0, 0}},
        {[](auto& w) { w.appendString("none"); }, {0, 0, 0, 4, 'n', 'o', 'n', 'e'}},
        {[](auto& w) { w.appendMPInt(Bytes{0, 0}); }, {0, 0, 0, 0}},
        {[](auto& w) { w.appendMPInt(Bytes{}); }, {0, 0, 0, 0}},
        {[](auto& w) { w.appendMPInt(Bytes{0x80}); }, {0, 0, 0, 2, 0, 0x80}},
        {[](auto& w) { w.appendMPInt(Bytes{0, 0x7F}); }, {0, 0, 0, 1, 0x7F}},
        {[](auto& w) { w.appendMPInt(Bytes{1, 0, 1}); }, {0, 0, 0, 3, 1, 0, 1}},
    };
    for (const auto& c : cases) {
        // Starting from a byte already present shows that appending leaves earlier data alone.
        SSHWireWriter writer(Bytes{0xAA});
        c.write(writer);
        Bytes expected{0xAA};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(writer.data(), expected);
    }
}

// Zero and negative numbers are refused, and the result comes back without leading zeros.
TEST(SSHWireReaderTest, PositiveMPInts)
{
    auto read = [](SSHWireReader& r) { r.readPositiveMPInt(); };
    EXPECT_EQ(failure({0, 0, 0, 0}, read), ImportCase::invalidKey);
    EXPECT_EQ(failure({0, 0, 0, 1, 0x80}, read), ImportCase::invalidKey);
    EXPECT_EQ(failure({0, 0, 0, 1, 0}, read), ImportCase::invalidKey);
    // The body is shorter than its length field, so this is truncation and not a bad value.
    EXPECT_EQ(failure({0, 0, 0, 2, 0}, read), ImportCase::truncated);
    EXPECT_EQ(SSHWireReader(Bytes{0, 0, 0, 2, 0, 0x80}).readPositiveMPInt(), Bytes{0x80});
    EXPECT_EQ(SSHWireReader(Bytes{0, 0, 0, 3, 0, 0, 1}).readPositiveMPInt(), Bytes{1});
}

TEST(SSHWireReaderTest, TruncationAndTextEncoding)
{
    EXPECT_EQ(failure({0, 0, 0, 5, 'a', 'b'}, [](auto& r) { r.readString(); }), ImportCase::truncated);
    EXPECT_EQ(failure({0, 0, 1}, [](auto& r) { r.readUInt32(); }), ImportCase::truncated);
    // A negative count gets the same error as one that is too large.
    EXPECT_EQ(failure({1, 2}, [](auto& r) { r.readRaw(-1); }), ImportCase::truncated);
    EXPECT_EQ(failure({1, 2}, [](auto& r) { r.readRaw(3); }), ImportCase::truncated);
    // A length near 4 GiB is refused before anything is allocated.
    EXPECT_EQ(failure({0xFF, 0xFF, 0xFF, 0xFF, 1}, [](auto& r) { r.readString(); }), ImportCase::truncated);
    // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte.
    EXPECT_EQ(failure({0, 0, 0, 2, 0xC3, 0x28}, [](auto& r) { r.readText(); }), ImportCase::invalidEncoding);
    // Surrogates and overlong forms are not UTF-8.
    EXPECT_EQ(failure({0, 0, 0, 3, 0xED, 0xA0, 0x80}, [](auto& r) { r.readText(); }), ImportCase::invalidEncoding);
    EXPECT_EQ(failure({0, 0, 0, 2, 0xC0, 0xAF}, [](auto& r) { r.readText(); }), ImportCase::invalidEncoding);
}

TEST(SSHWireReaderTest, ReadsInOrderAndKeepsPosition)
{
    SSHWireReader reader(Bytes{0, 0, 0, 3, 'k', 'e', 'y', 0, 0, 0, 9, 7});
    EXPECT_EQ(reader.readRaw(0), Bytes{});
    EXPECT_EQ(reader.readText(), "key");
    EXPECT_EQ(reader.remaining(), (Bytes{0, 0, 0, 9, 7}));
    // The length 9 is consumed before the body is found short, so a failed read is not rolled
    // back.
    EXPECT_THROW(reader.readString(), KelvoIdentityImportError);
    // A string whose body is short leaves the position after its length field.
    EXPECT_EQ(reader.remaining(), Bytes{7});
    EXPECT_EQ(reader.readRaw(1), Bytes{7});
    EXPECT_TRUE(reader.remaining().empty());
}

TEST(SSHBase64Test, DecodesStrictly)
{
    EXPECT_EQ(tervex::base64Encode(Bytes{'a', 'b', 'c', 'd'}), "YWJjZA==");
    EXPECT_EQ(tervex::base64Decode("YWJjZA=="), (Bytes{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(tervex::base64Decode("YWJjZGU="), (Bytes{'a', 'b', 'c', 'd', 'e'}));
    EXPECT_EQ(tervex::base64Decode(""), Bytes{});
    // In order: missing padding, a space, padding in the middle, padding alone, a trailing newline
    // and a character outside the alphabet.
    for (const char* bad : {"YWJjZA=", "YWJj ZA==", "YW=jZA==", "====", "YWJjZA==\n", "YWJ*"})
        EXPECT_FALSE(tervex::base64Decode(bad).has_value()) << bad;
}

TEST(SSHSignatureArmourTest, CutsBase64IntoLinesOf70)
{
    EXPECT_EQ(pemEncodeSSHSignature(Bytes{}), "-----BEGIN SSH SIGNATURE-----\n-----END SSH SIGNATURE-----\n");
    std::string armour = pemEncodeSSHSignature(Bytes(52, 0xFB));
    std::string base64 = tervex::base64Encode(Bytes(52, 0xFB));
    // 52 bytes make 18 groups of 4 characters. The cut at 70 ignores group borders, so the second
    // line holds just the two padding characters.
    ASSERT_EQ(base64.size(), 72u);
    EXPECT_EQ(armour, "-----BEGIN SSH SIGNATURE-----\n" + base64.substr(0, 70) + "\n" + base64.substr(70) + "\n-----END SSH SIGNATURE-----\n");
}
