/*
 * Pins down the wire format of a frame: a four-byte big-endian length followed by the protobuf
 * encoding of one WireMessage. The tests encode messages, take the header and payload apart and
 * decode each on its own, with the size limit tried on both sides of its edge. One helper builds
 * messages of an exact encoded size and another captures a protocol error so its details can be
 * compared.
 */
#include <KelvoCore/Transport/KelvoFrameCodec.h>
#include <KelvoProtocol/KelvoMessageCoding.h>
#include <KelvoProtocol/KelvoProtocolError.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A message whose encoding is exactly `size` bytes: a terminal command carrying input bytes.
v1::WireMessage messageOfEncodedSize(std::size_t size)
{
    v1::WireMessage message;
    auto* input = message.mutable_terminal_command()->mutable_input();
    // Two tag+length layers; shrink the payload until the whole encoding matches.
    std::size_t inner = size;
    // At 4,194,304 bytes each layer costs one tag byte and a four-byte length, so the loop stops
    // at an input of 4,194,294 bytes. Where a length prefix changes width some sizes can't be hit
    // exactly; the check below reports those.
    do {
        input->assign(--inner, 'x');
    } while (message.ByteSizeLong() > size);
    EXPECT_EQ(message.ByteSizeLong(), size);
    return message;
}

// Returns the error rather than only checking its type, so callers can compare its case, size and
// text. If nothing is thrown, the test is marked failed and the error returned at the end merely
// satisfies the return type. Other exception types pass through.
template <typename F>
KelvoProtocolError protocolErrorOf(F&& f)
{
    try {
        f();
    } catch (const KelvoProtocolError& error) {
        return error;
    }
    ADD_FAILURE() << "no KelvoProtocolError";
    return KelvoProtocolError::truncatedFrameHeader();
}

TEST(FrameCodecTest, EmptyMessageIsFourZeroBytes)
{
    EXPECT_EQ(KelvoFrameCodec::encode(v1::WireMessage{}), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(KelvoFrameCodec::decodePayload({}).body_case(), v1::WireMessage::BODY_NOT_SET);
}

TEST(FrameCodecTest, EncodeWritesBigEndianLengthThenPayload)
{
    v1::WireMessage message;
    // 300 characters push the length past one byte, so the byte order shows: the encoding takes
    // 306 bytes, 0x0132, which puts 0x01 in frame[2] and 0x32 in frame[3].
    message.mutable_terminal_command()->set_input(std::string(300, 'a'));
    Bytes frame = KelvoFrameCodec::encode(message);
    const std::size_t size = message.ByteSizeLong();
    // This must stop the test on a mismatch, because the lines below index and slice the frame.
    ASSERT_EQ(frame.size(), size + 4);
    EXPECT_EQ(KelvoFrameCodec::decodeLength(std::span(frame).first(4)), size);
    EXPECT_EQ(frame[2], size >> 8);
    EXPECT_EQ(frame[3], size & 0xff);
    v1::WireMessage back = KelvoFrameCodec::decodePayload(std::span(frame).subspan(4));
    EXPECT_EQ(back.terminal_command().input(), message.terminal_command().input());
}

TEST(FrameCodecTest, LimitIsFourMebibytesOfPayload)
{
    v1::WireMessage largest = messageOfEncodedSize(KelvoFrameCodec::maximumFrameSize);
    Bytes frame = KelvoFrameCodec::encode(largest);
    // The limit counts the payload alone; the four header bytes come on top of it.
    EXPECT_EQ(frame.size(), 4'194'308u);
    EXPECT_EQ(KelvoFrameCodec::decodePayload(std::span(frame).subspan(4)).terminal_command().input().size(),
        largest.terminal_command().input().size());

    v1::WireMessage tooLarge = messageOfEncodedSize(KelvoFrameCodec::maximumFrameSize + 1);
    auto error = protocolErrorOf([&] { KelvoFrameCodec::encode(tooLarge); });
    EXPECT_EQ(error.errorCase(), KelvoProtocolError::Case::frameTooLarge);
    EXPECT_EQ(error.size(), 4'194'305u);
    EXPECT_STREQ(error.what(), "Kelvo frame is too large: 4194305 bytes");

    // Zero bytes are no valid protobuf either, since field number 0 is not allowed. Getting the
    // size error shows that the length is checked before parsing.
    Bytes payload(4'194'305, 0);
    EXPECT_EQ(protocolErrorOf([&] { KelvoFrameCodec::decodePayload(payload); }).size(), 4'194'305u);
}

TEST(FrameCodecTest, HeaderTable)
{
    struct Case {
        Bytes header;
        std::uint64_t length; // when accepted
        const char* error; // when refused
    };
    // 0x00400000 is the largest length accepted and one more is refused. The all-ones header must
    // be reported as 4294967295, not as a negative number. A header has to be exactly four bytes:
    // five are refused with the same text as three or none.
    const Case cases[] = {
        {{0x00, 0x40, 0x00, 0x00}, 4'194'304, nullptr},
        {{0x00, 0x00, 0x00, 0x05}, 5, nullptr},
        {{0x00, 0x00, 0x00, 0x00}, 0, nullptr},
        {{0x00, 0x40, 0x00, 0x01}, 0, "Kelvo frame is too large: 4194305 bytes"},
        {{0xff, 0xff, 0xff, 0xff}, 0, "Kelvo frame is too large: 4294967295 bytes"},
        {{0x00, 0x00, 0x05}, 0, "truncated Kelvo frame header"},
        {{0x00, 0x00, 0x00, 0x05, 0x00}, 0, "truncated Kelvo frame header"},
        {{}, 0, "truncated Kelvo frame header"},
    };
    for (const Case& c : cases) {
        if (c.error == nullptr) {
            EXPECT_EQ(KelvoFrameCodec::decodeLength(c.header), c.length);
        } else {
            EXPECT_STREQ(protocolErrorOf([&] { KelvoFrameCodec::decodeLength(c.header); }).what(), c.error);
        }
    }
}

TEST(FrameCodecTest, PayloadKeepsUnknownFields)
{
    // Field 99, varint 7: unknown to WireMessage, kept and written back.
    const Bytes payload{0x98, 0x06, 0x07};
    // The key is 99 * 8 + 0 = 792, whose varint is 0x98 0x06; the value 7 follows.
    v1::WireMessage message = KelvoFrameCodec::decodePayload(payload);
    Bytes frame = KelvoFrameCodec::encode(message);
    EXPECT_EQ(Bytes(frame.begin() + 4, frame.end()), payload);
}

TEST(FrameCodecTest, MalformedPayloadGivesTheRuntimeError)
{
    // 0x0a opens field 1 as length-delimited and 0x05 promises five bytes, but only one follows.
    const Bytes truncatedField{0x0a, 0x05, 0x01};
    EXPECT_THROW(KelvoFrameCodec::decodePayload(truncatedField), KelvoMessageDecodingError);
}

} // namespace
} // namespace kelvo
