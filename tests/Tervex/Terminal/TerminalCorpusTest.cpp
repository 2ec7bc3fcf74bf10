/*
 * Feeds byte streams to a terminal in pieces of different sizes and checks that it copes with any
 * cut. The first test replays short built-in streams whole, cut once at each inner position and
 * byte by byte, and compares the screen and the replies. The second replays the files of a corpus
 * folder in three chunk sizes and checks limits that must hold whatever the input was. Each replay
 * gets its own terminal and delegate, so no parser state carries over.
 */
#include "TerminalTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tervex {
namespace {

using testing::RecordingDelegate;
using testing::screenDump;
using testing::sized;

struct Outcome {
    std::string screen;
    std::string replies;
};

// The cuts are offsets into the stream and must ascend without passing its end, as each piece runs
// from the last cut to the next. "hello" with the cut 2 is fed as "he" and "llo"; with no cuts it
// goes in whole.
Outcome feedInPieces(std::string_view stream, const std::vector<std::size_t>& cuts)
{
    // Declared before the terminal that points to it, so it is destroyed after it.
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(12, 4, 20));
    terminal.silentLog = true;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        terminal.feed(stream.substr(at, cut - at));
        at = cut;
    }
    terminal.feed(stream.substr(at));
    return {screenDump(terminal), delegate.sent};
}

const std::vector<std::string>& streams()
{
    // Some literals are broken right before a character such as D, 6 or e, because a hex escape
    // would otherwise take that digit in as its own.
    static const std::vector<std::string> all{
        "hello\x1b[31mred\x1b[0m\r\n",
        "\x1b]0;\xe6\x96\x87\xe4\xbb\xb6\xe5\xa4\xb9\x07\xe4\xb8\xad\xe6\x96\x87 text that wraps around\r\n",
        "e\xcc\x81 \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd \xe2\x9d\xa4\xef\xb8\x8f \xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xa9\r\n",
        // A run of clusters with accented letters that wraps: a joiner sequence and a widened
        // heart at the right edge, a flag pair and the marks cut by every split.
        "\xf0\x9f\x98\x80" "e\xcc\x81" "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7"
        "a\xcc\x88\xcc\xa3" "\xe2\x9d\xa4\xef\xb8\x8f" "\xf0\x9f\x8f\xb3\xef\xb8\x8f\xe2\x80\x8d\xf0\x9f\x8c\x88" "e\xcc\x81"
        "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd" "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa" "\xe2\x9d\xa4\xef\xb8\x8f" "e\xcc\x81"
        "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7" "\xe2\x9d\xa4\xef\xb8\x8f" "\r\n",
        "\x1bP$qm\x1b\\\x1bP$qr\x9c\x1b[?u\x1b[>3u\x1b[?u",
        "ab\x1b(0lqqk\x1b(B\x0e\x1b)0q\x0fq\tx\x08y\x0b\x0cz",
        "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n\x1b"
        "D\x1b"
        "6\x1b"
        "9",
        "\x1b]2;\xe4\xb8\xad"
        "\x1b\\\x1b_Gx\xe2\x9c\x93\x1b\\\xc3\xa9\x7f\xc3",
        "\xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95\xed\x95\x9c\xea\xb8\x80\xe4\xb8\xad\xe6\x96\x87x\xe6\xb5\x8b"
        "\x1b]8;;http://a\x07\xe8\xaf\x95\xe4\xb8\xad\x1b]8;;\x07\x1b[?69h\x1b[3;8s\x1b[2;3H\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95"
        "\xe4\xb8\xad\x1b[?7l\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95\x1b[?7h\x1b[4h\x1b[3;4H\xe4\xb8\xad\xe6\x96\x87\xe2\x80\x8d\xe4\xb8\xad",
    };
    return all;
}

TEST(TerminalSplitFeeds, EverySplitPointGivesTheSameScreenAndReplies)
{
    for (const auto& stream : streams()) {
        auto whole = feedInPieces(stream, {});
        // Cuts at 0 or at the end would only add an empty piece. A stream of n bytes is replayed n
        // - 1 times here, so long streams make the test slow.
        for (std::size_t cut = 1; cut < stream.size(); ++cut) {
            auto split = feedInPieces(stream, {cut});
            EXPECT_EQ(split.screen, whole.screen) << "cut " << cut << " in " << stream;
            EXPECT_EQ(split.replies, whole.replies) << "cut " << cut << " in " << stream;
        }
        std::vector<std::size_t> bytewise;
        for (std::size_t cut = 1; cut < stream.size(); ++cut)
            bytewise.push_back(cut);
        EXPECT_EQ(feedInPieces(stream, bytewise).screen, whole.screen) << stream;
    }
}

std::filesystem::path corpusFolder()
{
    // Without the variable the path starts at the working directory. If the folder is not there,
    // the directory iterator throws and the test fails.
    const char* source = std::getenv("KELVO_SOURCE_DIR");
    return std::filesystem::path(source ? source : ".") / "tests" / "Tervex" / "corpus";
}

// The seed corpus of the feed fuzzer, replayed in the normal build.
TEST(TerminalCorpus, ReplaysWithoutFaults)
{
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpusFolder())) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, data.size() + 1}) {
            RecordingDelegate delegate;
            Terminal terminal(&delegate, sized(20, 6, 50));
            terminal.silentLog = true;
            for (std::size_t at = 0; at < data.size(); at += chunk)
                terminal.feed(std::string_view(data).substr(at, chunk));
            Buffer& b = *terminal.buffer;
            // The cursor may stand at cols, one past the last cell, but its row must be a real
            // one.
            EXPECT_LE(b.x(), terminal.cols) << entry.path();
            EXPECT_LT(b.y(), terminal.rows) << entry.path();
            EXPECT_LE(terminal.parser.oscCollected().size(), EscapeSequenceParser::maximumStringLength);
        }
        ++files;
    }
    // Keeps an empty or nearly empty folder from passing as a successful replay.
    EXPECT_GE(files, 5u);
}

} // namespace
} // namespace tervex
