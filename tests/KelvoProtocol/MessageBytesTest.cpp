// The wire examples of the session protocol and the terminal state, byte for byte.
#include "WireBytes.h"

#include <KelvoProtocol/KelvoMessageCoding.h>
#include <KelvoProtocol/KelvoMessageEquality.h>

#include "kelvo.pb.h"
#include "terminal_state_v2.pb.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

namespace v1 = kelvo::v1;
namespace tv2 = kelvo::terminal::v2;
using google::protobuf::Message;
using MessageMaker = std::function<std::unique_ptr<Message>()>;

template <class M>
MessageMaker make(std::function<void(M&)> fill = [](M&) {})
{
    // The closure holds its own copy of fill and builds a new message on every call, so table rows
    // can share nothing and a test may call a maker when it needs one. With the default fill the
    // message stays empty.
    return [fill] {
        auto message = std::make_unique<M>();
        fill(*message);
        return message;
    };
}

// One message and its exact encoding. The message is kept as a maker because a Message is an
// abstract base and the rows use many concrete types.
struct EncodingExample {
    const char* name;
    MessageMaker message;
    // Hex pairs separated by spaces. A field starts with a key, field number times 8 plus wire
    // type: 0A is field 1 with type 2, meaning a length and then that many bytes. So 0A 02 72 31
    // is field 1 holding the two bytes of "r1". From field 16 on the key takes two bytes: 15 * 8 +
    // 2 is 122, or 7A, while 16 * 8 + 2 is 130, or 82 01.
    const char* bytes;
};

// GoogleTest finds this overload by argument type and shows the row's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const EncodingExample& example, std::ostream* out) { *out << example.name; }

class EncodingExampleTest : public testing::TestWithParam<EncodingExample> { };

TEST_P(EncodingExampleTest, EncodesToTheBytesAndDecodesBack)
{
    const auto& example = GetParam();
    // The message serves three times: as the input to encode, as the prototype that tells
    // decodeMessage which type to build, and as the value the decoded message must equal.
    const auto message = example.message();
    const std::string expected = bytesFromHex(example.bytes);

    // Both sides are compared as hex so that a failure can be read. The expected text goes through
    // bytes and back, which makes the spacing and letter case of the table irrelevant.
    EXPECT_EQ(hexFromBytes(kelvo::encodeMessage(*message)), hexFromBytes(expected));
    const auto decoded = kelvo::decodeMessage(*message, expected);
    EXPECT_TRUE(kelvo::messagesEqual(*decoded, *message)) << decoded->DebugString();
    // Encoding the decoded message again catches a difference in the bytes that messagesEqual
    // would not report.
    EXPECT_EQ(kelvo::encodeMessage(*decoded), expected);
}

// Two rules explain many rows. A plain field at its default is left out, so a denied login has no
// byte for ok, but a field that tracks presence is written even at zero: exit code 0 gives 30 00.
// A negative integer is extended to 64 bits, so -1 takes ten bytes, nine FF and a final 01.
// Varints carry seven bits a byte, lowest first: 300 is 44 + 2 * 128, hence AC 02.
const EncodingExample encodingExamples[] = {
    // Envelopes and results.
    {"EmptyRequest", make<v1::Request>(), ""},
    {"EmptyResponse", make<v1::Response>(), ""},
    {"RequestIDOnly", make<v1::Request>([](auto& m) { m.set_request_id("r1"); }), "0A 02 72 31"},
    {"RequestWithEmptyList",
        make<v1::Request>([](auto& m) {
            // Selecting the command without filling it still writes 52 00, field 10 with length
            // zero. Without those bytes the receiver could not tell which command was meant.
            m.set_request_id("r1");
            m.mutable_list();
        }),
        "0A 02 72 31 52 00"},
    {"FileStatHasOneByteKey", make<v1::Request>([](auto& m) { m.mutable_file_stat(); }), "7A 00"},
    {"FileListHasTwoByteKey", make<v1::Request>([](auto& m) { m.mutable_file_list(); }), "82 01 00"},
    {"ListAttachmentsKey", make<v1::Request>([](auto& m) { m.mutable_list_attachments(); }), "9A 02 00"},
    {"ListWorkspacesInEnvelope", make<v1::Request>([](auto& m) { m.mutable_list_workspaces(); }), "F2 01 00"},
    {"ResponseErrorCodeOnly",
        make<v1::Response>([](auto& m) {
            // The inner message is encoded first and then wrapped: 0A 01 45 is three bytes long,
            // so the error becomes 72 03 and those bytes.
            m.set_request_id("r1");
            m.mutable_error()->set_code("E");
        }),
        "0A 02 72 31 72 03 0A 01 45"},
    {"ResponseEmptyAck", make<v1::Response>([](auto& m) { m.mutable_ack(); }), "6A 00"},
    {"ResponseR1Ack",
        make<v1::Response>([](auto& m) {
            m.set_request_id("r1");
            m.mutable_ack();
        }),
        "0A 02 72 31 6A 00"},
    {"ErrorNotFound", make<v1::ErrorResponse>([](auto& m) { m.set_code("not_found"); }),
        "0A 09 6E 6F 74 5F 66 6F 75 6E 64"},
    {"ErrorMessageOnly", make<v1::ErrorResponse>([](auto& m) { m.set_message("x"); }), "12 01 78"},
    // Frame payloads.
    {"WireDefaultRequest", make<v1::WireMessage>([](auto& m) { m.mutable_request(); }), "22 00"},
    {"WireDefaultServerHello", make<v1::WireMessage>([](auto& m) { m.mutable_server_hello(); }), "0A 00"},
    // Hellos and login.
    {"ClientHello",
        make<v1::ClientHello>([](auto& m) {
            // The offer's length 09 covers its name with key and length, five bytes, and two bytes
            // for each of the two versions. An inner length has to change whenever something
            // inside it does.
            m.set_protocol_version(1);
            m.set_username("ann");
            m.set_minimum_protocol_version(1);
            m.set_maximum_protocol_version(2);
            auto& offer = *m.add_capabilities();
            offer.set_name("a.b");
            offer.set_minimum_version(1);
            offer.set_maximum_version(3);
        }),
        "08 01 12 03 61 6E 6E 18 01 20 02 2A 09 0A 03 61 2E 62 10 01 18 03"},
    {"ServerHello",
        make<v1::ServerHello>([](auto& m) {
            // The challenge is raw bytes. Giving the length explicitly keeps the string at two
            // bytes whatever their values, where a plain literal would end at the first zero byte.
            m.set_protocol_version(2);
            m.set_challenge(std::string("\x01\x02", 2));
            m.set_server_instance("s1");
            auto& selection = *m.add_capabilities();
            selection.set_name("a.b");
            selection.set_version(2);
        }),
        "08 02 12 02 01 02 1A 02 73 31 22 07 0A 03 61 2E 62 10 02"},
    {"SelectionVersionZero", make<v1::CapabilitySelection>([](auto& m) { m.set_name("a.b"); }), "0A 03 61 2E 62"},
    {"WorkerStreamHello",
        make<v1::WorkerStreamHello>([](auto& m) {
            // No capability is added, so the bytes go from field 1 straight to field 3. The next
            // row shows where field 2 appears.
            m.set_protocol_version(2);
            m.set_connection_id("c");
        }),
        "08 02 1A 01 63"},
    {"WorkerStreamHelloWithSelection",
        make<v1::WorkerStreamHello>([](auto& m) {
            m.set_protocol_version(2);
            auto& selection = *m.add_capabilities();
            selection.set_name("a.b");
            selection.set_version(1);
            m.set_connection_id("c");
        }),
        "08 02 12 07 0A 03 61 2E 62 10 01 1A 01 63"},
    {"Uint32OfThreeHundred", make<v1::ClientHello>([](auto& m) { m.set_protocol_version(300); }), "08 AC 02"},
    {"AuthResultOk", make<v1::AuthResult>([](auto& m) { m.set_ok(true); }), "08 01"},
    {"AuthResultDenied", make<v1::AuthResult>([](auto& m) { m.set_message("denied"); }),
        "12 06 64 65 6E 69 65 64"},
    {"AuthRequest",
        make<v1::AuthRequest>([](auto& m) {
            // Field 1 and field 2 in order. The row after this one leaves out the signature, and
            // then nothing of field 2 is written, not even its key.
            m.set_public_key("pk");
            m.set_signature_pem("sig");
        }),
        "0A 02 70 6B 12 03 73 69 67"},
    {"AuthRequestWithoutSignature", make<v1::AuthRequest>([](auto& m) { m.set_public_key("pk"); }), "0A 02 70 6B"},
    // Session objects.
    {"NewShellSpawn",
        make<v1::SpawnRequest>([](auto& m) {
            // Fields 4, 5 and 6 follow one another as 20, 28 and 32, with 24 and 80 as 18 and 50
            // in hex. The length 0E is the 14 characters of the terminal name. Unset fields before
            // them leave no gap.
            m.set_rows(24);
            m.set_cols(80);
            m.set_term("xterm-256color");
        }),
        "20 18 28 50 32 0E 78 74 65 72 6D 2D 32 35 36 63 6F 6C 6F 72"},
    {"ListWithOneEmptyText", make<v1::SpawnRequest>([](auto& m) { m.add_argv(""); }), "12 00"},
    {"ExitCodePresentZero", make<v1::TerminalInfo>([](auto& m) { m.set_exit_code(0); }), "30 00"},
    {"ExitCodeMinusOne", make<v1::TerminalInfo>([](auto& m) { m.set_exit_code(-1); }),
        "30 FF FF FF FF FF FF FF FF FF 01"},
    {"CustomNamePresentEmpty", make<v1::TerminalInfo>([](auto& m) { m.set_custom_name(""); }), "52 00"},
    {"InteractivePresentFalse", make<v1::TerminalInfo>([](auto& m) { m.set_interactive(false); }), "58 00"},
    {"AttachResponsePresentEmptySnapshot", make<v1::AttachResponse>([](auto& m) { m.mutable_snapshot(); }), "32 00"},
    {"AttachResponseReadOnly", make<v1::AttachResponse>([](auto& m) { m.set_read_only(true); }), "18 01"},
    {"ClipboardClear",
        make<v1::ClipboardWrite>([](auto& m) {
            // The selection is an enum and travels as its number, 1. The next key is 18, field 3,
            // since nothing was set for field 2.
            m.set_selection(v1::CLIPBOARD_SELECTION_CLIPBOARD);
            m.set_clear(true);
        }),
        "08 01 18 01"},
    // Terminal stream.
    {"CommandInput",
        make<v1::TerminalCommand>([](auto& m) {
            // The sequence lies outside the oneof and the input inside it, so both are written.
            // The rows below leave the sequence unset and show that a selected member is written
            // even when it is false or empty.
            m.set_sequence(1);
            m.set_input("a");
        }),
        "18 01 52 01 61"},
    {"CommandDetachFalse", make<v1::TerminalCommand>([](auto& m) { m.set_detach(false); }), "60 00"},
    {"CommandEmptyResize", make<v1::TerminalCommand>([](auto& m) { m.mutable_resize(); }), "5A 00"},
    {"CommandEmptyInput", make<v1::TerminalCommand>([](auto& m) { m.set_input(""); }), "52 00"},
    {"Resize24x80",
        make<v1::Resize>([](auto& m) {
            m.set_rows(24);
            m.set_cols(80);
        }),
        "08 18 10 50"},
    {"EventExitedMinusOne", make<v1::TerminalEvent>([](auto& m) { m.set_exited(-1); }),
        "58 FF FF FF FF FF FF FF FF FF 01"},
    {"EventExitedZero", make<v1::TerminalEvent>([](auto& m) { m.set_exited(0); }), "58 00"},
    {"EventEmptyHistoryPageChunk", make<v1::TerminalEvent>([](auto& m) { m.mutable_history_page_chunk(); }),
        "92 01 00"},
    // Files.
    {"FileStatFollowing",
        make<v1::FileStatRequest>([](auto& m) {
            // True adds 10 01. The next row leaves the flag false, and its encoding simply ends
            // after the path, so a reader sees no difference between false and not set.
            m.set_path("a");
            m.set_follow_symlinks(true);
        }),
        "0A 01 61 10 01"},
    {"FileStatNotFollowing", make<v1::FileStatRequest>([](auto& m) { m.set_path("a"); }), "0A 01 61"},
    {"FileListLimit500", make<v1::FileListRequest>([](auto& m) { m.set_limit(500); }), "18 F4 03"},
    {"UploadMode384", make<v1::BeginUploadRequest>([](auto& m) { m.set_mode(384); }), "30 80 03"},
    {"WatchTwoPaths",
        make<v1::WatchFilesRequest>([](auto& m) {
            // Repeated strings are not packed: each element has its own key and length, and their
            // order is kept.
            m.add_paths("a");
            m.add_paths("b");
        }),
        "0A 01 61 0A 01 62"},
    {"ModifiedBeforeEpoch", make<v1::FileMetadata>([](auto& m) { m.set_modified_unix_ns(-1); }),
        "30 FF FF FF FF FF FF FF FF FF 01"},
    {"UnlistedFileKind", make<v1::FileMetadata>([](auto& m) { m.set_kind(static_cast<v1::FileKind>(9)); }), "18 09"},
    {"StatWithEmptyMetadata", make<v1::FileStatResponse>([](auto& m) { m.mutable_metadata(); }), "0A 00"},
    // Terminal state.
    {"EmptyAnchor", make<tv2::Anchor>(), ""},
    {"Anchor",
        make<tv2::Anchor>([](auto& m) {
            // Both numbers are below 128 and fit in one byte each: 80 is 50 in hex.
            m.set_logical_line_id(1);
            m.set_cell_offset(80);
        }),
        "08 01 10 50"},
    {"RowWithEmptyStart", make<tv2::Row>([](auto& m) { m.mutable_start(); }), "0A 00"},
    {"EmptyColor", make<tv2::Color>(), ""},
    {"ColorDefaultFalse", make<tv2::Color>([](auto& m) { m.set_default_color(false); }), "08 00"},
    {"ColorPaletteZero", make<tv2::Color>([](auto& m) { m.set_palette_index(0); }), "10 00"},
    {"ColorRgbZero", make<tv2::Color>([](auto& m) { m.set_rgb(0); }), "18 00"},
    {"PaletteIndexed",
        make<tv2::Palette>([](auto& m) {
            // Repeated numbers are packed under a single key: 0A, then the length in bytes, then
            // the values one after another.
            m.add_indexed_rgb(1);
            m.add_indexed_rgb(2);
        }),
        "0A 02 01 02"},
    {"StyleUnlistedIntensity", make<tv2::Style>([](auto& m) { m.set_intensity(static_cast<tv2::Intensity>(9)); }),
        "28 09"},
    {"ScreenPackedTabStops",
        make<tv2::Screen>([](auto& m) {
            // The packed length counts bytes, not elements. 1 takes one byte and 300 takes two, so
            // two tab stops give length 3.
            m.add_tab_stops(1);
            m.add_tab_stops(300);
        }),
        "6A 03 01 AC 02"},
    {"ScreenThreeTabStops",
        make<tv2::Screen>([](auto& m) {
            for (auto column : {8u, 16u, 24u}) {
                m.add_tab_stops(column);
            }
        }),
        "6A 03 08 10 18"},
    {"EmptyState", make<tv2::State>(), ""},
    {"StatePrimaryActive", make<tv2::State>([](auto& m) { m.set_active_screen(tv2::SCREEN_KIND_PRIMARY); }),
        "40 01"},
    {"StateUnlistedScreenKind",
        make<tv2::State>([](auto& m) { m.set_active_screen(static_cast<tv2::ScreenKind>(7)); }), "40 07"},
    {"StateEmptyPrimary", make<tv2::State>([](auto& m) { m.mutable_primary(); }), "32 00"},
    {"HistoryPageReset", make<tv2::HistoryPage>([](auto& m) { m.set_reset_required(true); }), "68 01"},
};

// The row's name becomes the last part of the test name, so names must be unique within the table
// and consist of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Examples, EncodingExampleTest, testing::ValuesIn(encodingExamples),
    [](const auto& row) { return std::string(row.param.name); });

// Inputs that are not in the form the encoder writes: merged, reordered, unpacked or
// carrying unknown fields. Each decodes to the given value and re-encodes canonically.
struct DecodingExample {
    const char* name;
    // The decoded value; absent where it holds unknown fields, which only decoding can set.
    MessageMaker expected;
    // May hold what the encoder would not write. In CellWidthKeepsLow32Bits the varint 85 80 80 80
    // 10 is 5 + 16 * 2^28, that is 2^32 + 5, and only the 5 fits the 32-bit field.
    const char* input;
    const char* reencoded;
    // Supplies the message type for rows without an expected value. Such a row must set it,
    // because calling an empty std::function throws; the other rows leave it out.
    MessageMaker prototype = {};
};

void PrintTo(const DecodingExample& example, std::ostream* out) { *out << example.name; }

class DecodingExampleTest : public testing::TestWithParam<DecodingExample> { };

TEST_P(DecodingExampleTest, DecodesToTheValueAndReencodes)
{
    const auto& example = GetParam();
    // An expected message doubles as the prototype although it is already filled, so only its type
    // may influence decoding. If its contents were carried over, TwoEmptyOffers would come back
    // with four offers and not two.
    const auto prototype = example.expected ? example.expected() : example.prototype();
    const auto decoded = kelvo::decodeMessage(*prototype, bytesFromHex(example.input));

    EXPECT_EQ(hexFromBytes(kelvo::encodeMessage(*decoded)), hexFromBytes(bytesFromHex(example.reencoded)));
    // Rows with unknown fields are checked by their bytes alone, which still proves that those
    // fields were kept.
    if (example.expected) {
        EXPECT_TRUE(kelvo::messagesEqual(*decoded, *prototype)) << decoded->DebugString();
    }
}

// Unknown fields survive decoding and are written after the known ones of the same message, so 28
// 05 moves from the front to the end in the first row. A known number with the wrong wire type
// counts as unknown too: 50 01 is field 10 sent as a varint, so no command is selected. For a
// oneof, a later member of another case replaces the earlier one, while the same case merges.
const DecodingExample decodingExamples[] = {
    {"UnknownFieldMovesBehindCommand",
        {}, "28 05 0A 02 72 31 52 00", "0A 02 72 31 52 00 28 05", make<v1::Request>()},
    {"LaterRequestIDWins", make<v1::Request>([](auto& m) { m.set_request_id("b"); }), "0A 01 61 0A 01 62",
        "0A 01 62"},
    {"OtherCommandReplaces",
        make<v1::Request>([](auto& m) { m.mutable_spawn()->set_rows(24); }), "52 02 0A 00 5A 02 20 18", "5A 02 20 18"},
    {"SameCommandMerges",
        make<v1::Request>([](auto& m) {
            // The second spawn overrides rows, 24 by 30, keeps cols from the first because it does
            // not mention them, and appends its argv. Re-encoding then sorts by field number,
            // which puts both argv entries ahead of rows.
            auto& spawn = *m.mutable_spawn();
            spawn.set_rows(30);
            spawn.set_cols(80);
            spawn.add_argv("a");
            spawn.add_argv("b");
        }),
        "5A 07 20 18 12 01 61 28 50 5A 05 20 1E 12 01 62", "5A 0A 12 01 61 12 01 62 20 1E 28 50"},
    {"CommandAsVarintStaysUnknown", {}, "50 01", "50 01", make<v1::Request>()},
    {"UnknownFieldStaysInPayload", {}, "52 02 28 05", "52 02 28 05", make<v1::Request>()},
    {"WireLaterCaseWins", make<v1::WireMessage>([](auto& m) { m.mutable_response(); }), "22 00 2A 00", "2A 00"},
    {"WireServerHelloMerges",
        make<v1::WireMessage>([](auto& m) {
            // The version comes from the first occurrence and the challenge from the second.
            // Merged they are written once, as 2 + 3 bytes, hence the length 05.
            m.mutable_server_hello()->set_protocol_version(2);
            m.mutable_server_hello()->set_challenge("A");
        }),
        "0A 02 08 02 0A 03 12 01 41", "0A 05 08 02 12 01 41"},
    {"WireBodyAsVarintStaysUnknown", {}, "08 01", "08 01", make<v1::WireMessage>()},
    {"WireUnknownFieldAfterBody", {}, "52 00 22 00", "22 00 52 00", make<v1::WireMessage>()},
    {"TwoEmptyOffers",
        make<v1::ClientHello>([](auto& m) {
            // Merging applies to single message fields only. In a repeated field each occurrence
            // is a new element, even when it is empty, so two offers remain.
            m.add_capabilities();
            m.add_capabilities();
        }),
        "2A 00 2A 00", "2A 00 2A 00"},
    {"RangeInAnyOrder",
        make<v1::ClientHello>([](auto& m) {
            // The maximum, field 4, arrives before the minimum, field 3. Decoding accepts that,
            // and encoding puts them back in ascending order.
            m.set_minimum_protocol_version(1);
            m.set_maximum_protocol_version(2);
        }),
        "20 02 18 01", "18 01 20 02"},
    {"HelloUnknownFieldLast", {}, "30 07 08 01", "08 01 30 07", make<v1::ClientHello>()},
    {"VersionAsBytesStaysUnknown", {}, "0A 01 41", "0A 01 41", make<v1::ClientHello>()},
    {"EmptyChallengeIsAbsent", make<v1::ServerHello>(), "12 00", ""},
    {"AnyNonZeroBoolIsTrue", make<v1::AuthResult>([](auto& m) { m.set_ok(true); }), "08 02", "08 01"},
    {"ErrorsOfOneCaseMerge",
        make<v1::Response>([](auto& m) {
            // The two parts of the error arrive separately and neither erases the other. In the
            // next row an ack follows an error, and there the error is dropped entirely.
            m.mutable_error()->set_code("a");
            m.mutable_error()->set_message("b");
        }),
        "72 03 0A 01 61 72 03 12 01 62", "72 06 0A 01 61 12 01 62"},
    {"AckReplacesError", make<v1::Response>([](auto& m) { m.mutable_ack(); }), "72 03 0A 01 61 6A 00", "6A 00"},
    {"ResponseUnknownAfterResult", {}, "2A 01 78 6A 00", "6A 00 2A 01 78", make<v1::Response>()},
    {"LaterErrorCodeWins", make<v1::ErrorResponse>([](auto& m) { m.set_code("b"); }), "0A 01 61 0A 01 62",
        "0A 01 62"},
    {"SpawnResponsesMerge",
        make<v1::SpawnResponse>([](auto& m) {
            // The merge reaches into the nested terminal: id comes from the first part, name from
            // the second, and argv collects x and then y. Four fields of three bytes give the
            // length 0C, or 12.
            auto& terminal = *m.mutable_terminal();
            terminal.set_id("t");
            terminal.set_name("m");
            terminal.add_argv("x");
            terminal.add_argv("y");
        }),
        "0A 06 0A 01 74 1A 01 78 0A 06 12 01 6D 1A 01 79", "0A 0C 0A 01 74 12 01 6D 1A 01 78 1A 01 79"},
    {"LeaseChangedUnknownLast", {}, "1A 00 08 01", "08 01 1A 00", make<v1::LeaseChanged>()},
    {"ResizesMerge",
        make<v1::TerminalCommand>([](auto& m) {
            // Rows and columns sent in two resize members end up in one. In the row after this, a
            // resize following an input is a different case, so the input is lost.
            m.mutable_resize()->set_rows(24);
            m.mutable_resize()->set_cols(80);
        }),
        "5A 02 08 18 5A 02 10 50", "5A 04 08 18 10 50"},
    {"ResizeReplacesInput", make<v1::TerminalCommand>([](auto& m) { m.mutable_resize()->set_rows(24); }),
        "52 01 61 5A 02 08 18", "5A 02 08 18"},
    {"EventUnknownField19", {}, "98 01 01 58 00", "58 00 98 01 01", make<v1::TerminalEvent>()},
    {"LaterColorMemberWins", make<tv2::Color>([](auto& m) { m.set_rgb(7); }), "10 05 18 07", "18 07"},
    {"PaletteUnpacked",
        make<tv2::Palette>([](auto& m) {
            // 08 is field 1 as a plain varint, with one key for each element. The decoder must
            // accept this form beside the packed one, and the encoder answers with the packed
            // form.
            m.add_indexed_rgb(1);
            m.add_indexed_rgb(2);
        }),
        "08 01 08 02", "0A 02 01 02"},
    {"PaletteMixedForms",
        make<tv2::Palette>([](auto& m) {
            // A packed run and a single element can be mixed in one message. The values are
            // appended in the order they arrive, so 3 comes after 1 and 2.
            for (auto value : {1u, 2u, 3u}) {
                m.add_indexed_rgb(value);
            }
        }),
        "0A 02 01 02 08 03", "0A 03 01 02 03"},
    {"TabStopsUnpacked",
        make<tv2::Screen>([](auto& m) {
            // The keys 68 and 6A are the same field 13, once as a varint and once as a packed
            // block.
            for (auto column : {8u, 16u, 24u}) {
                m.add_tab_stops(column);
            }
        }),
        "68 08 68 10 68 18", "6A 03 08 10 18"},
    {"CellWidthKeepsLow32Bits", make<tv2::Cell>([](auto& m) { m.set_width(5); }), "18 85 80 80 80 10", "18 05"},
    {"CursorVisibleAsBytesStaysUnknown", {}, "2A 00 08 01", "08 01 2A 00", make<tv2::Cursor>()},
    {"RowStartsMerge",
        make<tv2::Row>([](auto& m) {
            // Two starts, each with one of the fields, combine into one start of four bytes.
            m.mutable_start()->set_logical_line_id(3);
            m.mutable_start()->set_cell_offset(4);
        }),
        "0A 02 08 03 0A 02 10 04", "0A 04 08 03 10 04"},
    {"PrimaryScreensMerge",
        make<tv2::State>([](auto& m) {
            // One part brings an empty row and the other an empty cursor. Both must survive, since
            // an empty element still counts in a repeated field and an empty cursor is still
            // present.
            m.mutable_primary()->add_included_rows();
            m.mutable_primary()->mutable_cursor();
        }),
        "32 02 0A 00 32 02 1A 00", "32 04 0A 00 1A 00"},
    {"StateField99AfterPalette", {}, "98 06 01 72 00", "72 00 98 06 01", make<tv2::State>()},
    {"HistoryPageField40AfterFlags", {}, "C0 02 01 68 01", "68 01 C0 02 01", make<tv2::HistoryPage>()},
};

// The prefix Examples is used for the encoding table as well. The names do not clash because the
// suite name is part of the full test name.
INSTANTIATE_TEST_SUITE_P(Examples, DecodingExampleTest, testing::ValuesIn(decodingExamples),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
