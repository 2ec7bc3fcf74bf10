// Decoding of untrusted bytes: the whole message or the typed error, never a log line.
#include "WireBytes.h"

#include <KelvoProtocol/KelvoMessageCoding.h>
#include <KelvoProtocol/KelvoMessageEquality.h>

#include "kelvo.pb.h"
#include "terminal_state_v2.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace {

namespace v1 = kelvo::v1;
namespace tv2 = kelvo::terminal::v2;
using kelvo::KelvoMessageDecodingError;

// Hands out the shared default instance of M as a base reference. A table row stores the address
// of this function, not the message, so building the static table touches no generated type; the
// instance is fetched when the test runs.
template <class M>
const google::protobuf::Message& prototype()
{
    return M::default_instance();
}

struct MalformedInput {
    const char* name;
    const google::protobuf::Message& (*type)();
    const char* bytes;
};

// googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of MalformedInput. Without it a failing row would be printed as raw bytes.
void PrintTo(const MalformedInput& input, std::ostream* out) { *out << input.name; }

class MalformedInputTest : public testing::TestWithParam<MalformedInput> { };

TEST_P(MalformedInputTest, FailsWithTheTypedErrorAndLogsNothing)
{
    const auto& input = GetParam();
    const auto& type = input.type();
    // The protobuf runtime reports some parse failures, such as bad UTF-8 in a string field, on
    // stderr by itself. The capture spans just the decode, so the last check fails if such a line
    // gets through.
    testing::internal::CaptureStderr();
    try {
        kelvo::decodeMessage(type, bytesFromHex(input.bytes));
        // Records a failure without leaving the test, so control still reaches the call below that
        // ends the capture.
        ADD_FAILURE() << "decoded";
    } catch (const KelvoMessageDecodingError& error) {
        EXPECT_EQ(error.errorCase(), KelvoMessageDecodingError::Case::invalidEncoding);
        EXPECT_EQ(error.messageName(), type.GetTypeName());
        EXPECT_EQ(std::string(error.what()), "invalid encoding of " + type.GetTypeName());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Each row breaks one rule of the wire format. In LengthPastEnd, 0A is field 1 with wire type 2,
// 05 announces five bytes and one follows. In EndGroupOfAnotherField, 2B opens group 5 (5 * 8 + 3)
// and 34 closes group 6 (6 * 8 + 4). NotUtf8GraphemeInsideState wraps the bad byte in three
// messages, 32 07, 0A 05 and 1A 03, so a text check of the outermost message alone would miss it.
const MalformedInput malformedInputs[] = {
    {"TruncatedVarint", prototype<v1::ClientHello>, "08 80"},
    {"TruncatedTag", prototype<v1::ClientHello>, "80"},
    {"LengthPastEnd", prototype<v1::Request>, "0A 05 61"},
    {"LengthOfFourGigabytes", prototype<v1::Request>, "0A FF FF FF FF 0F 61"},
    {"LengthWiderThan32Bits", prototype<v1::Request>, "0A FF FF FF FF FF 01"},
    {"FieldNumberZero", prototype<v1::Request>, "00 01"},
    {"WireType6", prototype<v1::Request>, "0E"},
    {"WireType7", prototype<v1::Request>, "0F"},
    {"LoneEndGroup", prototype<v1::Request>, "0C"},
    {"EndGroupOfAnotherField", prototype<v1::Request>, "2B 08 01 34"},
    {"UnclosedGroup", prototype<v1::Request>, "2B 08 01"},
    {"TagWiderThan32Bits", prototype<v1::Request>, "80 80 80 80 80 01"},
    {"TagZeroInsideNestedMessage", prototype<v1::WireMessage>, "22 02 00 01"},
    {"NestedMessageCutShort", prototype<tv2::State>, "32 05 0A 00"},
    {"NotUtf8RequestID", prototype<v1::Request>, "0A 01 FF"},
    {"NotUtf8Username", prototype<v1::ClientHello>, "12 02 C3 28"},
    {"NotUtf8Grapheme", prototype<tv2::Cell>, "12 01 FF"},
    {"NotUtf8GraphemeInsideState", prototype<tv2::State>, "32 07 0A 05 1A 03 12 01 FF"},
    {"NotUtf8GraphemeInsideHistoryPage", prototype<tv2::HistoryPage>, "2A 05 1A 03 12 01 FF"},
    {"NotUtf8InsideFramePayload", prototype<v1::WireMessage>, "22 03 0A 01 FF"},
};

// The row name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Inputs, MalformedInputTest, testing::ValuesIn(malformedInputs),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MessageDecodingTest, EmptyInputGivesTheEmptyMessage)
{
    // Zero bytes are a complete encoding, since proto3 has no required fields; the decoder must
    // not take them for truncated input.
    const auto request = kelvo::decodeMessage<v1::Request>("");
    EXPECT_TRUE(kelvo::messagesEqual(request, v1::Request()));
}

TEST(MessageDecodingTest, AcceptsWhatIsOnlyUnusual)
{
    // An unknown group is kept and written back; bytes fields take any bytes.
    const auto request = kelvo::decodeMessage<v1::Request>(bytesFromHex("2B 08 01 2C"));
    // 2C closes group 5 (5 * 8 + 4 = 44). It is the one byte by which this input differs from the
    // UnclosedGroup row.
    EXPECT_EQ(hexFromBytes(kelvo::encodeMessage(request)), "2B 08 01 2C");
    const auto hello = kelvo::decodeMessage<v1::ServerHello>(bytesFromHex("12 02 FF FE"));
    EXPECT_EQ(hello.challenge(), "\xFF\xFE");
}

TEST(MessageDecodingTest, RefusesInputBeyondTheRuntimeLimitBeforeReadingIt)
{
    const char byte = 0;
    // The view claims 2147483648 bytes but only one exists, so the size has to be checked before
    // the data is touched. The cast comes before the addition because INT_MAX + 1 would overflow
    // an int.
    const std::string_view huge(&byte, static_cast<std::size_t>(INT_MAX) + 1);
    try {
        kelvo::decodeMessage<tv2::State>(huge);
        ADD_FAILURE() << "decoded";
    } catch (const KelvoMessageDecodingError& error) {
        EXPECT_EQ(error.errorCase(), KelvoMessageDecodingError::Case::inputTooLarge);
        EXPECT_EQ(std::string(error.what()),
            "encoding of kelvo.terminal.v2.State is too large: 2147483648 bytes");
    }
}

// The system's own schemas do not nest deeply, so the limit is shown on a recursive message
// made at run time: message Nest { Nest child = 1; }.
class NestingLimitTest : public testing::Test {
protected:
    NestingLimitTest()
    {
        google::protobuf::FileDescriptorProto file;
        file.set_name("nesting_test.proto");
        file.set_package("nesting");
        file.set_syntax("proto3");
        auto& nest = *file.add_message_type();
        nest.set_name("Nest");
        auto& child = *nest.add_field();
        child.set_name("child");
        child.set_number(1);
        child.set_label(google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
        child.set_type(google::protobuf::FieldDescriptorProto::TYPE_MESSAGE);
        // The leading dot makes the name fully qualified, which lets the field refer to the
        // message that contains it.
        child.set_type_name(".nesting.Nest");
        pool_.BuildFile(file);
    }

    const google::protobuf::Message& nest() { return *factory_.GetPrototype(pool_.FindMessageTypeByName("nesting.Nest")); }

    // A value of `levels` nested messages, the outermost counted.
    static std::string nested(int levels)
    {
        // The innermost level is the empty string, so one level gives no bytes and three levels
        // give 0A 02 0A 00.
        std::string bytes;
        for (int level = 1; level < levels; ++level) {
            std::string outer = "\x0A";
            // Writes the length as a varint, low seven bits first, with the high bit set while
            // more follow: 130 becomes 82 01. One byte is not enough here, because 64 headers
            // already make 128 bytes.
            for (auto length = bytes.size();; length >>= 7) {
                outer.push_back(static_cast<char>(length < 0x80 ? length : ((length & 0x7F) | 0x80)));
                if (length < 0x80) {
                    break;
                }
            }
            bytes = outer + bytes;
        }
        return bytes;
    }

    static int depthOf(const google::protobuf::Message& message)
    {
        const auto* child = message.GetDescriptor()->FindFieldByName("child");
        const auto* reflection = message.GetReflection();
        // HasField has to be asked first. Reading an absent child yields the default instance,
        // which has the same recursive type, so the recursion would not end.
        return 1 + (reflection->HasField(message, child) ? depthOf(reflection->GetMessage(message, child)) : 0);
    }

    // Declared before the factory so that it is destroyed after it; the factory's prototypes refer
    // to descriptors owned by this pool.
    google::protobuf::DescriptorPool pool_;
    google::protobuf::DynamicMessageFactory factory_;
};

TEST_F(NestingLimitTest, AcceptsOneHundredLevelsAndRefusesOneHundredAndOne)
{
    ASSERT_EQ(kelvo::kelvoMaximumMessageNesting, 100);
    const auto decoded = kelvo::decodeMessage(nest(), nested(100));
    // Counting the levels shows that the whole chain was built, not merely that no error was
    // thrown.
    EXPECT_EQ(depthOf(*decoded), 100);
    EXPECT_THROW(kelvo::decodeMessage(nest(), nested(101)), KelvoMessageDecodingError);
}

TEST(MessageDecodingTest, DeeplyNestedUnknownGroupsFailWithoutExhaustingTheStack)
{
    std::string bytes;
    // Each 2B opens another group 5 inside the last and none is closed. The input is malformed at
    // any depth; what matters is that it ends in the typed error and not in a crash.
    for (int level = 0; level < 100000; ++level) {
        bytes += "\x2B";
    }
    EXPECT_THROW(kelvo::decodeMessage<tv2::State>(bytes), KelvoMessageDecodingError);
}

} // namespace
