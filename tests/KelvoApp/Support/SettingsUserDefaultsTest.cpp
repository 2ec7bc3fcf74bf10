#include <KelvoApp/Support/KelvoSettingsUserDefaults.h>

#include <gtest/gtest.h>

#include <QSettings>

#include <cstdlib>
#include <filesystem>

namespace kelvo {
namespace {

// The host keys live in the application's settings file, which is judged by name before a key
// counts; a settings file that links to the user's own file keeps the link when a key is saved.
TEST(SettingsUserDefaults, NamesItsFileAndWritesThroughALink)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    const auto target = folder / "dotfiles" / "settings.ini";
    const auto link = folder / "settings.ini";
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::create_symlink(target, link);
    {
        KelvoSettingsUserDefaults defaults(std::make_shared<QSettings>(QString::fromStdString(link.string()), QSettings::IniFormat));
        EXPECT_EQ(defaults.file(), link);
        defaults.setString("kelvo.ssh-known-host.v1.h:22", "ssh-ed25519 AAAA");
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(QSettings(QString::fromStdString(target.string()), QSettings::IniFormat).value("kelvo.ssh-known-host.v1.h:22").toString(),
        "ssh-ed25519 AAAA");
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace kelvo
