/*
 * Checks how the terminal preferences are read from a settings file, written back and announced by
 * signals. The fixture gives each test a temporary folder with one INI file; store() plants raw
 * values in it, make() builds a preferences object on it, and settings() looks at what was stored.
 * Bad values are replaced on reading and left alone in the file, while setters take what they are
 * given, store it and emit their signal. The last tests turn the font settings into real fonts and
 * depend on what is installed.
 */
#include <KelvoApp/Terminal/KelvoTerminalPreferences.h>

#include <QFontDatabase>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace kelvo {
namespace {

// How often a signal was emitted.
struct Emissions {
    // The lambda holds this object's address and the connection lasts as long as the sender, so
    // the counter must not be copied or moved, and the sender must not emit after it is gone.
    // Declaring it after the preferences ensures the latter.
    template <typename Signal>
    Emissions(const KelvoTerminalPreferences* sender, Signal signal)
    {
        QObject::connect(sender, signal, [this] { ++count; });
    }
    int count = 0;
};

class TerminalPreferencesTest : public ::testing::Test {
protected:
    QString path() const { return folder_.filePath(QStringLiteral("Kelvo Shell.conf")); }

    // Opens the same file anew for each caller. Qt makes a value set through one QSettings visible
    // at once to others on that file in the same process, so tests can look at it while a
    // preferences object is still alive.
    std::unique_ptr<QSettings> settings() const { return std::make_unique<QSettings>(path(), QSettings::IniFormat); }

    void store(const QString& key, const QVariant& value) const
    {
        auto stored = settings();
        stored->setValue(key, value);
        stored->sync();
    }

    // The new object reads the file afresh, so a second make() shows what was really stored and
    // not what the first object remembers.
    std::unique_ptr<KelvoTerminalPreferences> make() const
    {
        return std::make_unique<KelvoTerminalPreferences>(settings());
    }

private:
    // Belongs to one test's fixture and is deleted with it, so no stored value leaks into the next
    // test.
    QTemporaryDir folder_;
};

TEST_F(TerminalPreferencesTest, NothingStoredGivesTheDefaultsAndWritesNothing)
{
    const auto preferences = make();
    // A marker and not a font name; terminalFont() turns it into the system's fixed font.
    EXPECT_EQ(preferences->fontFamily(), QStringLiteral("__system_monospaced__"));
    EXPECT_EQ(preferences->fontSize(), 13);
    EXPECT_EQ(preferences->colorTheme(), KelvoTerminalColorTheme::kelvo);
    // Reading must not write the defaults, or a default that changes later would not reach users
    // who chose nothing.
    EXPECT_TRUE(settings()->allKeys().isEmpty());
}

TEST_F(TerminalPreferencesTest, AssignedValuesAreStoredAndReadBack)
{
    {
        // The inner scope destroys this object before the values are read again through new ones.
        const auto preferences = make();
        preferences->setFontFamily(QStringLiteral("DejaVu Sans Mono"));
        preferences->setFontSize(8.5);
        preferences->setColorTheme(KelvoTerminalColorTheme::gruvboxDark);
    }
    EXPECT_EQ(settings()->value("terminal.fontFamily").toString(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(settings()->value("terminal.colorTheme").toString(), QStringLiteral("gruvboxDark"));

    const auto reread = make();
    EXPECT_EQ(reread->fontFamily(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(reread->fontSize(), 8.5);
    EXPECT_EQ(reread->colorTheme(), KelvoTerminalColorTheme::gruvboxDark);
}

TEST_F(TerminalPreferencesTest, GpuRenderingIsOnUnlessStoredOff)
{
    EXPECT_TRUE(make()->gpuRendering());
    // Two questions are kept apart: whether GPU rendering is on, and whether the user asked for
    // it. Without a stored value the first is true and the second false.
    EXPECT_FALSE(make()->gpuRenderingRequested()) << "on by default is not asked for";
    {
        const auto preferences = make();
        Emissions changes(preferences.get(), &KelvoTerminalPreferences::gpuRenderingChanged);
        preferences->setGpuRendering(false);
        EXPECT_FALSE(preferences->gpuRendering());
        EXPECT_EQ(changes.count, 1);
        preferences->setGpuRendering(true);
        EXPECT_TRUE(preferences->gpuRenderingRequested());
        preferences->setGpuRendering(false);
    }
    EXPECT_FALSE(make()->gpuRendering());
    struct Case {
        QVariant stored;
        bool expected;
        bool requested;
    };
    // Booleans and the texts "true" and "false" are understood. Other values, the number 0
    // included, do not switch rendering off but count as nothing stored.
    const std::vector<Case> cases{
        {true, true, true},
        {false, false, false},
        {QStringLiteral("false"), false, false},
        {QStringLiteral("true"), true, true},
        // A hand-edited value that is not a boolean keeps the default, which asks for nothing.
        {QStringLiteral("no"), true, false},
        {0, true, false},
        {QStringList{"false"}, true, false},
    };
    for (const Case& c : cases) {
        store("terminal.gpuRendering", c.stored);
        EXPECT_EQ(make()->gpuRendering(), c.expected) << c.stored.toString().toStdString();
        EXPECT_EQ(make()->gpuRenderingRequested(), c.requested) << c.stored.toString().toStdString();
    }
}

TEST_F(TerminalPreferencesTest, EveryThemeRoundTrips)
{
    for (KelvoTerminalColorTheme theme : KelvoTerminalColorTheme::allCases()) {
        // One temporary object writes and another reads, so the theme has to pass through its
        // stored raw value.
        make()->setColorTheme(theme);
        EXPECT_EQ(make()->colorTheme(), theme) << theme.rawValue();
    }
}

TEST_F(TerminalPreferencesTest, StoredSizes)
{
    struct Case {
        QVariant stored;
        double expected;
    };
    // Zero, negative, non-numeric and non-finite values give the default of 13. Positive finite
    // values are clamped to between 4 and 200, so 0.01 becomes 4 while 0.0 becomes 13.
    const std::vector<Case> cases{
        {8.5, 8.5},
        {100.0, 100},
        {QStringLiteral("21"), 21},
        {0.0, 13},
        {-4.0, 13},
        {QStringLiteral("large"), 13},
        {QStringLiteral(""), 13},
        {QStringList{"1", "2"}, 13},
        {std::numeric_limits<double>::quiet_NaN(), 13},
        {std::numeric_limits<double>::infinity(), 13},
        // A hand-edited size is kept within what a font can draw.
        {1e7, 200},
        {0.01, 4},
    };
    for (const Case& c : cases) {
        store("terminal.fontSize", c.stored);
        EXPECT_EQ(make()->fontSize(), c.expected) << c.stored.toString().toStdString();
    }
}

TEST_F(TerminalPreferencesTest, UnknownOrCorruptValuesFallBackAndKeepTheOthers)
{
    struct Case {
        QVariant family;
        QVariant theme;
        QString expectedFamily;
        KelvoTerminalColorTheme expectedTheme;
    };
    // The family is taken as it stands, even when empty or not installed, while the theme must
    // match a raw value exactly, so "Nord" falls back to kelvo. A list is no text, and both then
    // take their defaults.
    const std::vector<Case> cases{
        {QStringLiteral("Fira Code"), QStringLiteral("nord"), QStringLiteral("Fira Code"), KelvoTerminalColorTheme::nord},
        {QStringLiteral("Not Installed"), QStringLiteral("Nord"), QStringLiteral("Not Installed"),
            KelvoTerminalColorTheme::kelvo},
        {QStringLiteral(""), QStringLiteral(""), QStringLiteral(""), KelvoTerminalColorTheme::kelvo},
        {QStringList{"a", "b"}, QStringList{"nord", "x"}, QStringLiteral("__system_monospaced__"),
            KelvoTerminalColorTheme::kelvo},
    };
    for (const Case& c : cases) {
        store("terminal.fontFamily", c.family);
        store("terminal.colorTheme", c.theme);
        store("terminal.fontSize", 15.0);
        store("other/value", QStringLiteral("kept"));

        const auto preferences = make();
        EXPECT_EQ(preferences->fontFamily(), c.expectedFamily);
        EXPECT_EQ(preferences->colorTheme(), c.expectedTheme);
        EXPECT_EQ(preferences->fontSize(), 15);

        // Writing one value leaves the rest of the file as it was.
        preferences->setFontSize(16);
        EXPECT_EQ(settings()->value("other/value").toString(), QStringLiteral("kept"));
        // A value that fell back on reading, such as "Nord", is still stored as it was; setting
        // the size does not write the kelvo fallback over it.
        EXPECT_EQ(settings()->value("terminal.colorTheme"), c.theme);
    }
}

TEST_F(TerminalPreferencesTest, EveryAssignmentWritesAndNotifiesEvenWhenUnchanged)
{
    const auto preferences = make();
    Emissions family(preferences.get(), &KelvoTerminalPreferences::fontFamilyChanged);
    Emissions size(preferences.get(), &KelvoTerminalPreferences::fontSizeChanged);
    Emissions theme(preferences.get(), &KelvoTerminalPreferences::colorThemeChanged);

    // 13 is already the current size, yet the setter stores it and emits once. A shortcut for
    // equal values would break both checks.
    preferences->setFontSize(13);
    EXPECT_EQ(size.count, 1);
    EXPECT_EQ(settings()->value("terminal.fontSize").toDouble(), 13);
    EXPECT_EQ(family.count, 0);
    EXPECT_EQ(theme.count, 0);

    // Observers read the new value when they are told.
    double seen = 0;
    QObject::connect(preferences.get(), &KelvoTerminalPreferences::fontSizeChanged,
        [&] { seen = preferences->fontSize(); });
    preferences->setFontSize(0); // taken as it comes; only reading replaces it
    EXPECT_EQ(seen, 0);
    // The object keeps the 0 it was given. Reading a stored 0 gives 13, as StoredSizes shows.
    EXPECT_EQ(preferences->fontSize(), 0);
}

TEST_F(TerminalPreferencesTest, ResetWritesAllThreeKeys)
{
    const auto preferences = make();
    Emissions family(preferences.get(), &KelvoTerminalPreferences::fontFamilyChanged);
    Emissions size(preferences.get(), &KelvoTerminalPreferences::fontSizeChanged);
    Emissions theme(preferences.get(), &KelvoTerminalPreferences::colorThemeChanged);

    // Nothing has been stored so far, so the keys found below were written by reset() even though
    // the values did not change.
    preferences->reset();
    EXPECT_EQ(family.count, 1);
    EXPECT_EQ(size.count, 1);
    EXPECT_EQ(theme.count, 1);
    const auto stored = settings();
    EXPECT_EQ(stored->value("terminal.fontFamily").toString(), QStringLiteral("__system_monospaced__"));
    EXPECT_EQ(stored->value("terminal.fontSize").toDouble(), 13);
    EXPECT_EQ(stored->value("terminal.colorTheme").toString(), QStringLiteral("kelvo"));

    // The second reset starts from changed values, which shows that it restores the defaults and
    // does not merely repeat what was there.
    preferences->setColorTheme(KelvoTerminalColorTheme::dracula);
    preferences->setFontSize(20);
    preferences->reset();
    EXPECT_EQ(preferences->colorTheme(), KelvoTerminalColorTheme::kelvo);
    EXPECT_EQ(preferences->fontSize(), 13);
}

TEST_F(TerminalPreferencesTest, TerminalFontFallsBackToTheSystemMonospacedFont)
{
    const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const auto preferences = make();
    preferences->setFontSize(17);

    // The marker and a family that is not installed take the same way out: the system's fixed
    // font, but with the chosen size of 17 and normal weight.
    for (const QString& family : {KelvoTerminalPreferences::systemFontFamily, QStringLiteral("No Such Font Family")}) {
        preferences->setFontFamily(family);
        const QFont font = preferences->terminalFont();
        EXPECT_EQ(font.family(), system.family()) << family.toStdString();
        EXPECT_EQ(font.pointSizeF(), 17);
        EXPECT_EQ(font.weight(), QFont::Normal);
    }

    const QStringList installed = KelvoTerminalPreferences::availableFontFamilies();
    // The skip stands after the fallback checks, which need no fixed-pitch family in the list and
    // so still run on a bare machine.
    if (installed.isEmpty())
        GTEST_SKIP() << "no fixed-pitch font installed";
    preferences->setFontFamily(installed.front());
    EXPECT_EQ(preferences->terminalFont().family(), installed.front());
    EXPECT_EQ(preferences->terminalFont().pointSizeF(), 17);
}

// The installed faces (scripts/packages.txt): a CJK monospace face that fontconfig calls dual is
// offered, the colour emoji face that it calls monospace is not, nor any proportional face.
TEST_F(TerminalPreferencesTest, AvailableFamiliesLayTextInCellsAndAreSortedWithoutCase)
{
    const QStringList families = KelvoTerminalPreferences::availableFontFamilies();
    // The marker is a stored value and no font, so it must not turn up among the families offered.
    EXPECT_FALSE(families.contains(KelvoTerminalPreferences::systemFontFamily));
    for (const char* offered : {"DejaVu Sans Mono", "WenQuanYi Micro Hei Mono"})
        EXPECT_TRUE(families.contains(offered)) << families.join(", ").toStdString();
    for (const char* refused : {"Noto Color Emoji", "DejaVu Sans", "WenQuanYi Micro Hei"})
        EXPECT_FALSE(families.contains(refused)) << refused;
    // Compares neighbours and allows equality, since two names that differ just in case have no
    // set order. Starting at 1 makes an empty or single-entry list pass.
    for (qsizetype i = 1; i < families.size(); ++i)
        EXPECT_LE(families[i - 1].compare(families[i], Qt::CaseInsensitive), 0)
            << families[i - 1].toStdString() << " before " << families[i].toStdString();
}

} // namespace
} // namespace kelvo
