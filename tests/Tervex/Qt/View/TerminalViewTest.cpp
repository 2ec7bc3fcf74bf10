/*
 * Tests for a terminal widget that translate between two sides: pixels, fonts and colours held by
 * the view, and the grid, palette and buffer held by the terminal inside it. A typical test builds
 * a view, changes one side through a setter, a resize or fed escape sequences, and then reads the
 * other side back. Where a report to the owner matters, a recording delegate is attached first,
 * and its lists keep growing until a test clears them, so exact counts depend on when that
 * happens. Grid checks derive their sizes from the measured cell and scroller width, because both
 * depend on the font and style in use.
 */
#include "../ViewTestSupport.h"

#include <Tervex/Qt/View/CaretView.h>
#include <Tervex/Qt/View/TerminalView.h>
#include <Tervex/Render/ColorConversion.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QFontInfo>
#include <QScrollBar>

#include <cmath>

using namespace tervex;

namespace {

// Returns what the program side would receive in answer to these bytes alone. The delegate must
// already be set on the view, and the reply has to arrive within the feed call, because the
// recorded text is read straight after it.
std::string feedAndCollect(TerminalView& view, RecordingViewDelegate& delegate, std::string_view bytes)
{
    // Without this, replies from earlier feeds would be counted as part of this answer.
    delegate.sent.clear();
    view.getTerminal().feed(bytes);
    return delegate.sent;
}

} // namespace

TEST(TerminalViewConstruction, EmptyFrameKeepsTheOptionsGrid)
{
    TerminalView view;
    EXPECT_EQ(view.getTerminal().cols, 80);
    EXPECT_EQ(view.getTerminal().rows, 25);
    EXPECT_EQ(view.startupOptions().termName, "xterm-256color");
    // This has to be an ASSERT: the next line dereferences the optional.
    ASSERT_TRUE(view.cellDimension());
    EXPECT_GE(view.cellDimension()->width(), 1);
}

TEST(TerminalViewConstruction, FrameDecidesTheGridAndOtherOptionsPassThrough)
{
    TerminalOptions options;
    // The frame below has room for a different grid, so the later checks on cols and rows tell the
    // two sources apart, while scrollback and cursor style must come through untouched.
    options.cols = 10;
    options.rows = 3;
    options.scrollback = 42;
    options.cursorStyle = CursorStyle::steadyBar;
    TerminalView view(QRect(0, 0, 805, 400), testMonoFont(), options);
    const QSizeF cell = *view.cellDimension();
    // The scroller keeps its strip at the right edge.
    EXPECT_EQ(view.getTerminal().cols, std::int64_t(view.getEffectiveWidth(QSize(805, 400)) / cell.width()));
    // The column check above would also hold if no strip were reserved; this line proves that some
    // width is taken.
    EXPECT_LT(view.getEffectiveWidth(QSize(805, 400)), 805);
    // The conversion truncates, so a partly visible row is not counted: a cell 17 high gives 23
    // rows, since 400 / 17 is 23.5.
    EXPECT_EQ(view.getTerminal().rows, std::int64_t(400 / cell.height()));
    EXPECT_EQ(view.getTerminal().options.scrollback, 42);
    EXPECT_EQ(view.getTerminal().options.cursorStyle, CursorStyle::steadyBar);
}

TEST(TerminalViewConstruction, NewViewDefaults)
{
    TerminalView view;
    EXPECT_TRUE(view.useBrightColors);
    EXPECT_EQ(view.bidiHostPolicy(), BidiHostPolicy::respectTerminal);
    EXPECT_TRUE(view.customBlockGlyphs());
    EXPECT_FALSE(view.antiAliasCustomBlockGlyphs());
    EXPECT_EQ(view.selectedTextBackgroundColor(), QColor(0, 166, 178));
    EXPECT_EQ(view.selectedTextForegroundColor(), QColor(Qt::black));
    EXPECT_TRUE(view.fontSmoothing());
    EXPECT_EQ(view.lineSpacing(), 1.0);
    EXPECT_TRUE(view.cursorColorIsDefault);
    EXPECT_TRUE(view.cursorTextColorIsDefault);
    // The terminal reported its default colours back during construction.
    EXPECT_EQ(ColorConversion::getTerminalColor(view.nativeForegroundColor()), Color::defaultForeground());
    EXPECT_EQ(ColorConversion::getTerminalColor(view.nativeBackgroundColor()), Color::defaultBackground());
}

TEST(FontSet, FacesShareTheSizeAndNormalIsTheGivenFont)
{
    const QFont font = testMonoFont(13);
    const FontSet set(font);
    EXPECT_EQ(set.normal, font);
    for (const QFont& face : {set.bold, set.italic, set.boldItalic})
        EXPECT_EQ(face.pointSizeF(), 13);
    // QFontInfo describes the font that was actually matched, not the one requested, so these
    // checks need an installed font with real or synthesised bold and italic faces.
    EXPECT_TRUE(QFontInfo(set.bold).bold());
    EXPECT_TRUE(QFontInfo(set.italic).italic());
    EXPECT_TRUE(QFontInfo(set.boldItalic).bold() && QFontInfo(set.boldItalic).italic());
    EXPECT_LT(set.underlinePosition(), 0);
    EXPECT_GT(set.underlineThickness(), 0);
    // Two sets built from the same font still differ in identity, so it marks the instance and not
    // the font's value.
    EXPECT_NE(FontSet(font).identity, set.identity);
}

TEST(TerminalViewFonts, SettingTheFontRegridsWithoutResettingTheProgram)
{
    TerminalView view(QRect(0, 0, 400, 200), testMonoFont(10));
    RecordingViewDelegate delegate;
    view.setTerminalDelegate(&delegate);
    const std::int64_t colsBefore = view.getTerminal().cols;

    // Origin mode survives a font change that keeps the grid, and nothing is reported.
    view.getTerminal().feed(std::string_view("\x1b[?6h"));
    view.setTerminalFont(testMonoFont(10));
    EXPECT_TRUE(view.getTerminal().originMode);
    EXPECT_TRUE(delegate.sizes.empty());

    // Twice the point size makes wider cells, so the same 400 pixels hold fewer columns and the
    // grid must change.
    view.setTerminalFont(testMonoFont(20));
    EXPECT_EQ(view.terminalFont(), testMonoFont(20));
    EXPECT_LT(view.getTerminal().cols, colsBefore);
    // Exactly one entry also confirms that setting the same font earlier added none. It is an
    // ASSERT because front() on an empty list is undefined.
    ASSERT_EQ(delegate.sizes.size(), 1u);
    EXPECT_EQ(delegate.sizes.front().first, view.getTerminal().cols);
}

TEST(TerminalViewFonts, SizeChangesReportOnlyNewGrids)
{
    TerminalView view(QRect(0, 0, 400, 200), testMonoFont(10));
    RecordingViewDelegate delegate;
    view.setTerminalDelegate(&delegate);
    const QSizeF cell = *view.cellDimension();

    // An empty size is refused and leaves the grid alone.
    EXPECT_FALSE(view.processSizeChange(QSize(0, 0)));
    // This is the size the view was built with, so the grid comes out equal and the call reports
    // no change.
    EXPECT_FALSE(view.processSizeChange(QSize(400, 200)));
    const int scrollerWidth = 400 - int(view.getEffectiveWidth(QSize(400, 200)));
    // The extra pixel makes up for what int() cuts off. With a cell 8.43 wide, 30 columns need
    // 252.9 pixels; int(253.9) gives 253, which still holds 30, whereas int(252.9) would give 252
    // and only 29.
    EXPECT_TRUE(view.processSizeChange(QSize(int(cell.width() * 30 + 1) + scrollerWidth, int(cell.height() * 7 + 1))));
    ASSERT_EQ(delegate.sizes.size(), 1u);
    EXPECT_EQ(delegate.sizes.front(), (std::pair<std::int64_t, std::int64_t>(30, 7)));
    EXPECT_EQ(view.getTerminal().cols, 30);
}

TEST(TerminalViewFonts, LineSpacingGrowsTheCell)
{
    TerminalView view(QRect(0, 0, 400, 200), testMonoFont(10));
    const double before = view.cellDimension()->height();
    view.setLineSpacing(2.0);
    // Comparing with 1.5 instead of 2 leaves room for rounding in the cell height.
    EXPECT_GT(view.cellDimension()->height(), before * 1.5);
}

TEST(TerminalViewColors, OwnerAndProgramColoursMeetInBothPlaces)
{
    TerminalView view;
    RecordingViewDelegate delegate;
    view.setTerminalDelegate(&delegate);

    view.setNativeForegroundColor(QColor(255, 0, 0));
    // Terminal colours have 16 bits per channel, so 255 in the widget's colour becomes 65535.
    EXPECT_EQ(view.getTerminal().foregroundColor(), Color(65535, 0, 0));
    // OSC 10 with a question mark asks for the foreground. The answer spells out four hex digits
    // per channel, so the owner's red comes back as ffff/0000/0000.
    EXPECT_EQ(feedAndCollect(view, delegate, "\x1b]10;?\x1b\\"), "\x1b]10;rgb:ffff/0000/0000\x1b\\");

    // Now the other direction: the program sets the background with OSC 11. Two-digit channels are
    // widened by repeating the digits, so 80 becomes 0x8080 and ff becomes 0xffff.
    view.getTerminal().feed(std::string_view("\x1b]11;rgb:00/80/ff\x1b\\"));
    EXPECT_EQ(ColorConversion::getTerminalColor(view.nativeBackgroundColor()), Color(0, 0x8080, 0xffff));
    // The widget's own Window role has to follow too, or areas painted from the palette would keep
    // the old colour.
    EXPECT_EQ(view.palette().color(QPalette::Window), view.nativeBackgroundColor());
}

TEST(TerminalViewColors, BackgroundOpacityIsClampedAndKeepsTheColour)
{
    TerminalView view;
    view.setNativeBackgroundColor(QColor(10, 20, 30));
    struct Case {
        double set, read;
    };
    // Values outside 0 to 1 are pulled to the nearer end. The read-back is compared with a
    // tolerance because a colour's alpha is stored as an integer, so 0.8 may not return exactly.
    for (const Case c : {Case{1.5, 1.0}, {-0.2, 0.0}, {0.8, 0.8}}) {
        view.setBackgroundOpacity(c.set);
        EXPECT_NEAR(view.backgroundOpacity(), c.read, 1e-3) << c.set;
        EXPECT_EQ(view.nativeBackgroundColor().red(), 10);
        EXPECT_EQ(view.nativeBackgroundColor().blue(), 30);
    }
    // The opacity lives in the background colour: this colour is opaque, so it replaces the 0.8
    // left by the last case with 1.0.
    view.setNativeBackgroundColor(QColor(1, 2, 3));
    EXPECT_EQ(view.backgroundOpacity(), 1.0);
}

TEST(TerminalViewColors, PaletteCodesFollowTheBrightRules)
{
    TerminalView view;
    const auto& palette = view.getTerminal().ansiColors();
    struct Case {
        std::uint8_t code;
        bool bold, bright;
        std::size_t entry;
    };
    // Bold with bright colours moves code 1 up by eight to entry 9, but leaves 7 where it is. With
    // bright colours off, codes above 7 go down by eight, 9 to 1 and 200 to 192, while 5 stays put
    // whether bold or not.
    const Case cases[] = {
        {1, true, true, 9},
        {7, true, true, 7},
        {1, false, true, 1},
        {9, false, false, 1},
        {200, false, false, 192},
        {5, true, false, 5},
        {5, false, false, 5},
    };
    for (const Case& c : cases) {
        const QColor mapped = view.mapColor(Attribute::Color::ansi256(c.code), true, c.bold, c.bright);
        EXPECT_EQ(ColorConversion::getTerminalColor(mapped), palette[c.entry]) << int(c.code);
    }
}

TEST(TerminalViewColors, DefaultsFollowReverseVideoAndInvertedDefaultsAreOpaque)
{
    TerminalView view;
    view.setNativeForegroundColor(QColor(200, 200, 200));
    QColor translucent(0, 0, 40);
    translucent.setAlphaF(0.5f);
    view.setNativeBackgroundColor(translucent);

    // As a background, the default colour keeps the owner's translucency.
    EXPECT_NEAR(view.mapColor(Attribute::Color::defaultColor(), false, false).alphaF(), 0.5, 1e-3);
    EXPECT_EQ(view.mapColor(Attribute::Color::defaultInvertedColor(), false, false), QColor(200, 200, 200));
    // With inversion the text takes the background colour, blue 40, but at full alpha; keeping the
    // 0.5 would draw half-transparent glyphs.
    const QColor invertedBackground = view.mapColor(Attribute::Color::defaultInvertedColor(), true, false);
    EXPECT_EQ(invertedBackground.alphaF(), 1.0f);
    EXPECT_EQ(invertedBackground.blue(), 40);

    // Reverse video swaps the defaults, so the default foreground now resolves to the background
    // colour. QColor's comparison includes alpha, so the translucency is expected here, unlike
    // with the inverted default above.
    view.getTerminal().feed(std::string_view("\x1b[?5h"));
    EXPECT_EQ(view.mapColor(Attribute::Color::defaultColor(), true, false), view.nativeBackgroundColor());
}

TEST(TerminalViewColors, CachesAreBoundedAndDroppedWhereTheyChanged)
{
    TerminalView view;
    const QColor orange = view.mapColor(Attribute::Color::trueColor(255, 128, 0), true, false);
    EXPECT_EQ(orange.redF(), 1.0f);
    EXPECT_NEAR(orange.greenF(), 128 / 255.0, 1e-6);
    // Fills the cache exactly to its limit: orange is one entry and the loop adds limit - 1 more.
    // The counter is spread over red and green so the colours stay distinct past 255, for example
    // 256 becomes (0, 1, 7), and the fixed blue of 7 keeps them apart from orange.
    for (int i = 1; i < int(TerminalView::trueColorCacheLimit); ++i)
        view.mapColor(Attribute::Color::trueColor(std::uint8_t(i), std::uint8_t(i >> 8), 7), true, false);
    EXPECT_EQ(view.cachedTrueColorCount(), TerminalView::trueColorCacheLimit);
    // One new colour beyond the limit empties the whole cache before it is stored, which leaves a
    // count of 1 and not limit + 1.
    view.mapColor(Attribute::Color::trueColor(1, 2, 3), true, false);
    EXPECT_EQ(view.cachedTrueColorCount(), 1u);

    view.mapColor(Attribute::Color::ansi256(3), true, false);
    view.mapColor(Attribute::Color::ansi256(4), true, false);
    // OSC 4 redefines entry 4 only. Its cached colour has to go, or text would keep the old shade,
    // while entry 3 must survive.
    view.getTerminal().feed(std::string_view("\x1b]4;4;rgb:12/34/56\x1b\\"));
    EXPECT_TRUE(view.cachedPaletteColors()[3].has_value());
    EXPECT_FALSE(view.cachedPaletteColors()[4].has_value());
    EXPECT_EQ(ColorConversion::getTerminalColor(view.mapColor(Attribute::Color::ansi256(4), true, false)),
        Color::fromRgb8(0x12, 0x34, 0x56));

    // Eight colours are no palette: the terminal keeps its own, the view still drops its cache.
    const Color before = view.getTerminal().ansiColors()[1];
    view.installColors(std::vector<Color>(8, Color(1, 1, 1)));
    EXPECT_EQ(view.getTerminal().ansiColors()[1], before);
    EXPECT_FALSE(view.cachedPaletteColors()[3].has_value());
}

TEST(TerminalViewDelegateCalls, RepliesAndDirectoriesReachTheOwnerWhileItLives)
{
    TerminalView view;
    {
        // The inner scope destroys the delegate before the view, which was given only its address
        // and does not own it.
        RecordingViewDelegate delegate;
        view.setTerminalDelegate(&delegate);
        // The cursor position report counts from 1, so an untouched cursor answers 1;1.
        EXPECT_EQ(feedAndCollect(view, delegate, "\x1b[6n"), "\x1b[1;1R");
        view.getTerminal().feed(std::string_view("\x1b]7;file://host/tmp\x1b\\"));
        ASSERT_EQ(delegate.directories.size(), 1u);
    }
    // A gone owner is skipped.
    view.getTerminal().feed(std::string_view("\x1b[6n"));
}

TEST(TerminalViewLayout, ResizingTheWidgetRegridsTheTerminal)
{
    TerminalView view(QRect(0, 0, 400, 200), testMonoFont(10));
    RecordingViewDelegate delegate;
    view.setTerminalDelegate(&delegate);
    const QSizeF cell = *view.cellDimension();
    // A hidden widget gets its resize events when it is shown.
    view.show();
    const int scrollerWidth = 400 - int(view.getEffectiveWidth(QSize(400, 200)));
    view.resize(int(cell.width() * 40 + 2) + scrollerWidth, int(cell.height() * 10 + 2));
    EXPECT_EQ(view.getTerminal().cols, 40);
    EXPECT_EQ(view.getTerminal().rows, 10);
    // One report in total means that showing the view at its original size did not count as a new
    // grid.
    ASSERT_EQ(delegate.sizes.size(), 1u);
    // Shrinking to nothing keeps the grid.
    view.resize(0, 0);
    EXPECT_EQ(view.getTerminal().cols, 40);
}

// A window made taller shows more rows and leaves less history to scroll through.
// A shown scroller takes its strip from the text; a hidden one leaves the text the full width,
// and the optimal frame agrees with the grid either way.
TEST(TerminalViewLayout, OnlyAShownScrollerTakesItsWidthFromTheText)
{
    for (const bool hidden : {false, true}) {
        TerminalView view(QRect(0, 0, 400, 200), testMonoFont(10));
        view.show();
        // Set explicitly after show() in both passes, so the result does not depend on the style's
        // initial state for the scroller.
        view.scroller()->setHidden(hidden);
        const QSizeF cell = *view.cellDimension();
        const int scrollerWidth = view.scroller()->sizeHint().width();
        // More than one pixel is needed so that half the strip, used below, is still a width above
        // zero.
        ASSERT_GT(scrollerWidth, 1);
        const int reserved = hidden ? 0 : scrollerWidth;
        // Room for exactly 83 columns beside what the scroller takes.
        const int width = int(std::ceil(cell.width() * 83)) + reserved;
        EXPECT_DOUBLE_EQ(view.getEffectiveWidth(QSize(width, 200)), width - reserved) << hidden;
        // A frame narrower than the strip gives zero and not a negative width: with a strip of 15,
        // 7 - 15 must come out as 0.
        EXPECT_DOUBLE_EQ(view.getEffectiveWidth(QSize(reserved / 2, 200)), 0) << hidden;
        view.resize(width, int(cell.height() * 10 + 1));
        EXPECT_EQ(view.getTerminal().cols, 83) << hidden;
        EXPECT_DOUBLE_EQ(view.getOptimalFrameSize().width(), cell.width() * 83 + reserved) << hidden;
        // Closes the loop: a frame of the optimal size, rounded up to whole pixels, must yield the
        // same 83 columns again.
        const QSize optimal(int(std::ceil(view.getOptimalFrameSize().width())), 200);
        EXPECT_EQ(int(view.getEffectiveWidth(optimal) / cell.width()), 83) << hidden;
    }
}

TEST(TerminalViewLayout, AResizeEndsTheSelectionAndRangesTheScrollerToTheNewGrid)
{
    TerminalView view(QRect(0, 0, 400, 200), testMonoFont(10));
    view.show();
    for (int i = 0; i < 100; ++i)
        view.getTerminal().feed("line " + std::to_string(i) + "\r\n");
    view.updateScroller();
    view.selection().selectAll();
    const QSizeF cell = *view.cellDimension();
    view.resize(view.width(), int(cell.height() * 24 + 2));
    const Terminal& terminal = view.getTerminal();
    ASSERT_EQ(terminal.rows, 24);
    // The scroller's value is the first visible row, so its largest value is the line count less
    // the rows on screen.
    EXPECT_EQ(view.scroller()->maximum(), terminal.displayBuffer().lines().count() - 24);
    EXPECT_FALSE(view.selection().active());

    const QRectF optimal = view.getOptimalFrameSize();
    EXPECT_DOUBLE_EQ(optimal.height(), cell.height() * 24);
    // The width is the text columns plus the scroller's strip, which is recovered here as the part
    // of 400 that the text does not get.
    EXPECT_DOUBLE_EQ(optimal.width(), cell.width() * double(terminal.cols) + (400 - view.getEffectiveWidth(QSize(400, 200))));
    // Moves away from the starting font first, so the reset that follows has something to undo.
    view.setTerminalFont(testMonoFont(20));
    view.resetFontSize();
    EXPECT_EQ(view.terminalFont().family(), FontSet::defaultFont().family());
}

// A new font and any resize end the selection, whether or not the grid changes, and a resize
// brings the scroller up to date either way.
TEST(TerminalViewLayout, FontsAndResizesThatKeepTheGridEndTheSelection)
{
    TerminalView view(QRect(0, 0, 400, 200), testMonoFont(10));
    view.show();
    for (int i = 0; i < 100; ++i)
        view.getTerminal().feed("line " + std::to_string(i) + "\r\n");
    const std::int64_t rows = view.getTerminal().rows;
    const std::int64_t cols = view.getTerminal().cols;
    view.selection().selectAll();
    view.setTerminalFont(testMonoFont(10));
    EXPECT_FALSE(view.selection().active()) << "the same font again";

    view.selection().selectAll();
    // Plants a wrong range. Since the resize keeps the grid, only an unconditional scroller update
    // can correct it.
    view.scroller()->setMaximum(1);
    view.resize(view.width() + 1, view.height());
    // One extra pixel could complete another column with some fonts; these two ASSERTs stop the
    // test if the grid did change, as the rest would then prove nothing.
    ASSERT_EQ(view.getTerminal().rows, rows);
    ASSERT_EQ(view.getTerminal().cols, cols);
    EXPECT_FALSE(view.selection().active()) << "a resize that keeps the grid";
    EXPECT_EQ(view.scroller()->maximum(), view.getTerminal().displayBuffer().lines().count() - rows);
}

// Whether the caret follows the focus takes effect when it is written: an unfocused blinking
// caret starts blinking once it no longer tracks the focus.
TEST(TerminalViewFocus, CaretTrackingTheFocusRestylesTheCaretAtOnce)
{
    TerminalView view(QRect(0, 0, 400, 200), testMonoFont(10));
    view.getTerminal().setCursorStyle(CursorStyle::blinkBlock);
    // The style was set on the terminal directly, so the caret is brought up to date before its
    // starting state is checked.
    view.updateCaretView();
    ASSERT_FALSE(view.hasFocus());
    ASSERT_FALSE(view.caretView()->isBlinking());
    view.setCaretViewTracksFocus(false);
    EXPECT_FALSE(view.caretViewTracksFocus());
    EXPECT_TRUE(view.caretView()->isBlinking());
    view.setCaretViewTracksFocus(true);
    EXPECT_FALSE(view.caretView()->isBlinking());
}

// A program that asks for focus reports after the view lost focus hears that it is unfocused.
TEST(TerminalViewFocus, TheTerminalKnowsTheFocusBeforeTheProgramAsksForReports)
{
    TerminalView view(QRect(0, 0, 400, 200), testMonoFont(10));
    RecordingViewDelegate delegate;
    view.setTerminalDelegate(&delegate);
    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    // sendEvent delivers at once and does not take ownership, so the view needs no real window
    // focus and the same stack events can be sent again.
    QApplication::sendEvent(&view, &in);
    QApplication::sendEvent(&view, &out);
    EXPECT_EQ(delegate.sent, "") << "nothing is reported before the program asks";
    // Turning focus reports on answers immediately with the current state, here ESC [ O for
    // unfocused.
    view.feed(std::string_view("\x1b[?1004h"));
    EXPECT_EQ(delegate.sent, "\x1b[O");
    QApplication::sendEvent(&view, &in);
    EXPECT_EQ(delegate.sent, "\x1b[O\x1b[I");
}

TEST(TerminalViewLinks, HyperlinkPayloadsSplitIntoTheURIAndItsNamedParameters)
{
    using Params = std::map<std::string, std::string>;
    struct Case {
        std::string payload;
        std::optional<std::pair<std::string, Params>> expected;
    };
    // Parameters are split at colons, and only pieces with exactly one equals sign, a name and a
    // value are kept, so a=, =x and c=2=3 all vanish. The last of two equal names wins, and empty
    // pieces are skipped. An empty URI after a semicolon is still a result; only a payload without
    // a semicolon gives nullopt.
    const Case cases[] = {
        {"id=7;https://example.org", std::pair("https://example.org", Params{{"id", "7"}})},
        {"a=:=x:c=2=3;u", std::pair("u", Params{})},
        {"x=1:x=2;u", std::pair("u", Params{{"x", "2"}})},
        {"::id=1::;u", std::pair("u", Params{{"id", "1"}})},
        // Semicolons are legal in URIs: the URI is all after the parameters.
        {";http://u;v", std::pair("http://u;v", Params{})},
        {"p;", std::pair("", Params{})},
        {"no separator", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalView::urlAndParamsFrom(c.payload), c.expected) << c.payload;
}

// The scroller and the owner follow every change of the history, also the one a held screen grew.
TEST(TerminalViewLayout, HistoryChangesReachTheScrollerAndTheOwner)
{
    TerminalView view(QRect(0, 0, 400, 200), testMonoFont(10));
    RecordingViewDelegate delegate;
    view.setTerminalDelegate(&delegate);
    view.show();
    const auto lines = [&](int n) {
        for (int i = 0; i < n; ++i)
            view.getTerminal().feed("line\r\n");
    };
    lines(50);
    view.updateScroller();
    ASSERT_GT(view.scroller()->maximum(), 0);
    // Drops the reports made while filling the history, so the single 0 below belongs to the
    // clearing.
    delegate.positions.clear();
    view.clearScrollback();
    EXPECT_EQ(view.scroller()->maximum(), 0);
    EXPECT_EQ(delegate.positions, std::vector<double>{0});

    // Mode 2026 holds the screen while output goes on; the 50 lines fed next grow the history
    // behind it.
    view.getTerminal().feed("\x1b[?2026h");
    lines(50);
    // Cleared just before the release, so the one report expected afterwards, position 1 for the
    // bottom, comes from ending the hold.
    delegate.positions.clear();
    view.getTerminal().feed("\x1b[?2026l");
    EXPECT_EQ(view.scroller()->maximum(), view.getTerminal().displayBuffer().lines().count() - view.getTerminal().rows);
    EXPECT_EQ(delegate.positions, std::vector<double>{1});

    delegate.positions.clear();
    // Without a scrollback there is nothing to scroll through, so the scroller is disabled, and
    // the owner still hears of it once.
    view.changeScrollback(std::nullopt);
    EXPECT_FALSE(view.scroller()->isEnabled());
    EXPECT_EQ(delegate.positions.size(), 1u);
}

// Output that scrolls at every line feed moves the scroller and tells the owner once a feed, to
// where its last line left the viewport: at the live screen, and above it while the user reads
// the history of a ring that fills.
TEST(TerminalViewLayout, AFeedOfManyLinesMovesTheScrollerOnceToWhereItEnds)
{
    TerminalView view(QRect(0, 0, 400, 200), testMonoFont(10));
    RecordingViewDelegate delegate;
    view.setTerminalDelegate(&delegate);
    view.show();
    const Terminal& terminal = view.getTerminal();
    const Buffer& buffer = terminal.displayBuffer();
    // Joins the lines into one string so that they reach the view in a single feed; feeding them
    // one by one would allow a report for each.
    const auto lines = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += "line " + std::to_string(i) + "\r\n";
        return text;
    };
    // Comparing the whole list checks two things at once: that exactly one report was made and
    // that it carries the final position. It therefore needs positions to be empty before the
    // feed.
    const auto expectScrollerAtViewport = [&](const char* when) {
        EXPECT_EQ(view.scroller()->maximum(), buffer.lines().count() - terminal.rows) << when;
        EXPECT_EQ(view.scroller()->value(), buffer.yDisp()) << when;
        EXPECT_EQ(delegate.positions, std::vector<double>{view.scrollPosition()}) << when;
    };

    view.feed(lines(400));
    ASSERT_EQ(buffer.yDisp(), buffer.yBase());
    expectScrollerAtViewport("at the live screen");

    view.scrollTo(300);
    // Scrolling by hand may report a position as well, which must not count towards the feed.
    delegate.positions.clear();
    view.feed(lines(200));
    // The case needs a full ring: only then does a new line push out the oldest one, so that the
    // viewport's row index falls below 300 while the user reads.
    ASSERT_TRUE(buffer.lines().isFull());
    ASSERT_LT(buffer.yDisp(), 300) << "the ring dropped rows above the viewport";
    // Above zero, the viewport has not run into the top of the history.
    ASSERT_GT(buffer.yDisp(), 0);
    expectScrollerAtViewport("above the live screen");
}

TEST(TerminalViewSelection, TheOwnerReadsAndDropsTheSelection)
{
    TerminalView view(QRect(0, 0, 400, 200), testMonoFont(10));
    view.getTerminal().feed("hello");
    EXPECT_FALSE(view.selectionActive());
    // No selection is nullopt, which callers can tell apart from selected but empty text.
    EXPECT_EQ(view.getSelection(), std::nullopt);
    view.selectAll();
    EXPECT_TRUE(view.selectionActive());
    ASSERT_TRUE(view.getSelection());
    // Only the start is compared, because selecting everything may take in more of the buffer than
    // the fed word.
    EXPECT_TRUE(view.getSelection()->starts_with("hello"));
    view.selectNone();
    EXPECT_FALSE(view.selectionActive());
    EXPECT_EQ(view.getSelection(), std::nullopt);
}
