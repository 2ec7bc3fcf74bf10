#include <Tervex/Render/ViewCellPieces.h>

#include <gtest/gtest.h>

#include <string>

using namespace tervex;

// Every scalar below the surrogates is written as the general conversion writes it: the unit,
// and a text presentation selector after an emoji above Latin-1 that defaults to text style.
TEST(ViewCellPieces, AScalarCellsTextIsTheGeneralConversions)
{
    int selectors = 0;
    for (char32_t scalar = 1; scalar < 0xD800; ++scalar) {
        QString general = QStringLiteral("x");
        appendCellText(general, std::u32string(1, scalar));
        QString direct = QStringLiteral("x");
        appendScalarCellText(direct, char16_t(scalar));
        ASSERT_EQ(direct, general) << std::hex << std::uint32_t(scalar);
        selectors += general.size() == 3;
    }
    EXPECT_GT(selectors, 50) << "emoji of text style among them";
}
