/*
 * Feeds byte strings to a RecordingParser and compares the log of events it leaves with an
 * expected list of lines. Most inputs go through run(), which gives each one a new parser, so no
 * state carries over between cases. Tests that need state to last from feed to feed, for an abort,
 * a reset or a string cut in pieces, hold a parser of their own. The last test takes the log of
 * one whole feed as the reference for the same stream fed in parts.
 */
#include "RecordingParser.h"

#include <gtest/gtest.h>

#include <random>

namespace tervex {
namespace {

using testing::RecordingParser;
using Events = std::vector<std::string>;

Events run(std::string_view input)
{
    RecordingParser parser;
    parser.feed(input);
    return parser.events;
}

// Numbers joined by semicolons, counted from 1: params(3) gives "1;2;3".
std::string params(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? ";" : "") + std::to_string(i + 1);
    return text;
}

TEST(Parser, SequenceEdgeCases)
{
    struct Case {
        std::string input;
        Events expected;
    };
    // The first two cases mark the parameter limit: 24 are dispatched, while with 25 the sequence
    // leaves no event and the J after it is read as usual. A value too large is held at the
    // maximum, so 99999 and 65535 both come out as 65535. Separators are logged after the two
    // lists, which is how "38:2:1;4" ends in "::;".
    const Case cases[] = {
        {"\x1b[" + params(24) + "m", {"csi:m[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24][];;;;;;;;;;;;;;;;;;;;;;;"}},
        {"\x1b[" + params(25) + "m\x1b[2J", {"csi:J[2][]"}},
        {"\x1b[99999A\x1b[65535A", {"csi:A[65535][]", "csi:A[65535][]"}},
        {"\x1b[38:2:1;4m", {"csi:m[38,2,1,4][]::;"}},
        {"\x1b[?25h", {"csi:h[25][63]"}},
        {"\x1b[:5m", {"print:5m"}},
        {"\x1b]0;title\x07", {"osc:0:title"}},
        {"\x1b]0\x07", {"osc:0:"}},
        {"\x1b];title\x07\x1b]x;title\x07\x1b]2;title\x18", {}},
        {"\x1b]2;a\x1b\\", {"osc:2:a", "esc:\\[]"}},
        {"\x1b]2;a\x01\x1a"
         "b\x9c"
         "c\x07",
            {"osc:2:ab\x9c"
             "c"}},
        {"\x1b_Ga=q\x1b\\", {"apc:G:a=q", "esc:\\[]"}},
        {"\x1b_\x1b\\", {"esc:\\[]"}},
        {"\x1bP+qabc\x1b\\", {"esc:\\[]"}},
        {"\x1bP1;2$qxy\x1b\\", {"hook:q[1,2][36]", "put:xy", "unhook", "esc:\\[]"}},
        {"a\x9b\x9d\xff"
         "b",
            {"print:a\x9b\x9d\xff"
             "b"}},
        {"\x1b#8\x1b(0\x1b c", {"esc:8[35]", "esc:0[40]", "esc:c[32]"}},
        {"x\ny\x05", {"print:x", "exec:10", "print:y", "exec:5"}},
        {"\x1b[1\x18"
         "2",
            {"exec:24", "print:2"}},
        {"\x1b[\x08"
         "5C",
            {"exec:8", "csi:C[5][]"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.input), c.expected) << c.input;
}

TEST(Parser, BoundedCollectorsDropTheirSequence)
{
    std::string many(100, '!');
    // The hundred '!' bytes are more than the parser collects, so neither the q nor the A is
    // dispatched. The sequence and the letter after them show that the parser is back to normal
    // reading.
    EXPECT_EQ(run("\x1b[" + many + "q\x1b[1m"), (Events{"csi:m[1][]"}));
    EXPECT_EQ(run("\x1b" + many + "A" + "z"), (Events{"print:z"}));

    RecordingParser parser;
    parser.feed("\x1b]0;");
    std::string chunk(1 << 20, 'x');
    // The string is never ended in this loop. The last chunk goes in while fed is still at or
    // below the limit, so the total sent is certain to pass it.
    for (std::size_t fed = 0; fed <= EscapeSequenceParser::maximumStringLength; fed += chunk.size())
        parser.feed(chunk);
    EXPECT_LE(parser.oscCollected().size(), EscapeSequenceParser::maximumStringLength);
    // The BEL ends the overlong string, which must leave no event, and the short title after it
    // must come through whole.
    parser.feed("\x07\x1b]0;ok\x07");
    EXPECT_EQ(parser.events, (Events{"osc:0:ok"}));
}

TEST(Parser, DcsAcrossFeeds)
{
    for (std::string terminator : {"\x1b\\", "\x9c"}) {
        RecordingParser parser;
        parser.feed("\x1bP$qab");
        parser.feed("cd");
        parser.feed("ef");
        parser.feed(terminator);
        EXPECT_EQ(parser.events.front(), "hook:q[0][36]");
        // Three feeds make one line here because the recorder joins neighbouring puts.
        EXPECT_EQ(parser.events[1], "put:abcdef");
        EXPECT_EQ(parser.events[2], "unhook");
    }
}

TEST(Parser, DeclinedDcsEndsAHandlerLeftByACancelledString)
{
    // CAN ends the first string without an unhook; the second string's payload must not reach
    // the first string's handler.
    EXPECT_EQ(run("\x1bP$qab\x18\x1bP+qcd\x1b\\"), (Events{"hook:q[0][36]", "exec:24", "esc:\\[]"}));
}

TEST(Parser, AbortLeavesStateAsBefore)
{
    RecordingParser parser;
    parser.feed("\x1b[12;3");
    parser.errorHandler = [](ParsingState state) {
        state.abort = true;
        return state;
    };
    // The 4 would turn the 3 into 34, and the ESC would leave the sequence for a string. The error
    // comes only at the colon right after "[", and the abort must then undo the whole feed: the
    // state, the parameters and the collected string are again those left by "12;3".
    parser.feed("4\x1b]zz\x1b[:m");
    EXPECT_EQ(parser.currentState, ParserState::csiParam);
    EXPECT_EQ(testing::list(parser.parameters()), "[12,3]");
    EXPECT_TRUE(parser.oscCollected().empty());
    // Handing the state back unchanged asks for no abort, so the m completes the sequence begun in
    // the first feed.
    parser.errorHandler = [](ParsingState state) { return state; };
    parser.feed("m");
    EXPECT_EQ(parser.events, (Events{"csi:m[12,3][];"}));
}

TEST(Parser, ResetDropsDcsHandlerWithoutUnhook)
{
    RecordingParser parser;
    parser.feed("\x1bPqabc");
    parser.reset();
    parser.feed("\x1b\\");
    EXPECT_EQ(parser.events, (Events{"hook:q[0][]", "put:abc", "esc:\\[]"}));
}

TEST(Parser, ParseDecimal)
{
    auto parse = [](std::string_view text) {
        return EscapeSequenceParser::parseDecimal({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    };
    EXPECT_EQ(parse("007"), 7);
    // The largest 64-bit value is still read, and one more gives no value instead of wrapping
    // round. Leading zeros are accepted, a sign or an empty text is not.
    EXPECT_EQ(parse("9223372036854775807"), INT64_MAX);
    EXPECT_FALSE(parse("9223372036854775808"));
    EXPECT_FALSE(parse(""));
    EXPECT_FALSE(parse("-1"));
}

// Streams whose events must not depend on where the feeds are cut.
const std::vector<std::string>& corpus()
{
    // Some literals are split in two because a hex escape takes in each hex digit that follows it:
    // "\x18b" would be one escape, not CAN and a b.
    static const std::vector<std::string> streams{
        "hello\x1b[31mred\x1b[0m\r\n",
        "\x1b]0;\xe6\x96\x87\xe4\xbb\xb6\xe5\xa4\xb9 title\x07text",
        "\x1b]2;\xe4\xb8\xad\xe6\x96\x87\x1b\\after",
        "\x1b_Gf=100,a=T;\xe2\x9c\x93\x9c\x1b\\",
        "\x1bP$qm\x1b\\\x1bP1;2|ab\xc3\xa9\x9c",
        "\x1b[38;5;196;48:2::10:20:30mX\x1b[?1049h\x1b[>4;1m",
        "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd e\xcc\x81 \xe4\xb8\xad\x1b(0lqqk\x1b(B",
        "a\x1b[5\x18"
        "b\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\",
        "\x90q#0;2;0;0;0\x9c\x9d"
        "1;icon\x07\x9b"
        "2J",
    };
    return streams;
}

TEST(Parser, SplitFeedsGiveTheSameEvents)
{
    // The fixed seed gives the same pieces on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const auto& stream : corpus()) {
        auto whole = run(stream);
        // Cuts run from 1 to size - 1, so both parts hold at least one byte, and some cuts fall
        // inside a UTF-8 character or between ESC and the byte after it.
        for (std::size_t cut = 1; cut < stream.size(); ++cut) {
            RecordingParser parser;
            parser.feed(std::string_view(stream).substr(0, cut));
            parser.feed(std::string_view(stream).substr(cut));
            EXPECT_EQ(parser.events, whole) << "cut at " << cut << " of " << stream;
        }
        for (int round = 0; round < 20; ++round) {
            RecordingParser parser;
            std::size_t at = 0;
            while (at < stream.size()) {
                // Pieces are 1 to 7 bytes long. substr shortens the last one at the end of the
                // stream, and at may then pass the size, which ends the loop.
                std::size_t piece = 1 + random() % 7;
                parser.feed(std::string_view(stream).substr(at, piece));
                at += piece;
            }
            EXPECT_EQ(parser.events, whole) << stream;
        }
    }
}

} // namespace
} // namespace tervex
