#include <KelvoUI/Style/KelvoIcon.h>

#include <QApplication>
#include <QImage>
#include <QPalette>

#include <gtest/gtest.h>

namespace kelvo {
namespace {

// Qt has looked up an icon before ours, as the window icon does at start.
TEST(KelvoIconTest, ThemeIconsAppearWithoutADesktopSession)
{
    (void)QIcon::fromTheme(QStringLiteral("kelvo-shell"));
    for (const char* symbol : {"key.fill", "gearshape.fill", "desktopcomputer", "terminal", "trash"}) {
        SCOPED_TRACE(symbol);
        EXPECT_FALSE(kelvoIcon(QString::fromLatin1(symbol)).pixmap(24).isNull());
    }
    EXPECT_TRUE(kelvoIcon(QStringLiteral("no.such.symbol")).isNull());
}

// A theme with only a symbolic form has it painted in the text colour of the dark window.
TEST(KelvoIconTest, SymbolicIconsTakeThePaletteTextColour)
{
    const QIcon icon = kelvoIcon(QStringLiteral("ellipsis.circle"));
    const QImage image = icon.pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull());
    const QColor text = QApplication::palette().color(QPalette::Active, QPalette::ButtonText);
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 255)
                continue;
            ++opaque;
            EXPECT_EQ(pixel.rgb(), text.rgb());
        }
    }
    EXPECT_GT(opaque, 0);
}

} // namespace
} // namespace kelvo
