/*
 * Tests how whole messages are cut out of, and written to, a QUIC stream whose chunks ignore frame
 * borders. Each test scripts a FakeQUICStream, runs receive() or send() to completion with
 * runSync, then inspects the message or error and the reads the fake recorded. Bytes read beyond
 * one frame, and the fact that the stream has ended, carry over from one receive() to the next, so
 * the order of calls within a test matters. The last tests cover cancellation, release and the
 * trace output.
 */
#include "FakeQUICStream.h"
#include "peers/TestAsync.h"

#include <KelvoCore/Transport/KelvoFrameCodec.h>
#include <KelvoCore/Transport/KelvoFramedQUICStream.h>
#include <KelvoCore/Transport/KelvoTransportError.h>
#include <KelvoProtocol/KelvoProtocolError.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kelvo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::FakeQUICStream;
using test::runSync;

v1::WireMessage inputMessage(const std::string& input)
{
    v1::WireMessage message;
    message.mutable_terminal_command()->set_input(input);
    return message;
}

Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class FramedStreamTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeQUICStream> fake = std::make_shared<FakeQUICStream>();
    // Must be declared after `fake`, which it is initialised from. Both share the same object, so
    // tests can script and inspect it while the stream uses it.
    KelvoFramedQUICStream stream{fake};

    v1::WireMessage receive() { return runSync(stream.receive()); }

    // Runs one more receive() that has to end in a transport error, and returns that error for its
    // numbers to be checked. Without one the test is marked failed and the returned value is only
    // a filler; errors of other types pass through.
    KelvoTransportError truncation()
    {
        try {
            receive();
        } catch (const KelvoTransportError& error) {
            return error;
        }
        ADD_FAILURE() << "no KelvoTransportError";
        return KelvoTransportError::cancelled();
    }
};

TEST_F(FramedStreamTest, FramesSplitAtEveryByteBoundaryAreReassembled)
{
    const Bytes wire = concat(KelvoFrameCodec::encode(inputMessage("first frame")),
        KelvoFrameCodec::encode(inputMessage("second")));
    // Both ends are included on purpose. At cut 0 the first chunk is empty but not final, and must
    // not be taken for the end; at the last cut the end flag arrives on an empty chunk. The cuts
    // between them fall inside headers, inside payloads and between the two frames.
    for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
        auto split = std::make_shared<FakeQUICStream>();
        split->deliver({wire.begin(), wire.begin() + cut});
        split->deliver({wire.begin() + cut, wire.end()}, true);
        KelvoFramedQUICStream framed(split);
        EXPECT_EQ(runSync(framed.receive()).terminal_command().input(), "first frame") << "cut " << cut;
        EXPECT_EQ(runSync(framed.receive()).terminal_command().input(), "second") << "cut " << cut;
    }
}

TEST_F(FramedStreamTest, OneBytePerChunkAsksForAtLeastSixteenKiB)
{
    for (std::uint8_t byte : KelvoFrameCodec::encode(inputMessage("abc"))) {
        fake->deliver({byte});
    }
    EXPECT_EQ(receive().terminal_command().input(), "abc");
    ASSERT_FALSE(fake->requestedMaximums.empty());
    // The header needs only four bytes, yet the first read asks for 16 KiB, so small frames can
    // arrive whole in one read.
    EXPECT_EQ(fake->requestedMaximums.front(), 16'384u);
}

TEST_F(FramedStreamTest, TwoFramesInOneReadNeedOnePlatformRead)
{
    fake->deliver(concat(KelvoFrameCodec::encode(inputMessage("a")), KelvoFrameCodec::encode(inputMessage("b"))));
    EXPECT_EQ(receive().terminal_command().input(), "a");
    EXPECT_EQ(receive().terminal_command().input(), "b");
    // The second frame came from bytes left over by the first receive().
    EXPECT_EQ(fake->requestedMaximums.size(), 1u);
}

TEST_F(FramedStreamTest, EmptyPayloadNeedsNoFurtherBytes)
{
    fake->deliver({0, 0, 0, 0});
    EXPECT_EQ(receive().body_case(), v1::WireMessage::BODY_NOT_SET);
    // A length of zero completes the frame with the header alone. Another read would throw, as the
    // script is empty by then.
    EXPECT_EQ(fake->requestedMaximums.size(), 1u);
}

TEST_F(FramedStreamTest, LargePayloadAsksForTheRestOfTheFrame)
{
    Bytes frame{0x00, 0x0f, 0x42, 0x40}; // 1,000,000
    // Ten payload bytes arrive along with the header, so 1,000,000 - 10 = 999,990 are still
    // missing. That is above the 16 KiB minimum, so the second read asks for exactly that many.
    frame.resize(4 + 10);
    fake->deliver(frame);
    fake->deliver(Bytes(999'990, 0), true);
    EXPECT_THROW(receive(), std::exception); // zero bytes are no valid message; the read sizes matter
    ASSERT_EQ(fake->requestedMaximums.size(), 2u);
    EXPECT_EQ(fake->requestedMaximums[1], 999'990u);
}

TEST_F(FramedStreamTest, EndInsideHeader)
{
    fake->deliver({0, 0}, true);
    KelvoTransportError error = truncation();
    EXPECT_EQ(error.errorCase(), KelvoTransportError::Case::truncatedStream);
    // While the header is incomplete, the numbers refer to its four bytes.
    EXPECT_EQ(error.expected(), 4u);
    EXPECT_EQ(error.available(), 2u);
    EXPECT_STREQ(error.what(), "QUIC stream ended with 2 bytes available; expected 4");
}

TEST_F(FramedStreamTest, EndInsidePayload)
{
    Bytes partial{0, 0, 0, 100};
    partial.resize(4 + 60, 0x01);
    fake->deliver(partial, true);
    KelvoTransportError error = truncation();
    // Once the length is known, the numbers count the payload only: 60 of 100 bytes, without the
    // header's four.
    EXPECT_EQ(error.expected(), 100u);
    EXPECT_EQ(error.available(), 60u);
}

TEST_F(FramedStreamTest, AfterTheEndNothingIsAskedOfThePlatform)
{
    fake->deliver(KelvoFrameCodec::encode(inputMessage("last")), true);
    EXPECT_EQ(receive().terminal_command().input(), "last");
    // An end right on a frame border is reported as truncation as well, recognisable by zero bytes
    // available.
    KelvoTransportError error = truncation();
    EXPECT_EQ(error.expected(), 4u);
    EXPECT_EQ(error.available(), 0u);
    EXPECT_EQ(fake->requestedMaximums.size(), 1u);
    // The end is remembered: asking again gives the same kind of error without touching the QUIC
    // stream.
    truncation();
    EXPECT_EQ(fake->requestedMaximums.size(), 1u);
}

TEST_F(FramedStreamTest, HeaderAboveTheLimitFailsBeforeReadingThePayload)
{
    for (Bytes header : {Bytes{0x00, 0x40, 0x00, 0x01}, Bytes{0xff, 0xff, 0xff, 0xff}}) {
        auto oversized = std::make_shared<FakeQUICStream>();
        oversized->deliver(header);
        KelvoFramedQUICStream framed(oversized);
        EXPECT_THROW(runSync(framed.receive()), KelvoProtocolError);
        // Exactly one read took place, so the length was refused before any payload was asked for.
        EXPECT_EQ(oversized->requestedMaximums, std::vector<std::size_t>{16'384});
    }
}

TEST_F(FramedStreamTest, FrameOfExactlyTheLimitIsReceived)
{
    v1::WireMessage message;
    // The 10 bytes are the overhead of two nested fields, each with one tag byte and a four-byte
    // length. The ASSERT below guards this sum.
    std::string input(KelvoFrameCodec::maximumFrameSize - 10, 'z');
    message.mutable_terminal_command()->set_input(input);
    ASSERT_EQ(message.ByteSizeLong(), KelvoFrameCodec::maximumFrameSize);
    // The single chunk is larger than the first read asks for, so the fake cuts it, and the end
    // flag arrives only with the last piece.
    fake->deliver(KelvoFrameCodec::encode(message), true);
    EXPECT_EQ(receive().terminal_command().input().size(), input.size());
}

TEST_F(FramedStreamTest, SendWritesOneFrameWithTheEndFlag)
{
    runSync(stream.send(inputMessage("x")));
    runSync(stream.send(inputMessage("y"), true));
    ASSERT_EQ(fake->sent.size(), 2u);
    EXPECT_EQ(fake->sent[0].bytes, KelvoFrameCodec::encode(inputMessage("x")));
    EXPECT_FALSE(fake->sent[0].isComplete);
    EXPECT_TRUE(fake->sent[1].isComplete);
}

TEST_F(FramedStreamTest, OversizedSendWritesNothingAndStreamStaysUsable)
{
    // The input alone fills the limit, so its field overhead takes the message over it.
    EXPECT_THROW(runSync(stream.send(inputMessage(std::string(KelvoFrameCodec::maximumFrameSize, 'q')))),
        KelvoProtocolError);
    EXPECT_TRUE(fake->sent.empty());
    runSync(stream.send(inputMessage("ok")));
    EXPECT_EQ(fake->sent.size(), 1u);
}

TEST_F(FramedStreamTest, PlatformErrorsPassThrough)
{
    fake->sendError = std::make_exception_ptr(std::runtime_error("stream reset"));
    EXPECT_THROW(runSync(stream.send(inputMessage("x"))), std::runtime_error);
    // The fake throws before recording, and the framed stream passes the error on to the caller.
    EXPECT_TRUE(fake->sent.empty());
}

TEST(FramedStreamLifetimeTest, CancelAndReleaseCancelTheQUICStream)
{
    auto fake = std::make_shared<FakeQUICStream>();
    {
        // Held through the base type, so leaving the block also checks that destruction through
        // KelvoFramedStream reaches the derived clean-up. `fake` lives outside the block so its
        // count can be read afterwards.
        std::shared_ptr<KelvoFramedStream> framed = std::make_shared<KelvoFramedQUICStream>(fake);
        framed->cancel();
        EXPECT_EQ(fake->cancelCount, 1);
    }
    // Release cancels again even after an explicit cancel(), hence two calls in total.
    EXPECT_EQ(fake->cancelCount, 2);
}

TEST(FramedStreamTraceTest, TracesOnlyWhenTheVariableIsExactlyOne)
{
    v1::WireMessage message;
    message.mutable_terminal_command()->set_terminal_id("abcd");
    // The id takes 1 + 1 + 4 bytes and the command around it adds 2, making 8. With the frame
    // header that gives the 12 bytes expected in the trace line.
    ASSERT_EQ(message.ByteSizeLong(), 8u);
    for (const char* value : {"true", "01", "1 ", ""}) {
        // Set before the stream is created, and a new stream is made for each value, so no stream
        // lives through a change of the variable.
        setenv("KELVO_TRACE", value, 1);
        auto fake = std::make_shared<FakeQUICStream>();
        KelvoFramedQUICStream framed(fake);
        ::testing::internal::CaptureStderr();
        runSync(framed.send(message));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "KELVO_TRACE=" << value;
    }
    setenv("KELVO_TRACE", "1", 1);
    auto fake = std::make_shared<FakeQUICStream>();
    KelvoFramedQUICStream framed(fake);
    ::testing::internal::CaptureStderr();
    runSync(framed.send(message));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[KelvoCore] sending Kelvo frame: 12 bytes, fin=false\n");
    // The environment belongs to the whole process, so tests that run later would otherwise trace
    // too.
    unsetenv("KELVO_TRACE");
}

} // namespace
} // namespace kelvo
