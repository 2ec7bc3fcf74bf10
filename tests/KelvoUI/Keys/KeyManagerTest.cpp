#include "KelvoApp/Model/AppModelTestSupport.h"

#include <peers/SecretServiceSession.h>

#include <KelvoCore/Trust/KelvoSecretServiceBackend.h>
#include <KelvoCore/Trust/KelvoSystemKeychainBackend.h>
#include <KelvoUI/Keys/KelvoKeyManagerSheet.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace kelvo::test {

namespace {

QStringList labelsOf(const QWidget& widget)
{
    QStringList texts;
    for (const auto* label : widget.findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

QPushButton* buttonNamed(const QWidget& widget, const QString& text)
{
    for (auto* button : widget.findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

using KeyManagerTest = AppModelTest;

TEST_F(KeyManagerTest, GeneratesListsAndDeletesKeys)
{
    auto& shown = makeModel();
    KelvoKeyManagerSheet sheet(shown);
    sheet.show();
    EXPECT_TRUE(labelsOf(*sheet.keyList()).contains("没有密钥"));
    EXPECT_FALSE(sheet.nameField()->text().isEmpty());

    sheet.nameField()->setText("  Laptop ");
    sheet.generateButton()->click();
    EXPECT_FALSE(sheet.generateButton()->isEnabled());
    ASSERT_TRUE(processEventsUntil([&] { return !shown.keys().empty() && sheet.generateButton()->isEnabled(); }));
    EXPECT_EQ(shown.keys()[0].name, "  Laptop ");
    QApplication::processEvents();
    const QStringList texts = labelsOf(*sheet.keyList());
    EXPECT_TRUE(texts.contains("  Laptop "));
    EXPECT_TRUE(texts.contains("Ed25519"));

    buttonNamed(*sheet.keyList(), "删除")->click();
    EXPECT_TRUE(shown.keys().empty());
}

TEST_F(KeyManagerTest, AnUnreadableOrForeignFileImportsNothing)
{
    auto& shown = makeModel();
    const auto notAKey = folder / "not-a-key";
    std::ofstream(notAKey) << "hello";
    KelvoKeyManagerSheet sheet(shown, [&](QWidget*) { return std::optional(QString::fromStdString(notAKey.string())); });
    sheet.importButton()->click();
    EXPECT_TRUE(shown.keys().empty());
    EXPECT_TRUE(shown.errorMessage().has_value());

    shown.setErrorMessage(std::nullopt);
    sheet.importFile(QString::fromStdString((folder / "missing").string()), std::nullopt);
    EXPECT_TRUE(shown.errorMessage().has_value());

    // A file far larger than any private key is not read.
    const auto large = folder / "large";
    std::ofstream(large).close();
    std::filesystem::resize_file(large, 64 << 20);
    shown.setErrorMessage(std::nullopt);
    sheet.importFile(QString::fromStdString(large.string()), std::nullopt);
    EXPECT_EQ(shown.errorMessage(), "这个文件太大，不是私钥");
    EXPECT_TRUE(shown.keys().empty());
}

TEST_F(KeyManagerTest, RenamesAKeyFromItsRow)
{
    auto& shown = makeModel();
    runOnMainThread(shown.createKey("old"));
    KelvoKeyManagerSheet sheet(shown);
    std::optional<QString> answer;
    QString offered;
    sheet.setAskName([&](QWidget*, const QString& current) {
        offered = current;
        return answer;
    });
    sheet.show();

    buttonNamed(*sheet.keyList(), "重命名")->click();
    EXPECT_EQ(offered, "old");
    EXPECT_EQ(shown.keys()[0].name, "old");

    answer = " work ";
    buttonNamed(*sheet.keyList(), "重命名")->click();
    EXPECT_EQ(shown.keys()[0].name, "work");
    QApplication::processEvents();
    EXPECT_TRUE(labelsOf(*sheet.keyList()).contains("work"));
}

// Runs in a child process of its own: the session bus is chosen once per process.
TEST_F(KeyManagerTest, WithoutAKeyringOffersTheFileStoreThatThenHoldsNewKeys)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus", 1);
            const auto keys = folder / "Kelvo" / "identities";
            auto systemStore = [&] {
                return std::make_shared<KelvoSystemKeychainBackend>(std::make_shared<KelvoSecretServiceBackend>(), keys, false);
            };
            QStringList failures;
            auto expect = [&](bool condition, const char* what) {
                if (!condition)
                    failures << what;
            };
            auto modeOf = [](const std::filesystem::path& path) {
                struct stat info { };
                return lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
            };
            {
                auto& shown = makeModel(systemStore());
                KelvoKeyManagerSheet sheet(shown);
                sheet.show();
                const QString notice = sheet.keyStoreNotice()->text();
                expect(!sheet.keyStoreNotice()->isHidden() && notice.contains("Secret Service") && notice.contains("0600")
                        && notice.contains(QString::fromStdString(keys.string())),
                    "the notice names the missing keyring and the file store");
                expect(!sheet.fileStoreButton()->isHidden(), "the file store is offered");
                expect(!sheet.generateButton()->isEnabled() && !sheet.importButton()->isEnabled(), "nothing to store keys in");

                sheet.fileStoreButton()->click();
                expect(shown.keyStoreStatus() == KelvoAppModel::KeyStoreStatus::fileStore, "the file store is used");
                expect(sheet.fileStoreButton()->isHidden() && !sheet.keyStoreNotice()->isHidden(), "the offer is taken");
                expect(defaults->value(KelvoAppModel::fileKeyStoreKey).toBool(), "the choice is remembered");
                sheet.nameField()->setText("Laptop");
                sheet.generateButton()->click();
                expect(processEventsUntil([&] { return !shown.keys().empty() && sheet.generateButton()->isEnabled(); }),
                    "a key is generated");
                expect(!shown.errorMessage(), "without an error");
                if (!shown.keys().empty()) {
                    const std::string account = shown.keys()[0].id.uppercaseText();
                    expect(modeOf(keys) == 0700 && modeOf(keys / (account + ".key")) == 0600
                            && modeOf(folder / "Kelvo" / "identity-records" / (account + ".key")) == 0600,
                        "the key and its record are 0600 files");
                }
                QApplication::processEvents();
                expect(labelsOf(*sheet.keyList()).contains("本机文件 · 连接时验证登录密码"), "the row says where the key is");
            }
            // The next start keeps the choice and finds the key in the files.
            makeModel(systemStore());
            expect(model->keyStoreStatus() == KelvoAppModel::KeyStoreStatus::fileStore, "the choice holds on the next start");
            expect(model->keys().size() == 1 && model->keys()[0].name == "Laptop" && !model->keys()[0].publicKey.empty(),
                "the key is listed on the next start");
            for (const QString& failure : failures)
                fprintf(stderr, "failed: %s\n", qPrintable(failure));
            // The child's own folder; its application is left to the exit.
            model.reset();
            std::filesystem::remove_all(folder);
            std::fflush(stderr);
            _exit(failures.isEmpty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Runs in a child process of its own: it leaves the keyring without its default collection.
TEST_F(KeyManagerTest, AKeyringWithoutDefaultCollectionOffersToCreateItOrTheFileStore)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto& session = SecretServiceSession::shared();
            // What gnome-keyring has when D-Bus started it on a fresh account: no default collection.
            session.run("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets/collection/login "
                        "--method org.freedesktop.Secret.Collection.Delete");
            QStringList failures;
            auto expect = [&](bool condition, const char* what) {
                if (!condition)
                    failures << what;
            };
            {
                auto& shown = makeModel(std::make_shared<KelvoSystemKeychainBackend>(
                    std::make_shared<KelvoSecretServiceBackend>(), folder / "Kelvo" / "identities", false));
                KelvoKeyManagerSheet sheet(shown);
                sheet.show();
                expect(shown.keyStoreStatus() == KelvoAppModel::KeyStoreStatus::keyringWithoutCollection, "the status says so");
                expect(sheet.keyStoreNotice()->text().contains("默认的密钥集合"), "the notice says why");
                expect(!sheet.createCollectionButton()->isHidden() && !sheet.fileStoreButton()->isHidden(), "both ways on are offered");
                expect(!sheet.generateButton()->isEnabled(), "nothing to store keys in yet");

                // The test bus has no prompter: the keyring's prompt ends dismissed, and the sheet stays.
                sheet.createCollectionButton()->click();
                expect(processEventsUntil([&] { return shown.errorMessage().has_value(); }), "the dismissal is reported");
                expect(shown.errorMessage().value_or("").find("没有创建默认的密钥集合") != std::string::npos, "as a dismissed creation");
                expect(!sheet.createCollectionButton()->isHidden(), "and may be tried again");

                shown.setErrorMessage(std::nullopt);
                sheet.fileStoreButton()->click();
                expect(shown.keyStoreStatus() == KelvoAppModel::KeyStoreStatus::fileStore, "the files are used");
                sheet.generateButton()->click();
                expect(processEventsUntil([&] { return !shown.keys().empty() && sheet.generateButton()->isEnabled(); }),
                    "a key is generated");
                expect(!shown.errorMessage(), "without an error");
            }
            for (const QString& failure : failures)
                fprintf(stderr, "failed: %s\n", qPrintable(failure));
            model.reset();
            std::filesystem::remove_all(folder);
            std::fflush(stderr);
            _exit(failures.isEmpty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(KeyManagerText, NamesAndAlgorithms)
{
    EXPECT_EQ(KelvoKeyManagerSheet::normalizedName(" \n"), "Imported Key");
    EXPECT_EQ(KelvoKeyManagerSheet::normalizedName(" a "), " a ");
    EXPECT_EQ(KelvoKeyManagerSheet::detectedAlgorithm("ssh-ed25519 AAAA c"), "Ed25519");
    EXPECT_EQ(KelvoKeyManagerSheet::detectedAlgorithm("  ssh-rsa AAAA"), "RSA");
    EXPECT_EQ(KelvoKeyManagerSheet::detectedAlgorithm("ecdsa-sha2-nistp256 AAAA"), std::nullopt);
    EXPECT_EQ(KelvoKeyManagerSheet::detectedAlgorithm("ssh-ed25519\tAAAA"), std::nullopt);
    EXPECT_EQ(KelvoKeyManagerSheet::detectedAlgorithm(""), std::nullopt);
}

} // namespace kelvo::test
