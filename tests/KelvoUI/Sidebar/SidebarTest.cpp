#include "KelvoApp/UITestEnvironment.h"

#include <KelvoUI/Sidebar/KelvoSidebar.h>
#include <KelvoUI/Sidebar/KelvoSidebarRow.h>
#include <KelvoUI/Style/KelvoTheme.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kelvo::test {
namespace {

KelvoHostProfile hostNamed(const std::string& name)
{
    KelvoHostProfile host;
    host.name = name;
    host.host = name + ".example";
    host.username = "user";
    return host;
}

QAction* actionNamed(QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// A host-sync pass rebuilds the rows while a row's menu is open: the menu stays, and still acts
// on the host it was opened for.
TEST(SidebarTest, AHostMenuOutlivesARebuildOfTheRows)
{
    std::optional<KelvoUUID> edited;
    KelvoSidebar::Actions actions;
    actions.editHost = [&](const KelvoHostProfile& host) { edited = host.id; };
    actions.isHostConnected = [](const KelvoUUID&) { return false; };
    KelvoSidebar sidebar(actions);
    const std::vector<KelvoHostProfile> hosts = {hostNamed("alpha"), hostNamed("beta")};
    sidebar.setContent(hosts, std::nullopt);
    sidebar.show();

    // Should the menu run its own loop, the rebuild and the check happen inside it.
    QPointer<QMenu> menu;
    bool rebuilt = false;
    QTimer::singleShot(0, [&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        sidebar.setContent(hosts, std::nullopt);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        rebuilt = true;
    });
    emit sidebar.hostRows()[0]->customContextMenuRequested(QPoint(4, 4));
    ASSERT_TRUE(processEventsUntil([&] { return rebuilt; }));
    ASSERT_TRUE(menu) << "the rebuild deleted the open menu";
    actionNamed(*menu, QStringLiteral("编辑"))->trigger();
    menu->close();
    EXPECT_EQ(edited, hosts[0].id);
}

// The local entries' glyphs are drawn in the accent colour while selected and in a grey otherwise,
// whatever the icon theme holds.
TEST(SidebarTest, LocalEntryGlyphsFollowTheSelection)
{
    const auto accentPixels = [](KelvoSidebarRow& row) {
        const QImage image = row.grab().toImage();
        const QColor accent = KelvoTheme::accent();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                count += std::abs(pixel.red() - accent.red()) + std::abs(pixel.green() - accent.green())
                        + std::abs(pixel.blue() - accent.blue())
                    < 60;
            }
        return count;
    };
    for (const char* symbol : {"desktopcomputer", "cable.connector"}) {
        KelvoSidebarRow row(QStringLiteral("本地 Shell"), QStringLiteral("登录 Shell"), QString::fromLatin1(symbol));
        row.resize(260, 56);
        EXPECT_EQ(accentPixels(row), 0) << symbol;
        row.setSelected(true);
        EXPECT_GT(accentPixels(row), 20) << symbol;
    }
}

} // namespace
} // namespace kelvo::test
