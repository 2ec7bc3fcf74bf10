/*
 * Checks the settings sheet against a real preferences object: what it shows for each host-sync
 * state, how controls and preferences follow each other in both directions, and what it does with
 * a stored font it cannot offer. Each fixture test gets its own preferences, kept in an INI file
 * in a temporary folder, so no value passes from one test to the next. A test can change a control
 * and read the preferences, or the other way round. The last test builds no sheet and calls the
 * label formatter alone.
 */
#include <KelvoApp/Terminal/KelvoTerminalPreferences.h>
#include <KelvoUI/Settings/KelvoSettingsView.h>
#include <KelvoUI/Settings/KelvoThemePreview.h>
#include <KelvoUI/Style/KelvoTheme.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kelvo {
namespace {

class SettingsViewTest : public ::testing::Test {
protected:
    // Each call opens a new QSettings on the same file and hands its ownership to the caller. An
    // explicit path with IniFormat keeps the platform's default settings store out of the tests.
    std::unique_ptr<QSettings> settings() const
    {
        return std::make_unique<QSettings>(folder_.filePath(QStringLiteral("Kelvo Shell.conf")), QSettings::IniFormat);
    }

    // Must stay above preferences: members are initialised in declaration order, and the
    // initialiser of preferences calls settings(), which reads this folder's path. Destruction
    // runs the other way, so the folder is removed last.
    QTemporaryDir folder_;
    KelvoTerminalPreferences preferences{settings()};
};

TEST_F(SettingsViewTest, ShowsEachSyncStateWithItsDotAndText)
{
    // In detail, nullopt means that there must be no detail label, while an empty string means
    // that the label must exist with empty text.
    const struct {
        KelvoHostSyncStatus status;
        QColor dot;
        QString title;
        std::optional<QString> detail;
    } cases[] = {
        {KelvoHostSyncStatus::localCache(), QPalette().color(QPalette::PlaceholderText), "本地缓存", std::nullopt},
        {KelvoHostSyncStatus::syncing(), KelvoTheme::warning(), "正在写入系统密钥环", std::nullopt},
        {KelvoHostSyncStatus::ready(), KelvoTheme::success(), "系统密钥环（仅本机）", std::nullopt},
        {KelvoHostSyncStatus::unavailable("无法连接"), QColor(Qt::red), "系统密钥环同步不可用", "无法连接"},
        {KelvoHostSyncStatus::unavailable(""), QColor(Qt::red), "系统密钥环同步不可用", ""},
    };
    // An open sheet that hears of a state shows it as a sheet made with it does.
    KelvoSettingsView open(KelvoHostSyncStatus::unavailable("earlier"), preferences);
    for (const auto& each : cases) {
        KelvoSettingsView made(each.status, preferences);
        open.setHostSyncStatus(each.status);
        // The updated sheet carries its state from case to case. It starts with a detail, so the
        // first case also checks that the old detail goes away.
        for (KelvoSettingsView* sheet : {&made, &open}) {
            SCOPED_TRACE(each.title.toStdString() + (sheet == &open ? " (updated)" : ""));
            EXPECT_EQ(sheet->statusDot()->palette().color(QPalette::Window), each.dot);
            EXPECT_EQ(sheet->statusTitle()->text(), each.title);
            // Fatal on a mismatch, because the text check below dereferences the detail label.
            ASSERT_EQ(sheet->statusDetail() != nullptr, each.detail.has_value());
            if (each.detail) {
                EXPECT_EQ(sheet->statusDetail()->text(), *each.detail);
            }
        }
    }
}

TEST_F(SettingsViewTest, ControlsWriteThePreferencesAtOnceAndFollowThem)
{
    KelvoSettingsView sheet(KelvoHostSyncStatus::ready(), preferences);
    sheet.show();
    EXPECT_EQ(sheet.windowTitle(), "设置");
    EXPECT_EQ(sheet.minimumSize(), QSize(520, 390));
    EXPECT_EQ(sheet.fontPicker()->currentText(), "系统等宽字体");
    // The extra row is the system font, which stands at index 0 before the installed families.
    EXPECT_EQ(sheet.fontPicker()->count(), KelvoTerminalPreferences::availableFontFamilies().size() + 1);
    EXPECT_EQ(sheet.sizeSlider()->minimum(), 9);
    EXPECT_EQ(sheet.sizeSlider()->maximum(), 32);
    EXPECT_EQ(sheet.sizeLabel()->text(), "13");
    // Fatal, because the rows 4 and 5 are used further down.
    ASSERT_EQ(sheet.themePicker()->count(), 9);
    EXPECT_EQ(sheet.themePicker()->itemText(0), QString::fromUtf8(KelvoTerminalColorTheme(KelvoTerminalColorTheme::kelvo).title().data()));

    sheet.sizeSlider()->setValue(20);
    EXPECT_EQ(preferences.fontSize(), 20);
    EXPECT_EQ(sheet.sizeLabel()->text(), "20");
    EXPECT_EQ(sheet.preview()->sampleFont().pointSizeF(), 20);

    sheet.themePicker()->setCurrentIndex(4);
    EXPECT_EQ(preferences.colorTheme(), KelvoTerminalColorTheme::dracula);
    EXPECT_EQ(sheet.preview()->theme(), KelvoTerminalColorTheme::dracula);

    // Changes made elsewhere show at once.
    preferences.setFontSize(13.7);
    // The fraction is cut, not rounded: 13.7 would round to 14.
    EXPECT_EQ(sheet.sizeLabel()->text(), "13");
    preferences.setColorTheme(KelvoTerminalColorTheme::nord);
    EXPECT_EQ(sheet.themePicker()->currentIndex(), 5);

    // Size and theme both differ from their defaults here (13.7 and nord), so the reset has
    // something to undo. It acts at once and leaves the sheet open.
    sheet.resetButton()->click();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(preferences.fontFamily(), KelvoTerminalPreferences::systemFontFamily);
    EXPECT_EQ(preferences.fontSize(), 13);
    EXPECT_EQ(preferences.colorTheme(), KelvoTerminalColorTheme::kelvo);
    EXPECT_EQ(sheet.themePicker()->currentIndex(), 0);
    EXPECT_EQ(sheet.sizeSlider()->value(), 13);
    EXPECT_EQ(sheet.preview()->theme(), KelvoTerminalColorTheme::kelvo);

    // Closing is no save step, as every change was written when it was made.
    sheet.doneButton()->click();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(preferences.fontSize(), 13);
}

TEST_F(SettingsViewTest, FontPickerOffersOnlyTheSystemFontAndInstalledFixedPitchFamilies)
{
    preferences.setFontFamily("No Such Family");
    KelvoSettingsView sheet(KelvoHostSyncStatus::localCache(), preferences);
    // An index of -1 is an empty selection. Building the sheet must not replace the stored family
    // with one from the list.
    EXPECT_EQ(sheet.fontPicker()->currentIndex(), -1);
    EXPECT_EQ(sheet.fontPicker()->findText("No Such Family"), -1);
    EXPECT_EQ(preferences.fontFamily(), "No Such Family");

    const QStringList families = KelvoTerminalPreferences::availableFontFamilies();
    // The installed fonts depend on the machine, and row 1 exists only if there is a family. The
    // checks above have run by then.
    if (families.isEmpty())
        GTEST_SKIP() << "no fixed-pitch family installed";
    sheet.fontPicker()->setCurrentIndex(1);
    EXPECT_EQ(preferences.fontFamily(), families[0]);
    sheet.fontPicker()->setCurrentIndex(0);
    EXPECT_EQ(preferences.fontFamily(), KelvoTerminalPreferences::systemFontFamily);
}

TEST(SettingsViewSizeLabel, DropsTheFraction)
{
    // Rounding would turn 32.99 into 33. The value 100 lies beyond the slider's maximum of 32 and
    // is still written out unclamped.
    for (const auto& [size, text] : std::initializer_list<std::pair<double, QString>>{
             {13.0, "13"}, {13.7, "13"}, {9, "9"}, {32.99, "32"}, {100, "100"}})
        EXPECT_EQ(KelvoSettingsView::sizeLabelText(size), text) << size;
}

} // namespace
} // namespace kelvo
