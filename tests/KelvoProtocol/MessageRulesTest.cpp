// Rules every generated message of both packages keeps: shape of the schemas, presence,
// defaults, open enumerations, packed lists and unknown fields.
#include "WireBytes.h"

#include <KelvoProtocol/KelvoMessageCoding.h>
#include <KelvoProtocol/KelvoMessageEquality.h>

#include "kelvo.pb.h"
#include "terminal_state_v2.pb.h"

#include <google/protobuf/descriptor.h>

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>

namespace {

namespace v1 = kelvo::v1;
namespace tv2 = kelvo::terminal::v2;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// A file descriptor is reached through one of its messages; WireMessage and State serve merely as
// handles to their files.
const FileDescriptor* sessionFile() { return v1::WireMessage::descriptor()->file(); }
const FileDescriptor* stateFile() { return tv2::State::descriptor()->file(); }

// Collects the top-level messages of both files, those of the session file first. Nested types are
// not visited; the check that no message declares any keeps this list complete.
std::vector<const Descriptor*> allMessages()
{
    std::vector<const Descriptor*> messages;
    for (const auto* file : {sessionFile(), stateFile()}) {
        for (int i = 0; i < file->message_type_count(); ++i) {
            messages.push_back(file->message_type(i));
        }
    }
    return messages;
}

// Puts an underscore before each capital but the first, then raises every letter: MouseTracking
// becomes MOUSE_TRACKING. A run of capitals would be split letter by letter. The casts to unsigned
// char matter because the cctype functions are undefined for negative values.
std::string upperSnake(const std::string& camel)
{
    std::string result;
    for (char c : camel) {
        if (std::isupper(static_cast<unsigned char>(c)) && !result.empty()) {
            result.push_back('_');
        }
        result.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return result;
}

TEST(SchemaShapeTest, PackagesAndTheirOneImport)
{
    EXPECT_EQ(sessionFile()->package(), "kelvo.v1");
    EXPECT_EQ(stateFile()->package(), "kelvo.terminal.v2");
    EXPECT_EQ(sessionFile()->syntax(), FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(stateFile()->syntax(), FileDescriptor::SYNTAX_PROTO3);
    // Stops the test here on another count, because the next line reads entry 0.
    ASSERT_EQ(sessionFile()->dependency_count(), 1);
    // Comparing pointers is enough, as the generated pool holds one descriptor per file.
    EXPECT_EQ(sessionFile()->dependency(0), stateFile());
    EXPECT_EQ(stateFile()->dependency_count(), 0);

    // These totals are pinned, so adding or removing a message or enumeration in either schema
    // means changing the matching number here.
    EXPECT_EQ(sessionFile()->message_type_count(), 69);
    EXPECT_EQ(sessionFile()->enum_type_count(), 5);
    EXPECT_EQ(stateFile()->message_type_count(), 13);
    EXPECT_EQ(stateFile()->enum_type_count(), 10);
    EXPECT_EQ(v1::WireMessage().GetTypeName(), "kelvo.v1.WireMessage");
    EXPECT_EQ(tv2::HistoryPage().GetTypeName(), "kelvo.terminal.v2.HistoryPage");
}

TEST(SchemaShapeTest, OnlyTheKindsOfFieldTheProtocolUses)
{
    // Floating point, fixed-width, zigzag (sint) and group fields are left out, so a schema that
    // starts to use one fails until it is listed here.
    const std::set<FieldDescriptor::Type> allowed = {
        FieldDescriptor::TYPE_STRING, FieldDescriptor::TYPE_BYTES, FieldDescriptor::TYPE_BOOL,
        FieldDescriptor::TYPE_UINT32, FieldDescriptor::TYPE_UINT64, FieldDescriptor::TYPE_INT32,
        FieldDescriptor::TYPE_INT64, FieldDescriptor::TYPE_ENUM, FieldDescriptor::TYPE_MESSAGE};
    std::set<std::string> optionalScalars;
    std::set<std::string> packedLists;
    for (const auto* message : allMessages()) {
        // The other tests rely on this, because allMessages does not descend into nested types.
        EXPECT_EQ(message->nested_type_count(), 0) << message->full_name();
        EXPECT_EQ(message->enum_type_count(), 0) << message->full_name();
        EXPECT_EQ(message->extension_range_count(), 0) << message->full_name();
        EXPECT_EQ(message->reserved_range_count(), 0) << message->full_name();
        for (int i = 0; i < message->field_count(); ++i) {
            const auto* field = message->field(i);
            EXPECT_TRUE(allowed.contains(field->type())) << field->full_name();
            EXPECT_FALSE(field->is_map()) << field->full_name();
            EXPECT_FALSE(field->has_json_name()) << field->full_name();
            // Asks for the written keyword, not for presence in general: message fields and oneof
            // members have presence without it and stay out of the set.
            if (field->has_optional_keyword()) {
                optionalScalars.insert(field->full_name());
            }
            // Proto3 packs repeated numbers by default, so any new list of numbers shows up here
            // and has to be added to the expected set.
            if (field->is_packed()) {
                packedLists.insert(field->full_name());
            }
        }
    }
    EXPECT_EQ(optionalScalars, (std::set<std::string>{"kelvo.v1.TerminalInfo.exit_code", "kelvo.v1.TerminalInfo.custom_name", "kelvo.v1.TerminalInfo.interactive"}));
    EXPECT_EQ(packedLists, (std::set<std::string>{"kelvo.terminal.v2.Screen.tab_stops", "kelvo.terminal.v2.Palette.indexed_rgb"}));
}

TEST(SchemaShapeTest, TheSixOneofsAndTheirFieldNumbers)
{
    // The bounds are inclusive: Request.command from 10 to 35 is 26 fields.
    struct Oneof {
        const char* message;
        int first;
        int last;
    };
    std::map<std::string, Oneof> expected = {
        {"kelvo.v1.WireMessage.body", {"kelvo.v1.WireMessage", 1, 9}},
        {"kelvo.v1.Request.command", {"kelvo.v1.Request", 10, 35}},
        {"kelvo.v1.Response.result", {"kelvo.v1.Response", 10, 26}},
        {"kelvo.v1.TerminalCommand.command", {"kelvo.v1.TerminalCommand", 10, 13}},
        {"kelvo.v1.TerminalEvent.event", {"kelvo.v1.TerminalEvent", 10, 18}},
        {"kelvo.terminal.v2.Color.value", {"kelvo.terminal.v2.Color", 1, 3}},
    };
    std::set<std::string> found;
    for (const auto* message : allMessages()) {
        // Protobuf wraps each proto3 optional field in a synthetic oneof, as with the three in
        // TerminalInfo. The real ones come first in the declarations, so this count leaves the
        // synthetic ones out and its indexes still fit oneof_decl.
        for (int i = 0; i < message->real_oneof_decl_count(); ++i) {
            const auto* oneof = message->oneof_decl(i);
            found.insert(oneof->full_name());
            // A oneof that is not in the table makes at() throw, which fails the test.
            const auto& range = expected.at(oneof->full_name());
            ASSERT_EQ(oneof->field_count(), range.last - range.first + 1) << oneof->full_name();
            for (int k = 0; k < oneof->field_count(); ++k) {
                // Together with the count above, this proves that the numbers run without gaps and
                // in order of declaration.
                EXPECT_EQ(oneof->field(k)->number(), range.first + k) << oneof->full_name();
            }
            // The oneof lies above every plain field.
            for (int k = 0; k < message->field_count(); ++k) {
                // The result is null for plain and optional fields, so both are held below the
                // range. A second oneof in the same message would fail too, since neither could
                // lie below the other.
                if (message->field(k)->real_containing_oneof() != oneof) {
                    EXPECT_LT(message->field(k)->number(), range.first) << message->field(k)->full_name();
                }
            }
        }
    }
    // Each name found was already looked up in the table, so equal sizes mean that no expected
    // oneof is absent.
    EXPECT_EQ(found.size(), expected.size());
}

TEST(SchemaShapeTest, EnumerationsAreNumberedFromZeroWithTheirPrefix)
{
    for (const auto* file : {sessionFile(), stateFile()}) {
        for (int i = 0; i < file->enum_type_count(); ++i) {
            const auto* enumeration = file->enum_type(i);
            const auto prefix = upperSnake(enumeration->name()) + "_";
            for (int k = 0; k < enumeration->value_count(); ++k) {
                // Number equal to position rules out gaps and aliases, and puts zero first as
                // proto3 demands.
                EXPECT_EQ(enumeration->value(k)->number(), k) << enumeration->full_name();
                // Searching backwards from position 0 can match only at the start, so the result
                // is 0 exactly when the name begins with the prefix.
                EXPECT_EQ(enumeration->value(k)->name().rfind(prefix, 0), 0u) << enumeration->value(k)->name();
            }
            // The state file is exempt because some of its zero values carry a meaning, such as
            // MOUSE_TRACKING_NONE.
            if (file == sessionFile()) {
                EXPECT_EQ(enumeration->value(0)->name(), prefix + "UNSPECIFIED");
            }
        }
    }
    const auto* tracking = tv2::MouseTracking_descriptor();
    // Guards the access to value 4 below.
    ASSERT_EQ(tracking->value_count(), 5);
    EXPECT_EQ(tracking->value(0)->name(), "MOUSE_TRACKING_NONE");
    EXPECT_EQ(tracking->value(4)->name(), "MOUSE_TRACKING_ANY_EVENT");
}

TEST(MessageRulesTest, EveryEmptyMessageIsZeroBytesAndKeepsAnUnknownField)
{
    // The tag 98 06 reads as 24 + 6 * 128 = 792 = 99 * 8. The number has to be one that no message
    // of either schema declares, or the bytes would no longer be an unknown field.
    const std::string unknownField = bytesFromHex("98 06 01"); // field 99, varint 1
    for (const auto* descriptor : allMessages()) {
        // The generated factory owns the prototype. Working from descriptors lets one loop cover
        // every message through the base class, without naming the types.
        const auto& prototype = *google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor);
        EXPECT_EQ(kelvo::encodeMessage(prototype), "") << descriptor->full_name();
        EXPECT_TRUE(kelvo::messagesEqual(*kelvo::decodeMessage(prototype, ""), prototype));
        EXPECT_TRUE(prototype.IsInitialized());

        const auto withUnknown = kelvo::decodeMessage(prototype, unknownField);
        EXPECT_EQ(kelvo::encodeMessage(*withUnknown), unknownField) << descriptor->full_name();
        EXPECT_FALSE(kelvo::messagesEqual(*withUnknown, prototype)) << descriptor->full_name();
    }
}

TEST(MessageRulesTest, OptionalScalarsTellPresentZeroFromAbsent)
{
    v1::TerminalInfo info;
    EXPECT_FALSE(info.has_exit_code());
    EXPECT_EQ(info.exit_code(), 0);
    // Stores the value the getter already returned, so what changes is presence alone.
    info.set_exit_code(0);
    info.set_interactive(false);

    const auto decoded = kelvo::decodeMessage<v1::TerminalInfo>(kelvo::encodeMessage(info));
    EXPECT_TRUE(decoded.has_exit_code());
    EXPECT_TRUE(decoded.has_interactive());
    EXPECT_FALSE(decoded.has_custom_name());
    EXPECT_FALSE(decoded == v1::TerminalInfo());

    info.clear_exit_code();
    EXPECT_FALSE(info.has_exit_code());
    // 58 is field 11 as a varint (11 * 8). The false in interactive is still written because it is
    // present, while the cleared exit code leaves nothing behind.
    EXPECT_EQ(hexFromBytes(kelvo::encodeMessage(info)), "58 00");
}

TEST(MessageRulesTest, ReadingAnAbsentMessageFieldChangesNothing)
{
    v1::SpawnResponse response;
    // Reading goes to a shared default instance and creates no field; the two checks below would
    // catch a getter that did.
    EXPECT_EQ(response.terminal().rows(), 0u);
    EXPECT_FALSE(response.has_terminal());
    EXPECT_EQ(kelvo::encodeMessage(response), "");

    const auto page = kelvo::decodeMessage<tv2::HistoryPage>("");
    EXPECT_FALSE(page.has_included_start());
    EXPECT_EQ(page.included_start().logical_line_id(), 0u);
    EXPECT_EQ(page.included_start().cell_offset(), 0u);

    tv2::Style style;
    // Unlike the plain getter, the mutable accessor creates the field, even before a colour is set
    // in it.
    style.mutable_foreground()->set_rgb(0xFF0000);
    EXPECT_TRUE(style.has_foreground());
    style.clear_foreground();
    EXPECT_FALSE(style.has_foreground());
    EXPECT_EQ(style.foreground().value_case(), tv2::Color::VALUE_NOT_SET);
}

TEST(MessageRulesTest, ReadingAnotherOneofCaseGivesItsDefaultAndKeepsTheCase)
{
    v1::TerminalCommand command;
    command.set_input("a");
    // The getter of an inactive member returns a default and does not switch the case; only
    // setters and mutable accessors do that.
    EXPECT_EQ(command.resize().rows(), 0u);
    EXPECT_EQ(command.command_case(), v1::TerminalCommand::kInput);

    v1::WireMessage message;
    message.mutable_request()->set_request_id("r");
    EXPECT_EQ(message.server_hello().protocol_version(), 0u);
    EXPECT_EQ(message.body_case(), v1::WireMessage::kRequest);
    *message.mutable_client_hello() = v1::ClientHello();
    // A oneof holds one member at a time, so taking the mutable client hello has dropped the
    // request.
    EXPECT_EQ(message.body_case(), v1::WireMessage::kClientHello);
}

TEST(MessageRulesTest, UnknownFieldsStayWithTheMessageThatHadThem)
{
    // 52 02 opens the list command, field 10, with two bytes of content, so 28 05 belongs to the
    // inner message. Had it been hoisted to the request, writing it back would put it in another
    // place.
    const auto request = kelvo::decodeMessage<v1::Request>(bytesFromHex("52 02 28 05"));
    const auto* reflection = request.GetReflection();
    EXPECT_TRUE(reflection->GetUnknownFields(request).empty());
    EXPECT_EQ(request.list().GetReflection()->GetUnknownFields(request.list()).field_count(), 1);
}

TEST(MessageRulesTest, OpenEnumerationsKeepUnlistedNumbers)
{
    const auto state = kelvo::decodeMessage<tv2::State>(bytesFromHex("40 07"));
    EXPECT_EQ(static_cast<int>(state.active_screen()), 7);
    // The number is kept although the enumeration does not list it, so code that switches over
    // such a value must expect unlisted numbers.
    EXPECT_FALSE(tv2::ScreenKind_IsValid(state.active_screen()));

    const auto info = kelvo::decodeMessage<v1::TerminalInfo>(bytesFromHex("68 09"));
    EXPECT_EQ(static_cast<int>(info.lifecycle()), 9);
    EXPECT_EQ(hexFromBytes(kelvo::encodeMessage(info)), "68 09");

    // Negative numbers take the ten-byte varint of their sign extension.
    tv2::Style style;
    style.set_intensity(static_cast<tv2::Intensity>(-1));
    // Extended to 64 bits, -1 is all ones: nine bytes FF carry seven bits each, 63 in all, and the
    // final 01 carries the last one.
    EXPECT_EQ(hexFromBytes(kelvo::encodeMessage(style)), "28 FF FF FF FF FF FF FF FF FF 01");
    EXPECT_EQ(static_cast<int>(kelvo::decodeMessage<tv2::Style>(kelvo::encodeMessage(style)).intensity()), -1);
}

TEST(MessageRulesTest, EnumerationDefaultsAreTheirZeroValues)
{
    const tv2::Style style;
    // Only the three optional scalars of TerminalInfo track presence, so an intensity left unset
    // cannot be told from one set to INTENSITY_NORMAL.
    EXPECT_EQ(style.intensity(), tv2::INTENSITY_NORMAL);
    EXPECT_EQ(style.underline(), tv2::UNDERLINE_NONE);
    EXPECT_EQ(style.blink(), tv2::BLINK_NONE);
    EXPECT_EQ(style.semantic_type(), tv2::SEMANTIC_TYPE_OUTPUT);
    EXPECT_EQ(style.vertical_align(), tv2::VERTICAL_ALIGN_BASELINE);
    EXPECT_EQ(tv2::State().active_screen(), tv2::SCREEN_KIND_UNSPECIFIED);
    EXPECT_EQ(tv2::Cursor().shape(), tv2::CURSOR_SHAPE_UNSPECIFIED);
    EXPECT_EQ(v1::AttachmentInfo().role(), v1::ATTACHMENT_ROLE_UNSPECIFIED);
}

TEST(MessageRulesTest, NumberListsAreWrittenPackedAndReadInBothForms)
{
    std::string unpacked;
    tv2::Palette palette;
    // The factor repeats one byte in all three colour positions: 2 gives 0x020202. Values thus
    // range from one to four varint bytes, and 1 becomes 81 82 04.
    for (std::uint32_t i = 0; i < 256; ++i) {
        palette.add_indexed_rgb(i * 0x010101);
        // In the unpacked form each value has its own tag, field 1 with wire type 0.
        unpacked += "\x08";
        for (auto value = i * 0x010101;; value >>= 7) {
            unpacked.push_back(static_cast<char>(value < 0x80 ? value : ((value & 0x7F) | 0x80)));
            if (value < 0x80) {
                break;
            }
        }
    }
    const auto decoded = kelvo::decodeMessage<tv2::Palette>(unpacked);
    EXPECT_TRUE(decoded == palette);
    const auto packed = kelvo::encodeMessage(decoded);
    EXPECT_EQ(packed[0], '\x0A');
    // The values take 990 bytes. With 256 tags that makes 1246 unpacked, against 993 packed with
    // one tag and a two-byte length.
    EXPECT_LT(packed.size(), unpacked.size());
}

TEST(MessageRulesTest, TheTwoChunkKindsShareOneEncoding)
{
    v1::TerminalStateChunk chunk;
    chunk.set_transfer_id(std::string(16, '\x01'));
    chunk.set_chunk_count(1);
    chunk.set_data("payload");
    // Reads the bytes of one chunk type as the other, which works only while both schemas give
    // these fields the same numbers and wire types. A change to one must be matched in the other.
    const auto page = kelvo::decodeMessage<v1::HistoryPageChunk>(kelvo::encodeMessage(chunk));
    EXPECT_EQ(page.transfer_id(), chunk.transfer_id());
    // The index was not set, so nothing was written for it and the reader falls back to zero.
    EXPECT_EQ(page.chunk_index(), 0u);
    EXPECT_EQ(kelvo::encodeMessage(page), kelvo::encodeMessage(chunk));

    // 0A 03 is one list entry of three bytes, and inside it 0A 01 74 is the ID "t". The two list
    // responses must agree on this layout as well.
    const auto listed = kelvo::decodeMessage<v1::TerminalListResponse>(bytesFromHex("0A 03 0A 01 74"));
    EXPECT_EQ(kelvo::decodeMessage<v1::ListResponse>(kelvo::encodeMessage(listed)).terminals(0).id(), "t");
}

} // namespace
