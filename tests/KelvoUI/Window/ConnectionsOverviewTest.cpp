#include "KelvoApp/UITestEnvironment.h"

#include <KelvoUI/Window/KelvoConnectionsOverview.h>

#include <QAbstractButton>

#include <gtest/gtest.h>

namespace kelvo::test {
namespace {

KelvoHostProfile hostNamed(const std::string& name)
{
    KelvoHostProfile host;
    host.name = name;
    host.host = "lab.example";
    host.username = "user";
    return host;
}

// A long name wraps onto more lines and its card grows to hold them; a short one keeps the
// card's usual height.
TEST(ConnectionsOverviewTest, ALongHostNameWrapsAndItsCardGrows)
{
    KelvoConnectionsOverview overview([](const KelvoUUID&) {});
    overview.resize(560, 600);
    overview.setHosts({hostNamed("lab"), hostNamed(std::string(8, ' ') + "build-machine-in-the-basement-next-to-the-boiler-room-03")});
    overview.show();
    processEventsUntil([] { return false; }, 50);
    const QAbstractButton* shortCard = overview.cards()[0];
    const QAbstractButton* longCard = overview.cards()[1];
    EXPECT_EQ(shortCard->heightForWidth(shortCard->width()), 64);
    EXPECT_GT(longCard->heightForWidth(longCard->width()), 64 + 20) << "the name takes two lines or more";
    EXPECT_GE(longCard->height(), longCard->heightForWidth(longCard->width())) << "the card is as tall as its name needs";
}

} // namespace
} // namespace kelvo::test
