#include "KelvoApp/UITestEnvironment.h"

#include <KelvoUI/Window/KelvoQtTranslations.h>

#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

namespace kelvo::test {
namespace {

// Qt's standard buttons speak the user's language; a locale Qt has no translation for keeps English.
TEST(QtTranslationsTest, QtsOwnTextsFollowTheLocale)
{
    EXPECT_FALSE(installQtTranslations(*QCoreApplication::instance(), QLocale(QLocale::Zulu, QLocale::SouthAfrica)));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");

    ASSERT_TRUE(installQtTranslations(*QCoreApplication::instance(), QLocale(QLocale::Chinese, QLocale::China)));
    EXPECT_NE(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Open"), "Open");
    for (auto* translator : QCoreApplication::instance()->findChildren<QTranslator*>())
        QCoreApplication::removeTranslator(translator);
}

} // namespace
} // namespace kelvo::test
