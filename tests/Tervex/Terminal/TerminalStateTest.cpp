/*
 * Exercises state that a terminal keeps between sequences: colours and palette, the normal and
 * alternate screens, margins, and hyperlink payloads. Tests mix fed sequences with direct calls
 * and buffer setters, then read back rows, cursor and payload codes, while a recording delegate
 * notes which notifications arrived and in what order. Both screens belong to one terminal, so a
 * switch can keep or clear the one it leaves.
 */
#include "TerminalTestSupport.h"

#include <gtest/gtest.h>

namespace tervex {
namespace {

using testing::cellAt;
using testing::RecordingDelegate;
using testing::rowText;
using testing::sized;
using Calls = std::vector<std::string>;

// Stores a colour from inside the notification of another one.
class ReenteringDelegate : public RecordingDelegate {
public:
    void setForegroundColor(Terminal& source, const Color& color) override
    {
        calls.push_back("foreground");
        // The nested store must take effect without calling this method again, or the two would
        // recurse without end.
        source.setForegroundColor(Color::fromRgb8(1, 2, 3));
        (void)color;
    }
};

TEST(TerminalState, ColourObserversGuardReentry)
{
    ReenteringDelegate delegate;
    Terminal terminal(&delegate, sized(10, 3));
    // Drops what construction reported, so the lists below hold only the colour calls.
    delegate.calls.clear();
    terminal.setForegroundColor(Color::fromRgb8(200, 0, 0));
    EXPECT_EQ(terminal.foregroundColor(), Color::fromRgb8(1, 2, 3));
    EXPECT_EQ(delegate.calls, (Calls{"foreground", "colorChanged"}));

    delegate.calls.clear();
    // This strategy is already the default, so setting it again reports nothing; the change to
    // xterm below reports once.
    terminal.setAnsi256PaletteStrategy(Ansi256PaletteStrategy::base16Lab);
    EXPECT_TRUE(delegate.calls.empty());
    terminal.setAnsi256PaletteStrategy(Ansi256PaletteStrategy::xterm);
    EXPECT_EQ(delegate.calls, (Calls{"colorChanged"}));
    auto before = terminal.ansiColors();
    // Writes straight into the terminal's palette. Under the xterm strategy a new background must
    // not rebuild the palette over this entry.
    terminal.ansiColors()[3] = Color::fromRgb8(9, 9, 9);
    terminal.setBackgroundColor(Color::fromRgb8(0, 0, 1));
    EXPECT_EQ(terminal.ansiColors()[3], Color::fromRgb8(9, 9, 9));

    delegate.calls.clear();
    // Palettes of 15 and 17 colours are ignored as a whole; only exactly 16 are installed, and
    // that without a notification.
    terminal.installPalette(std::vector<Color>(15));
    terminal.installPalette(std::vector<Color>(17));
    EXPECT_EQ(terminal.ansiColors()[3], Color::fromRgb8(9, 9, 9));
    terminal.installPalette(std::vector<Color>(16, Color::fromRgb8(5, 5, 5)));
    EXPECT_EQ(terminal.ansiColors()[3], Color::fromRgb8(5, 5, 5));
    EXPECT_TRUE(delegate.calls.empty());
}

TEST(TerminalState, ScreensSwitchAndReset)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(10, 4));
    terminal.feed("ab");
    terminal.activateAltBuffer(std::nullopt);
    EXPECT_TRUE(terminal.isDisplayBufferAlternate());
    // The cursor travels with the switch: after "ab" it stands in column 2 on the alternate screen
    // too.
    EXPECT_EQ(terminal.altBuffer->x(), 2);
    EXPECT_EQ(terminal.altBuffer->lines().count(), 4);
    terminal.feed("\r\nxyz");
    // False keeps the alternate rows, so "xyz" is there on the next visit; true, further down,
    // empties them to a count of 0.
    terminal.activateNormalBuffer(false);
    EXPECT_EQ(terminal.getCursorLocation(), (std::pair<std::int64_t, std::int64_t>{3, 1}));
    terminal.activateAltBuffer(std::nullopt);
    EXPECT_EQ(rowText(terminal, 1), "xyz");
    terminal.activateNormalBuffer(true);
    EXPECT_EQ(terminal.altBuffer->lines().count(), 0);

    // The literal is split because "\x1bc" would be read as one hex escape, c being a hex digit.
    terminal.feed("\x1b"
                  "c");
    EXPECT_FALSE(terminal.isCurrentBufferAlternate());
    EXPECT_EQ(terminal.normalBuffer->lines().count(), 4);
    EXPECT_EQ(rowText(terminal, 0), "");
}

TEST(TerminalState, IndexAndColumnIndexWithMargins)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(10, 3));
    terminal.feed("0123456789\r\nabcdefghij\r\nABCDEFGHIJ");
    terminal.setMarginMode(true);
    terminal.buffer->setMarginLeft(2);
    terminal.buffer->setMarginRight(5);
    terminal.buffer->setX(0);
    // An index on the bottom row scrolls only when the cursor is within the side margins; column 0
    // is left of them.
    terminal.feed("\x1b"
                  "D");
    EXPECT_EQ(rowText(terminal, 0), "0123456789");

    terminal.buffer->setX(3);
    terminal.feed("\x1b"
                  "D");
    // Only columns 2 to 5 moved up: "cdef" comes from the row below, and the bottom row is blank
    // there.
    EXPECT_EQ(rowText(terminal, 0), "01cdef6789");
    EXPECT_EQ(rowText(terminal, 2), "AB    GHIJ");

    terminal.buffer->setY(0);
    terminal.buffer->setX(2);
    // A back index at the left margin shifts the columns between the margins right: a blank enters
    // at column 2 and "f" falls off at column 5. The forward index below undoes the shift but
    // can't bring "f" back.
    terminal.feed("\x1b"
                  "6");
    EXPECT_EQ(rowText(terminal, 0), "01 cde6789");
    terminal.buffer->setX(5);
    terminal.feed("\x1b"
                  "9");
    EXPECT_EQ(rowText(terminal, 0), "01cde 6789");
}

TEST(TerminalState, PayloadCollectionKeepsLinksStillShown)
{
    RecordingDelegate delegate;
    Terminal terminal(&delegate, sized(10, 3, 0));
    auto print = [&](const std::string& link, const std::string& text) {
        // A pending link gets its payload code when text is printed or when it is resolved by
        // hand, as done for "active" below.
        terminal.activeHyperlink = Terminal::ActiveHyperlink{Terminal::ActiveHyperlink::Kind::pending, link, {}};
        terminal.feed(text);
        terminal.activeHyperlink.reset();
    };
    terminal.garbageCollectPayload();
    print("gone", "a\r\n");
    auto gone = cellAt(terminal, 0, 0).payload;
    print("kept", "b\r\n");
    terminal.activateAltBuffer(std::nullopt);
    print("alternate", "c");
    terminal.activateNormalBuffer(false);
    terminal.activeHyperlink = Terminal::ActiveHyperlink{Terminal::ActiveHyperlink::Kind::pending, "active", {}};
    ASSERT_TRUE(terminal.resolveActiveHyperlink());
    terminal.feed("\r\n"); // the row of "gone" scrolls out of a ring without history
    EXPECT_EQ(terminal.payloadCodes.size(), 4u);
    terminal.garbageCollectPayload();
    // "kept" is on the normal screen, "alternate" on the hidden one, and "active" is held by the
    // terminal though no cell shows it. Only "gone" loses its code, and the copied payload no
    // longer finds a target.
    EXPECT_EQ(terminal.payloadCodes.size(), 3u);
    EXPECT_FALSE(gone.target());
}

} // namespace
} // namespace tervex
