#include "GlTestSupport.h"

#include <Tervex/GL/TerminalViewGpuSource.h>
#include <Tervex/Qt/TerminalView.h>

#include <gtest/gtest.h>

using namespace tervex;

namespace {

// Built rows are kept while the appearance stays the same, so whatever changes how cells look
// without touching their lines must change it.
TEST(TerminalViewGpuSource, AppearanceFollowsColoursAndKittyImagesSentAgain)
{
    TerminalView view(QRect(0, 0, 200, 100), glTestFont(12));
    TerminalViewGpuSource source(view);
    const GpuAppearance first = source.appearance();
    EXPECT_EQ(source.appearance(), first) << "stable while nothing changes";

    view.getTerminal().feed("\x1b_Ga=t,i=5,f=32,s=1,v=1;AAAA/w==\x1b\\");
    const GpuAppearance stored = source.appearance();
    EXPECT_NE(stored, first);
    view.getTerminal().feed("\x1b_Ga=t,i=5,f=32,s=1,v=1;/wAA/w==\x1b\\");
    EXPECT_NE(source.appearance(), stored) << "the same id with new pixels";

    const GpuAppearance before = source.appearance();
    view.setNativeForegroundColor(QColor(1, 2, 3));
    EXPECT_NE(source.appearance(), before);
}

TEST(TerminalViewGpuSource, CaretFollowsTheCursorAndHides)
{
    TerminalView view(QRect(0, 0, 200, 100), glTestFont(12));
    TerminalViewGpuSource source(view);
    view.getTerminal().feed("ab\xe6\xbc\xa2\x1b[1;3H");
    auto caret = source.caret();
    ASSERT_TRUE(caret);
    EXPECT_EQ(caret->col, 2);
    EXPECT_EQ(caret->width, 2) << "on a wide character";
    view.getTerminal().feed("\x1b[?25l");
    EXPECT_FALSE(source.caret());
}

} // namespace
