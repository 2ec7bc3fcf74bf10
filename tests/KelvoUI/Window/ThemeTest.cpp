/*
 * Pins selected theme colours and sizes to exact values, so that changing one has to be
 * deliberate.
 */
#include <KelvoUI/Style/KelvoTheme.h>

#include <gtest/gtest.h>

namespace kelvo {

TEST(KelvoTheme, KeepsTheExactComponentsAndOpaqueColours)
{
    EXPECT_EQ(KelvoTheme::backgroundComponents.red, 0.035);
    EXPECT_EQ(KelvoTheme::terminalComponents.blue, 0.09);
    EXPECT_EQ(KelvoTheme::sidebarComponents.blue, 0.105);
    EXPECT_EQ(KelvoTheme::accentComponents.green, 0.47);
    for (const QColor* color : {&KelvoTheme::accent(), &KelvoTheme::success(), &KelvoTheme::warning(),
             &KelvoTheme::background(), &KelvoTheme::sidebar(), &KelvoTheme::tabBar(), &KelvoTheme::terminal()})
        EXPECT_EQ(color->alphaF(), 1.0f);
    // Compares addresses, not colours: the accessor has to return the same object on each call, so
    // a reference to it can be kept.
    EXPECT_EQ(&KelvoTheme::accent(), &KelvoTheme::accent());
    EXPECT_EQ(KelvoTheme::macOSCollapsedTitlebarLeadingInset, 104.0);
    EXPECT_EQ(KelvoTheme::macOSTopBarControlSize - 2 * KelvoTheme::macOSTopBarEmphasisInset, 24.0);
}

} // namespace kelvo
