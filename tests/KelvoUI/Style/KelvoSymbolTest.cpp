#include <KelvoUI/Style/KelvoSymbol.h>

#include <QImage>

#include <gtest/gtest.h>

namespace kelvo {
namespace {

// The symbols of the host page's cards, menus and connect screen, of the sidebar's local
// entries and of the empty overview, are drawn, not left blank.
TEST(KelvoSymbolTest, EverySymbolThePagesNameIsDrawn)
{
    for (const char* symbol : {"terminal.fill", "folder.fill", "rectangle.portrait.and.arrow.right", "network.slash",
             "trash", "pencil", "stop.circle", "xmark", "bolt.horizontal.fill",
             "point.3.filled.connected.trianglepath.dotted", "desktopcomputer", "cable.connector", "server.rack"}) {
        SCOPED_TRACE(symbol);
        EXPECT_TRUE(hasKelvoSymbol(QString::fromLatin1(symbol)));
        const QImage image = kelvoSymbolIcon(QString::fromLatin1(symbol), Qt::white).pixmap(32).toImage();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                painted += image.pixelColor(x, y).alpha() > 128;
        EXPECT_GT(painted, 20);
    }
}

} // namespace
} // namespace kelvo
