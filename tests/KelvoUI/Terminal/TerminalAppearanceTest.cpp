#include "KelvoApp/UITestEnvironment.h"

#include <KelvoApp/Terminal/KelvoTerminalPreferences.h>
#include <KelvoUI/Terminal/KelvoNativeTerminalView.h>
#include <KelvoUI/Terminal/KelvoTerminalAppearance.h>

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kelvo {

TEST(TerminalAppearance, EveryThemeGivesTheCaretItsCursorColourOverTheBackground)
{
    QTemporaryDir folder;
    KelvoTerminalPreferences preferences(
        std::make_unique<QSettings>(folder.filePath(QStringLiteral("Kelvo Shell.conf")), QSettings::IniFormat));
    KelvoNativeTerminalView view;
    for (const KelvoTerminalColorTheme& theme : KelvoTerminalColorTheme::allCases()) {
        preferences.setColorTheme(theme);
        applyTerminalPreferences(preferences, view);
        const KelvoTerminalPalette palette = theme.palette();
        SCOPED_TRACE(palette.cursor.nativeColor().name().toStdString());
        EXPECT_EQ(view.effectiveCaretColor(), palette.cursor.nativeColor());
        EXPECT_EQ(view.effectiveCaretTextColor(), palette.background.nativeColor());
    }
}

} // namespace kelvo
