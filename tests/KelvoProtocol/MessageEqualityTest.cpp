// Equality and hash of messages: presence, order and unknown fields all count.
#include "WireBytes.h"

#include <KelvoProtocol/KelvoMessageCoding.h>
#include <KelvoProtocol/KelvoMessageEquality.h>

#include "kelvo.pb.h"
#include "terminal_state_v2.pb.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <unordered_set>

namespace {

namespace v1 = kelvo::v1;
namespace tv2 = kelvo::terminal::v2;
using google::protobuf::Message;

// Returns a maker, not a message: each call builds a new M and runs fill on it. The static table
// thus holds no messages, and the default fill leaves M as constructed. M must be named by the
// caller, since it cannot be deduced from a lambda.
template <class M>
std::function<std::unique_ptr<Message>()> value(std::function<void(M&)> fill = [](M&) {})
{
    return [fill] {
        auto message = std::make_unique<M>();
        fill(*message);
        return message;
    };
}

// Parsing happens inside the returned function, so a decoding error surfaces in the running test
// and not while the static table is built. Only the pointer is captured, so the text must outlive
// the table, as string literals do.
template <class M>
std::function<std::unique_ptr<Message>()> decoded(const char* hex)
{
    return [hex] { return std::unique_ptr<Message>(new M(kelvo::decodeMessage<M>(bytesFromHex(hex)))); };
}

struct UnequalPair {
    const char* name;
    std::function<std::unique_ptr<Message>()> a;
    std::function<std::unique_ptr<Message>()> b;
};

void PrintTo(const UnequalPair& pair, std::ostream* out) { *out << pair.name; }

class UnequalPairTest : public testing::TestWithParam<UnequalPair> { };

TEST_P(UnequalPairTest, CompareUnequal)
{
    const auto a = GetParam().a();
    const auto b = GetParam().b();
    EXPECT_FALSE(kelvo::messagesEqual(*a, *b));
    // Both directions are tried because equality has to be symmetric.
    EXPECT_FALSE(kelvo::messagesEqual(*b, *a));
    // Without this check a comparison that always answers false would pass the whole table.
    EXPECT_TRUE(kelvo::messagesEqual(*a, *a));
}

// Each pair differs in one respect that a looser comparison would lose.
// UnknownFieldsInAnotherOrder holds field 5 = 1 (28 01) and field 6 = 2 (30 02) in both values,
// only swapped. In CursorWithMistypedVisible the extra 2A 00, field 5 with wire type 2 and no
// content, must make the difference. The two messages of DifferentTypesOfEqualBytes both encode to
// nothing, so comparing encodings without the type would call them equal.
const UnequalPair unequalPairs[] = {
    {"AbsentAndEmptyMessageField", value<v1::SpawnResponse>(),
        value<v1::SpawnResponse>([](auto& m) { m.mutable_terminal(); })},
    {"AbsentAndZeroOptional", value<v1::TerminalInfo>(), value<v1::TerminalInfo>([](auto& m) { m.set_exit_code(0); })},
    {"AbsentAndEmptyOptionalText", value<v1::TerminalInfo>(),
        value<v1::TerminalInfo>([](auto& m) { m.set_custom_name(""); })},
    {"NoCommandAndEmptyList", value<v1::Request>(), value<v1::Request>([](auto& m) { m.mutable_list(); })},
    {"TwoCasesWithEmptyPayloads", value<v1::Request>([](auto& m) { m.mutable_list(); }),
        value<v1::Request>([](auto& m) { m.mutable_file_capabilities(); })},
    {"RequestIDs",
        value<v1::Request>([](auto& m) {
            m.set_request_id("a");
            m.mutable_list();
        }),
        value<v1::Request>([](auto& m) {
            m.set_request_id("b");
            m.mutable_list();
        })},
    {"UnknownFieldsInAnotherOrder", decoded<v1::ListRequest>("28 01 30 02"), decoded<v1::ListRequest>("30 02 28 01")},
    {"UnknownFieldsOnly", value<v1::ListRequest>(), decoded<v1::ListRequest>("28 01")},
    {"ListOrder",
        value<v1::WatchFilesRequest>([](auto& m) {
            m.add_paths("a");
            m.add_paths("b");
        }),
        value<v1::WatchFilesRequest>([](auto& m) {
            m.add_paths("b");
            m.add_paths("a");
        })},
    {"NoColorAndDefaultColorFalse", value<tv2::Color>(), value<tv2::Color>([](auto& m) { m.set_default_color(false); })},
    {"ColorMembersOfEqualValue", value<tv2::Color>([](auto& m) { m.set_palette_index(0); }),
        value<tv2::Color>([](auto& m) { m.set_rgb(0); })},
    {"AbsentAndEmptyModes", value<tv2::State>(), value<tv2::State>([](auto& m) { m.mutable_modes(); })},
    {"CursorWithMistypedVisible", decoded<tv2::Cursor>("08 01"), decoded<tv2::Cursor>("08 01 2A 00")},
    {"SamePositionOtherUnknownFields", decoded<tv2::Anchor>("08 07 10 64"), decoded<tv2::Anchor>("08 07 10 64 18 01")},
    {"UnlistedAndListedEnum", decoded<tv2::Style>("28 09"),
        value<tv2::Style>([](auto& m) { m.set_intensity(tv2::INTENSITY_FAINT); })},
    {"DifferentTypesOfEqualBytes", value<v1::ListRequest>(), value<v1::ListWorkspacesRequest>()},
};

INSTANTIATE_TEST_SUITE_P(Pairs, UnequalPairTest, testing::ValuesIn(unequalPairs),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MessageEqualityTest, FreshAndEmptyDecodedValuesAreEqual)
{
    EXPECT_TRUE(v1::WireMessage() == kelvo::decodeMessage<v1::WireMessage>(""));
    EXPECT_TRUE(v1::AttachResponse() == v1::AttachResponse());
    EXPECT_TRUE(tv2::HistoryPage() == kelvo::decodeMessage<tv2::HistoryPage>(""));
}

TEST(MessageEqualityTest, UnrecognisedEnumNumbersCompareByNumber)
{
    // 40 is field 8 as a varint (8 * 8 + 0). Proto3 enumerations are open, so 7 lands in the field
    // itself; were it filed as an unknown field, the value set by hand below would not compare
    // equal.
    const auto seven = kelvo::decodeMessage<tv2::State>(bytesFromHex("40 07"));
    tv2::State alsoSeven;
    alsoSeven.set_active_screen(static_cast<tv2::ScreenKind>(7));
    EXPECT_TRUE(seven == alsoSeven);
    EXPECT_TRUE(seven != kelvo::decodeMessage<tv2::State>(bytesFromHex("40 08")));
}

TEST(MessageEqualityTest, EqualMessagesHashAlike)
{
    // Both inputs carry request ID "r1" (0A 02 72 31), an empty list command (52 00) and unknown
    // field 5 (28 05). Only the order on the wire differs, and with a single unknown field there
    // is no order among unknown fields to preserve.
    const auto a = kelvo::decodeMessage<v1::Request>(bytesFromHex("0A 02 72 31 52 00 28 05"));
    const auto b = kelvo::decodeMessage<v1::Request>(bytesFromHex("28 05 52 00 0A 02 72 31"));
    // Must hold before the hashes are compared, since a hash owes the same result only to equal
    // messages.
    ASSERT_TRUE(a == b);
    EXPECT_EQ(kelvo::messageHash(a), kelvo::messageHash(b));

    std::unordered_set<tv2::Style, kelvo::KelvoMessageHash> styles;
    tv2::Style bold;
    bold.set_id(1);
    bold.set_intensity(tv2::INTENSITY_BOLD);
    styles.insert(bold);
    // A copy that went through the wire has to hash and compare like the original, so the set
    // rejects it. The bold style and the empty one remain, which makes two.
    styles.insert(kelvo::decodeMessage<tv2::Style>(kelvo::encodeMessage(bold)));
    styles.insert(tv2::Style());
    EXPECT_EQ(styles.size(), 2u);
}

} // namespace
