/*
 * Feeds OSC commands to a terminal and checks their effect on its state, on the delegate calls and
 * on the bytes it replies with. Colours, directory and document, hyperlinks, clipboard,
 * notifications and titles are covered, each with malformed input that must be ignored or stop the
 * command. reply() empties the recorder, so each check sees only what was sent since the previous
 * one. The last two tests bound resource use: allocations for saved titles and the reuse of link
 * codes.
 */
#include "CommandsTestSupport.h"
#include "Tervex/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tervex;
using tervex::testing::CommandTerminal;

namespace {

// Ends the command with ESC \, the string terminator; a few tests use BEL instead.
std::string osc(const std::string& body) { return "\x1b]" + body + "\x1b\\"; }

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

} // namespace

TEST(OscCommands, PaletteSetQueryAndReset)
{
    CommandTerminal t;
    // This is a copy, so it still holds the starting colours after the palette changes.
    auto original = t.terminal.ansiColors();
    t.recorder.calls.clear();
    t.feed(osc("4;1;#123;2;#456"));
    EXPECT_EQ(t.recorder.calls, (std::vector<std::string>{"colorChanged:1", "colorChanged:2"}));
    EXPECT_EQ(t.terminal.ansiColors()[1], *Color::parseColor("#123"));

    t.feed("\x1b]4;1;?;2;?\x07");
    EXPECT_EQ(t.reply(), "\x1b]4;1;" + t.terminal.ansiColors()[1].formatAsXcolor() + "\x1b\\\x1b]4;2;" + t.terminal.ansiColors()[2].formatAsXcolor() + "\x1b\\");

    // Pairs are applied from left to right, so colour 1 is already set when 300 ends the command,
    // and the question about colour 2 goes unanswered.
    t.feed(osc("4;1;rgb:ff/00/00;300;?;2;?"));
    EXPECT_EQ(t.reply(), "") << "an index above 255 ends the command";
    EXPECT_EQ(t.terminal.ansiColors()[1], *Color::parseColor("rgb:ff/00/00"));
    // An index without a colour, or with an empty one, changes nothing.
    t.feed(osc("4;5") + osc("4;5;"));
    EXPECT_EQ(t.terminal.ansiColors()[5], original[5]);

    t.recorder.calls.clear();
    // The empty field is skipped: read as 0, it would put a call for colour 0 between 3 and 7. Of
    // the three commands that follow, just one resets colour 0.
    t.feed(osc("104;3;;7") + osc("104;x") + osc("104;256") + osc("104;-1"));
    EXPECT_EQ(t.recorder.calls, (std::vector<std::string>{"colorChanged:3", "colorChanged:7", "colorChanged:0"}));
    t.recorder.calls.clear();
    // Without an index the whole palette is reset and reported by a single call.
    t.feed(osc("104"));
    EXPECT_EQ(t.recorder.calls, (std::vector<std::string>{"colorChanged"}));
    EXPECT_EQ(t.terminal.ansiColors(), original);
}

TEST(OscCommands, DynamicColours)
{
    CommandTerminal t;
    Color fg = *Color::parseColor("#102030");
    Color bg = *Color::parseColor("#405060");
    t.recorder.colors = std::pair{fg, bg};
    t.feed(osc("10;?"));
    EXPECT_EQ(t.reply(), "\x1b]10;" + fg.formatAsXcolor() + "\x1b\\");
    // Each further field applies to the next code, so the second question is about 12, the cursor
    // colour. None is set yet, so the foreground is reported.
    t.feed(osc("11;?;?"));
    EXPECT_EQ(t.reply(), "\x1b]11;" + bg.formatAsXcolor() + "\x1b\\\x1b]12;" + fg.formatAsXcolor() + "\x1b\\");
    // An empty field does not move on to the next code, so the question still concerns 10.
    t.feed(osc("10;;?"));
    EXPECT_EQ(t.reply(), "\x1b]10;" + fg.formatAsXcolor() + "\x1b\\");

    t.feed(osc("10;#111;#222;#333;#444"));
    EXPECT_EQ(t.terminal.foregroundColor(), *Color::parseColor("#111"));
    EXPECT_EQ(t.terminal.backgroundColor(), *Color::parseColor("#222"));
    EXPECT_EQ(t.terminal.cursorColor(), Color::parseColor("#333"));
    // A colour that cannot be parsed leaves the current one in place.
    t.feed(osc("10;red"));
    EXPECT_EQ(t.terminal.foregroundColor(), *Color::parseColor("#111"));

    // ESC space G asks for 8-bit controls, so the reply opens with the byte 9d and closes with 9c.
    t.feed("\x1b G" + osc("12;?"));
    EXPECT_EQ(t.reply(), "\x9d"
                         "12;"
            + Color::parseColor("#333")->formatAsXcolor() + "\x9c");
}

// The 256 colours follow the default colours they are built from, however many changes come
// before they are read, and a colour set by index after the changes stays set.
TEST(OscCommands, PaletteFollowsTheDefaultColours)
{
    CommandTerminal t;
    // Builds the expected palette from scratch, using the terminal's own installed colours and
    // strategy.
    const auto palette = [&t](const char* background, const char* foreground) {
        return Color::setupDefaultAnsiColors(t.terminal.installedColors, t.terminal.options.ansi256PaletteStrategy,
            *Color::parseColor(background), *Color::parseColor(foreground));
    };
    t.feed(osc("11;#000010") + osc("10;#f0f0f0") + osc("11;#202000"));
    EXPECT_EQ(t.terminal.ansiColors(), palette("#202000", "#f0f0f0"));
    EXPECT_EQ(t.terminal.defaultAnsiColors(), palette("#202000", "#f0f0f0"));

    // Colour 200 is set between two changes of the default colours, so the second change
    // overwrites it.
    t.feed(osc("11;#300000") + osc("4;200;#123456") + osc("10;#e0e0e0"));
    auto expected = palette("#300000", "#e0e0e0");
    EXPECT_EQ(t.terminal.ansiColors(), expected) << "a change of the default colours builds the palette anew";
    t.feed(osc("11;#000030") + osc("4;200;#123456"));
    expected = palette("#000030", "#e0e0e0");
    expected[200] = *Color::parseColor("#123456");
    EXPECT_EQ(t.terminal.ansiColors(), expected);
}

TEST(OscCommands, CurrentDirectoryAndDocumentNeedTrust)
{
    CommandTerminal t;
    t.feed(osc("7;file://host/tmp/a b"));
    EXPECT_EQ(t.terminal.hostCurrentDirectory, "file://host/tmp/a b");
    EXPECT_EQ(t.recorder.directoryUpdates, 1);
    t.feed(osc("7;"));
    EXPECT_EQ(t.terminal.hostCurrentDirectory, "");
    t.feed(osc("7;\xff"));
    EXPECT_EQ(t.terminal.hostCurrentDirectory, "");
    // The empty directory and the byte ff, which is not valid UTF-8, add only one update between
    // them.
    EXPECT_EQ(t.recorder.directoryUpdates, 2);

    t.recorder.trusted = false;
    t.feed(osc("7;file:///etc") + osc("6;file:///doc"));
    EXPECT_EQ(t.terminal.hostCurrentDirectory, "");
    EXPECT_FALSE(t.terminal.hostCurrentDocument.has_value());

    t.recorder.trusted = true;
    // ESC c, the full reset, clears the directory to no value rather than an empty string, but
    // keeps the document. The literal is split so that the "c" is not taken into the hex escape.
    t.feed(osc("6;file:///doc") + "\x1b"
                                  "c");
    EXPECT_EQ(t.terminal.hostCurrentDocument, "file:///doc");
    EXPECT_FALSE(t.terminal.hostCurrentDirectory.has_value());
}

TEST(OscCommands, Hyperlinks)
{
    CommandTerminal t(20, 3);
    t.feed(osc("8;id=1;http://a") + "ab" + osc("8;;") + "c");
    EXPECT_NE(t.cell(0, 0).payload.code, 0);
    EXPECT_EQ(t.cell(0, 0).payload, t.cell(1, 0).payload);
    // The target holds the parameters and the URI, joined by the semicolon.
    EXPECT_EQ(t.cell(0, 0).payload.target(), "id=1;http://a");
    EXPECT_EQ(t.cell(2, 0).payload.code, 0);

    t.feed(osc("8;;http://a") + "d" + osc("8;;http://a") + "e" + osc(";"));
    EXPECT_NE(t.cell(3, 0).payload, t.cell(4, 0).payload) << "every printed link takes its own code";

    auto before = t.terminal.payloadCodes.size();
    // A link takes a code only once text is printed under it, so the first of these adds nothing
    // to the table.
    t.feed(osc("8;;http://unused") + osc("8;;http://used") + "f" + osc("8;;"));
    EXPECT_EQ(t.terminal.payloadCodes.size(), before + 1);
    EXPECT_EQ(t.cell(5, 0).payload.target(), ";http://used");

    // A link closes only when the parameters and the URI are both empty.
    t.feed(osc("8;x;") + "g");
    EXPECT_EQ(t.cell(6, 0).payload.target(), "x;") << "an empty URI does not close the link";
    t.feed("\x1b[!ph");
    EXPECT_EQ(t.cell(7, 0).payload.code, 0) << "the soft reset closes the link";
}

TEST(OscCommands, Clipboard)
{
    CommandTerminal t;
    t.feed(osc("52;c;?"));
    EXPECT_EQ(t.reply(), "") << "nothing to read, nothing sent";

    t.recorder.clipboard = bytes("hi");
    // With no selection named, the reply says c; a named p is echoed back.
    t.feed(osc("52;c;?") + osc("52;;?") + osc("52;p;?"));
    EXPECT_EQ(t.reply(), "\x1b]52;c;aGk=\x1b\\\x1b]52;c;aGk=\x1b\\\x1b]52;p;aGk=\x1b\\");
    // A doubled question mark, base64 containing a space and commands with missing fields are all
    // ignored.
    t.feed(osc("52;c;??") + osc("52;c;aG k=") + osc("52") + osc("52;c"));
    EXPECT_EQ(t.reply(), "");
    EXPECT_TRUE(t.recorder.copies.empty());

    // Empty data is still a copy, of zero bytes.
    t.feed(osc("52;c;aGVsbG8=") + osc("52;c;"));
    EXPECT_EQ(t.recorder.copies, (std::vector<std::vector<std::uint8_t>>{bytes("hello"), {}}));
}

TEST(OscCommands, NotificationsProgressAndInlineContent)
{
    CommandTerminal t;
    // Only the first semicolon after the title separates, so the body keeps the rest, and a title
    // without a body is dropped. Progress state 0 removes the report and discards its 50.
    t.feed(osc("777;notify;Build;done;ok") + osc("777;notify;only") + osc("9;4;1;50") + osc("9;4;0;50"));
    EXPECT_EQ(t.recorder.notifications, (std::vector<std::pair<std::string, std::string>>{{"Build", "done;ok"}}));
    EXPECT_EQ(t.recorder.progress,
        (std::vector<ProgressReport>{{ProgressReportState::set, 50}, {ProgressReportState::remove, std::nullopt}}));

    t.terminal.silentLog = false;
    ::testing::internal::CaptureStdout();
    // Plain text and a progress value that is not a number are both logged as unknown codes.
    t.feed(osc("9;hello") + osc("9;4;1;x"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Info: Tervex: Unknown OSC code: 9\nInfo: Tervex: Unknown OSC code: 9\n");

    // File= is decoded into an image, other recognised content is handed over as it stands, and
    // the last command produces neither.
    t.feed(osc("1337;File=inline=1;width=10:aGk=") + osc("1337;SetUserVar=a=Yg==") + osc("1337;nothing"));
    ASSERT_EQ(t.recorder.images.size(), 1u);
    EXPECT_EQ(t.recorder.images[0].data, bytes("hi"));
    EXPECT_EQ(t.recorder.images[0].width, ImageSizeRequest::cells(10));
    EXPECT_EQ(t.recorder.inlineContent, (std::vector<std::string>{"SetUserVar=a=Yg=="}));
}

TEST(OscCommands, Titles)
{
    CommandTerminal t;
    t.feed(osc("0;abc"));
    EXPECT_EQ(t.terminal.terminalTitle, "abc");
    EXPECT_EQ(t.terminal.iconTitle, "");
    t.feed(osc("1;icon"));
    EXPECT_EQ(t.recorder.iconTitles, (std::vector<std::string>{"icon"}));
    // Bytes that are not valid UTF-8 replace the title with an empty one.
    t.feed(osc("2;\xff\xfe"));
    EXPECT_EQ(t.terminal.terminalTitle, "");
    t.feed(osc("2;kept") + "\x1b"
                           "c");
    EXPECT_EQ(t.terminal.terminalTitle, "kept");
}

std::size_t scalarCount(const std::string& text)
{
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two bytes c3 a9
    // count as one scalar.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char byte) { return (byte & 0xC0) != 0x80; }));
}

// A title is kept to its first titleScalarLimit scalars, cut between two of them.
TEST(OscCommands, LongTitlesAreCutToTheirFirstScalars)
{
    struct Case {
        const char* name;
        std::string scalar;
    };
    for (const Case& c : {Case{"ascii", "t"}, Case{"two bytes", "\xc3\xa9"}, Case{"four bytes", "\xf0\x9f\x98\x80"}}) {
        CommandTerminal t;
        std::string title;
        for (std::size_t i = 0; i < 3 * Terminal::titleScalarLimit; ++i)
            title += c.scalar;
        t.feed(osc("2;" + title) + osc("1;" + title));
        for (const std::string* kept : {&t.terminal.terminalTitle, &t.terminal.iconTitle}) {
            EXPECT_EQ(scalarCount(*kept), Terminal::titleScalarLimit) << c.name;
            EXPECT_EQ(*kept, title.substr(0, kept->size())) << c.name;
            // Every scalar in the title has the same length, so a remainder would mean that one
            // was cut in half.
            EXPECT_EQ(kept->size() % c.scalar.size(), 0u) << c.name;
        }
        // The icon title came later but is kept in iconTitles, so the last entry in calls is still
        // the title.
        EXPECT_EQ(t.recorder.calls.back(), "title:" + t.terminal.terminalTitle) << c.name;
    }
}

// Saving the same title again and again shares one copy of it.
TEST(OscCommands, TitlePushesShareTheSavedTitle)
{
    CommandTerminal t;
    t.feed(osc("2;" + std::string(1u << 20, 't')));
    // The first push is made before counting starts, so its cost is left out.
    t.feed("\x1b[22;0t");
    const std::size_t before = tervex::testing::allocationCount();
    for (int i = 0; i < 1000; ++i)
        t.feed("\x1b[22;0t");
    // Fewer than 100 allocations for 1000 pushes rules out a new copy for each push.
    EXPECT_LT(tervex::testing::allocationCount() - before, 100u);
    t.feed("\x1b[23;0t");
    EXPECT_EQ(t.terminal.terminalTitle, std::string(Terminal::titleScalarLimit, 't'));
}

// A long-running program prints far more links than there are codes; codes no cell uses any
// more come back. In a child of its own, since the code table is shared by the process.
TEST(OscCommandsDeathTest, LinksScrolledAwayGiveTheirCodesBack)
{
    // With three rows and ten lines of scrollback, only a few links are on the page at once. The
    // child exits with 0 only if the last link, printed after 70000 others, still resolves to its
    // own target.
    EXPECT_EXIT(
        {
            CommandTerminal t(20, 3, 10);
            for (int i = 0; i < 70000; ++i)
                t.feed(osc("8;;https://kelvo.example/" + std::to_string(i)) + "x" + osc("8;;") + "\r\n");
            t.feed(osc("8;;https://kelvo.example/last") + "y" + osc("8;;"));
            std::exit(t.cell(0, 2).payload.target() == ";https://kelvo.example/last" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
