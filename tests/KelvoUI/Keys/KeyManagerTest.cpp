/*
 * Tests the key manager sheet against an app model: buttons are clicked in code, and the result is
 * checked both in the model's key records and in the rows drawn from them. The file chooser and
 * the rename prompt are replaced by callbacks that return prepared answers, so no dialog opens.
 * Key generation finishes later, so tests wait on the model and the button, and they run pending
 * events before reading the rows again. Two tests change the keyring situation of the whole
 * process and therefore run in a child, which reports through its exit code.
 */
#include "KelvoApp/Model/AppModelTestSupport.h"

#include <peers/SecretServiceSession.h>

#include <KelvoCore/Trust/KelvoSecretServiceBackend.h>
#include <KelvoCore/Trust/KelvoSystemKeychainBackend.h>
#include <KelvoUI/Keys/KelvoKeyManagerSheet.h>
#include <KelvoUI/Keys/KelvoKeyRow.h>
#include <KelvoUI/Style/KelvoCapsuleBadge.h>
#include <KelvoUI/Style/KelvoSpinner.h>

#include <QApplication>
#include <QClipboard>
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

// Collects labels at any depth below the widget, so a row's nested labels are found through the
// list.
QStringList labelsOf(const QWidget& widget)
{
    QStringList texts;
    for (const auto* label : widget.findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

// By its text, or by the name an icon-only button is read out under.
QPushButton* buttonNamed(const QWidget& widget, const QString& text)
{
    // The first match wins, so with several rows this gives the button of the first one found.
    // Without a match the result is null, and callers that click it directly need the button to be
    // there.
    for (auto* button : widget.findChildren<QPushButton*>()) {
        if (button->text() == text || button->accessibleName() == text)
            return button;
    }
    return nullptr;
}

// A new Ed25519 private key file made by ssh-keygen; its public key line.
std::string makePrivateKey(const std::filesystem::path& path)
{
    // The empty -N sets no passphrase, so ssh-keygen asks nothing and the import needs no
    // password.
    const std::string command = "ssh-keygen -q -t ed25519 -N '' -C kelvo-test -f '" + path.string() + "' >/dev/null 2>&1";
    // An empty result stands for a failed or absent ssh-keygen; callers assert on it before using
    // the file.
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream line(path.string() + ".pub");
    // Takes the first two fields and drops the comment, so the result is a prefix of the line in
    // the .pub file.
    std::string type, blob;
    line >> type >> blob;
    return type + " " + blob;
}

} // namespace

using KeyManagerTest = AppModelTest;

TEST_F(KeyManagerTest, GeneratesListsAndDeletesKeys)
{
    auto& shown = makeModel();
    KelvoKeyManagerSheet sheet(shown);
    sheet.show();
    EXPECT_TRUE(labelsOf(*sheet.keyList()).contains("没有密钥"));
    // The field offers a name before anything is typed.
    EXPECT_FALSE(sheet.nameField()->text().isEmpty());

    // The spaces are deliberate: a generated key keeps its name exactly as typed, unlike a renamed
    // one.
    sheet.nameField()->setText("  Laptop ");
    sheet.generateButton()->click();
    // Disabled within the click itself, before the key exists.
    EXPECT_FALSE(sheet.generateButton()->isEnabled());
    // Waits for both signs, because the record and the re-enabled button are separate results of
    // the same work.
    ASSERT_TRUE(processEventsUntil([&] { return !shown.keys().empty() && sheet.generateButton()->isEnabled(); }));
    EXPECT_EQ(shown.keys()[0].name, "  Laptop ");
    QApplication::processEvents();
    const QStringList texts = labelsOf(*sheet.keyList());
    EXPECT_TRUE(texts.contains("  Laptop "));
    EXPECT_TRUE(texts.contains("Ed25519"));

    buttonNamed(*sheet.keyList(), "删除")->click();
    // Deleting takes effect in the click, without a question or a wait.
    EXPECT_TRUE(shown.keys().empty());
}

TEST_F(KeyManagerTest, AnUnreadableOrForeignFileImportsNothing)
{
    auto& shown = makeModel();
    const auto notAKey = folder / "not-a-key";
    std::ofstream(notAKey) << "hello";
    // The callback stands in for the file dialog and hands over the prepared path.
    KelvoKeyManagerSheet sheet(shown, [&](QWidget*) { return std::optional(QString::fromStdString(notAKey.string())); });
    sheet.importButton()->click();
    EXPECT_TRUE(shown.keys().empty());
    EXPECT_TRUE(shown.errorMessage().has_value());

    // Cleared before each attempt, so an error found afterwards belongs to that attempt and not to
    // the one before.
    shown.setErrorMessage(std::nullopt);
    sheet.importFile(QString::fromStdString((folder / "missing").string()), std::nullopt);
    EXPECT_TRUE(shown.errorMessage().has_value());

    // A file far larger than any private key is not read.
    const auto large = folder / "large";
    // The file is created empty and then stretched to 64 MiB, so the test writes no data to get
    // its size.
    std::ofstream(large).close();
    std::filesystem::resize_file(large, 64 << 20);
    shown.setErrorMessage(std::nullopt);
    sheet.importFile(QString::fromStdString(large.string()), std::nullopt);
    // The exact message shows that the size was the reason, not a failure to parse the content.
    EXPECT_EQ(shown.errorMessage(), "这个文件太大，不是私钥");
    EXPECT_TRUE(shown.keys().empty());
}

TEST_F(KeyManagerTest, RenamesAKeyFromItsRow)
{
    auto& shown = makeModel();
    runOnMainThread(shown.createKey("old"));
    KelvoKeyManagerSheet sheet(shown);
    // Empty at first, which is how a cancelled prompt answers. The callback reads it by reference,
    // so setting it later changes the next answer.
    std::optional<QString> answer;
    QString offered;
    sheet.setAskName([&](QWidget*, const QString& current) {
        offered = current;
        return answer;
    });
    sheet.show();

    buttonNamed(*sheet.keyList(), "重命名")->click();
    // The prompt starts from the current name, and cancelling leaves the record alone.
    EXPECT_EQ(offered, "old");
    EXPECT_EQ(shown.keys()[0].name, "old");

    answer = " work ";
    buttonNamed(*sheet.keyList(), "重命名")->click();
    // Renaming trims the answer: " work " is stored as "work".
    EXPECT_EQ(shown.keys()[0].name, "work");
    QApplication::processEvents();
    EXPECT_TRUE(labelsOf(*sheet.keyList()).contains("work"));
}

// Runs in a child process of its own: the session bus is chosen once per process.
TEST_F(KeyManagerTest, WithoutAKeyringOffersTheFileStoreThatThenHoldsNewKeys)
{
    // In this style the child starts the test program afresh and runs just this test, so no
    // earlier test has connected to a bus in it. The address set below leads nowhere, which leaves
    // the process without a keyring.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus", 1);
            const auto keys = folder / "Kelvo" / "identities";
            auto systemStore = [&] {
                // Each call builds new backends over the same folder, as a new start of the
                // application would, so the second model can learn of the key from the files
                // alone.
                return std::make_shared<KelvoSystemKeychainBackend>(std::make_shared<KelvoSecretServiceBackend>(), keys, false);
            };
            QStringList failures;
            auto expect = [&](bool condition, const char* what) {
                // A failed gtest expectation in the child would not reach the parent. Failures are
                // gathered here instead, printed to stderr at the end, and turned into exit code
                // 1.
                if (!condition)
                    failures << what;
            };
            auto modeOf = [](const std::filesystem::path& path) {
                // lstat looks at the entry itself rather than at a link's target. The mask drops
                // the file type bits, and a missing file gives 0, which matches neither 0700 nor
                // 0600.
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
                    // The record's id in upper case is the base name of both files, the key and
                    // its record.
                    const std::string account = shown.keys()[0].id.uppercaseText();
                    // The folder is open to its owner alone, and so are the two files; the key and
                    // its record lie in separate folders.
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
            exitTestChild(failures.isEmpty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Runs in a child process of its own: it leaves the keyring without its default collection.
TEST_F(KeyManagerTest, AKeyringWithoutDefaultCollectionOffersToCreateItOrTheFileStore)
{
    // As in the test above, the child starts afresh, so its loss of the default collection does
    // not carry over into this process's own state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto& session = SecretServiceSession::shared();
            // What gnome-keyring has when D-Bus started it on a fresh account: no default collection.
            session.run("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets/collection/login "
                        "--method org.freedesktop.Secret.Collection.Delete");
            QStringList failures;
            auto expect = [&](bool condition, const char* what) {
                // Gathers failures for the exit code, since the parent sees nothing else of the
                // child's checks. Before exiting, the child drops the model, removes its folder
                // and ends the keyring session itself.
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
            session.end();
            exitTestChild(failures.isEmpty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Builds rows straight from records, with no model or sheet, and compares each part of the row
// with a table.
TEST(KeyRow, ShowsEachKindOfKeyRecord)
{
    const std::string ed25519 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKelvoKelvoKelvoKelvoKelvoKelvoKelvoKelvo laptop";
    // The body is filler; the row goes by the type word in front, so no real key is needed.
    const std::string rsa = "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQ" + std::string(300, 'k') + " old";
    const QString stored = QStringLiteral("系统密钥环 · 连接时验证登录密码");
    const QString missing = QStringLiteral("这台设备尚未找到私钥；可使用上方恢复按钮重新导入");
    struct Case {
        // Appended to each failure message to tell which record was being shown.
        const char* name;
        KelvoKeyRecord record;
        const char* icon;
        // Empty when the key's type is not recognised, in which case the row has no badge at all.
        std::optional<QString> badge;
        bool copies;
        QString publicKey;
        QString status;
        const char* statusSymbol;
    };
    // The record's last value decides icon and status: true gives the touchid icon and the store's
    // own text, false gives key.fill and the waiting text. An empty public key marks a
    // placeholder, whose row shows a hint in place of the key and cannot copy.
    const std::vector<Case> cases = {
        {"protected", {KelvoUUID::random(), "Laptop", ed25519, true}, "touchid", "Ed25519", true,
            QString::fromStdString(ed25519), stored, "checkmark.shield.fill"},
        {"waiting to move", {KelvoUUID::random(), "Old", rsa, false}, "key.fill", "RSA", true, QString::fromStdString(rsa),
            "等待迁移", "exclamationmark.shield"},
        {"other key type", {KelvoUUID::random(), "Card", "ecdsa-sha2-nistp256 AAAA x", true}, "touchid", std::nullopt, true,
            "ecdsa-sha2-nistp256 AAAA x", stored, "checkmark.shield.fill"},
        {"placeholder", {KelvoUUID::random(), "web 的 Key", "", true}, "touchid", std::nullopt, false, missing, stored,
            "checkmark.shield.fill"},
    };
    for (const auto& each : cases) {
        // The algorithm is worked out from the public key as the sheet does it, so the badge also
        // tests detectedAlgorithm.
        KelvoKeyRow row(each.record, KelvoKeyManagerSheet::detectedAlgorithm(each.record.publicKey), stored);
        EXPECT_EQ(row.iconSymbol(), each.icon) << each.name;
        EXPECT_EQ(row.name()->text(), QString::fromStdString(each.record.name)) << each.name;
        // A missing badge is turned into an empty optional, so that "no badge" can be compared
        // like a text.
        EXPECT_EQ(row.badge() ? std::optional(row.badge()->text()) : std::nullopt, each.badge) << each.name;
        EXPECT_EQ(row.copyButton()->isEnabled(), each.copies) << each.name;
        // Recovering and deleting stay possible for each kind of record, the placeholder included.
        EXPECT_TRUE(row.recoverButton()->isEnabled() && row.deleteButton()->isEnabled()) << each.name;
        EXPECT_EQ(row.recoverButton()->toolTip(), "重新导入原私钥，并保留现有 Host 引用") << each.name;
        EXPECT_EQ(row.publicKeyText(), each.publicKey) << each.name;
        EXPECT_EQ(row.status()->text(), each.status) << each.name;
        EXPECT_EQ(row.statusSymbol(), each.statusSymbol) << each.name;
        for (QPushButton* button : {row.copyButton(), row.recoverButton(), row.renameButton(), row.deleteButton()})
            EXPECT_TRUE(!button->icon().isNull() || !button->text().isEmpty()) << each.name << " has a button without a label";
    }
}

// Each row's buttons run the model's operation on that row's record: copy puts exactly the public
// key on the clipboard, recover re-imports under the record's id and name, delete removes at once.
TEST_F(KeyManagerTest, RowButtonsRunTheirOperationsOnTheirOwnRecord)
{
    // The stored host refers to a key that is not on this device, so the model lists a placeholder
    // for it, named "lab 的 Key".
    const auto lab = host("lab");
    storeHosts({lab});
    auto& shown = makeModel();
    runOnMainThread(shown.createKey("work"));
    const auto privateKey = folder / "lab-key";
    const std::string labPublicKey = makePrivateKey(privateKey);
    ASSERT_FALSE(labPublicKey.empty());
    std::vector<std::optional<QString>> answers;
    int asked = 0;
    // Hands out the answers in order and counts them in asked; once they run out it answers as a
    // cancelled chooser would. Setting asked back to 0 starts over.
    KelvoKeyManagerSheet sheet(shown, [&](QWidget*) { return asked < int(answers.size()) ? answers[asked++] : std::nullopt; });
    sheet.show();
    // Typed up front, so that a recovery wrongly taking its name from this field would be noticed.
    sheet.nameField()->setText("typed name");
    const auto rowNamed = [&](const std::string& name) -> KelvoKeyRow* {
        // Looked up by name each time instead of keeping a pointer, since changes to the keys can
        // replace the row widgets.
        for (auto* row : sheet.rows())
            if (row->record().name == name)
                return row;
        return nullptr;
    };
    ASSERT_TRUE(rowNamed("work") && rowNamed("lab 的 Key"));
    // A copy, so it still holds the old values when the row is compared with it later.
    const KelvoKeyRecord work = rowNamed("work")->record();

    // Known content first, so the check below proves that the click replaced it.
    QGuiApplication::clipboard()->setText("something else");
    rowNamed("work")->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), work.publicKey);
    // A placeholder has no public key to copy.
    EXPECT_FALSE(rowNamed("lab 的 Key")->copyButton()->isEnabled());

    // Another key is refused for the work record, which stays as it was.
    answers = {QString::fromStdString(privateKey.string())};
    rowNamed("work")->recoverButton()->click();
    EXPECT_EQ(shown.errorMessage(), "选择的私钥与这条 Key 记录的公钥不匹配");
    ASSERT_TRUE(rowNamed("work"));
    EXPECT_EQ(rowNamed("work")->record(), work);

    // The placeholder takes it under its own id and name, whatever the name field holds.
    shown.setErrorMessage(std::nullopt);
    // Starts the answers over, so the file just refused for the work record is offered again, now
    // for the placeholder.
    asked = 0;
    rowNamed("lab 的 Key")->recoverButton()->click();
    EXPECT_FALSE(shown.errorMessage());
    QApplication::processEvents();
    ASSERT_TRUE(rowNamed("lab 的 Key"));
    // The id has to stay the same, because the host finds its key through it.
    EXPECT_EQ(rowNamed("lab 的 Key")->record().id, lab.keyID);
    // Compared as a prefix, because the record's public key may carry a comment after the two
    // fields makePrivateKey returns.
    EXPECT_EQ(rowNamed("lab 的 Key")->record().publicKey.substr(0, labPublicKey.size()), labPublicKey);
    EXPECT_TRUE(rowNamed("lab 的 Key")->copyButton()->isEnabled());
    // The placeholder was filled in rather than joined by a third record.
    EXPECT_EQ(shown.keys().size(), 2u);

    // A recovery cancelled in the chooser leaves the next import an ordinary one: a new record
    // named by the field.
    const auto otherKey = folder / "other-key";
    ASSERT_FALSE(makePrivateKey(otherKey).empty());
    // The empty answer cancels the recovery; the second goes to the import button. If the
    // cancelled recovery were still pending, the import would be matched against the work record
    // and refused.
    answers = {std::nullopt, QString::fromStdString(otherKey.string())};
    asked = 0;
    rowNamed("work")->recoverButton()->click();
    sheet.importButton()->click();
    EXPECT_FALSE(shown.errorMessage()) << shown.errorMessage().value_or("");
    QApplication::processEvents();
    EXPECT_EQ(rowNamed("work")->record(), work);
    EXPECT_TRUE(rowNamed("typed name"));

    rowNamed("work")->deleteButton()->click();
    QApplication::processEvents();
    EXPECT_FALSE(rowNamed("work"));
    // Three records, the work key, the recovered lab key and the imported one, less the deleted
    // one.
    EXPECT_EQ(shown.keys().size(), 2u);
    EXPECT_TRUE(rowNamed("lab 的 Key") && rowNamed("typed name"));
}

// While a key is made the generate button holds only a spinner and takes no second press; the
// name field, the import button and every row's buttons stay usable.
TEST_F(KeyManagerTest, WhileAKeyIsMadeTheGenerateButtonShowsOnlyASpinner)
{
    auto& shown = makeModel();
    // Gives the list one row, whose buttons are checked while the next key is being made.
    runOnMainThread(shown.createKey("first"));
    KelvoKeyManagerSheet sheet(shown);
    sheet.show();
    EXPECT_FALSE(sheet.generateSpinner()->isVisible());
    EXPECT_EQ(sheet.generateButton()->text(), "生成");

    sheet.generateButton()->click();
    // Checked with no events run since the click, so the button has to change before any result
    // can arrive.
    EXPECT_TRUE(sheet.isGenerating());
    EXPECT_TRUE(sheet.generateSpinner()->isVisible());
    EXPECT_TRUE(sheet.generateSpinner()->spinning());
    EXPECT_TRUE(sheet.generateButton()->text().isEmpty());
    EXPECT_TRUE(sheet.generateButton()->icon().isNull());
    EXPECT_FALSE(sheet.generateButton()->isEnabled());
    // Disabled, it leaves the accent colour of the enabled button.
    const QPalette& look = sheet.generateButton()->palette();
    // Compares the two colour groups of one palette, so the test depends on no particular colour.
    EXPECT_NE(look.color(QPalette::Disabled, QPalette::Button), look.color(QPalette::Active, QPalette::Button));
    EXPECT_NE(look.color(QPalette::Disabled, QPalette::ButtonText), look.color(QPalette::Active, QPalette::ButtonText));
    // Qt ignores click() on a disabled button, so this must start nothing; the count at the end
    // confirms it.
    sheet.generateButton()->click();
    EXPECT_TRUE(sheet.nameField()->isEnabled());
    EXPECT_TRUE(sheet.importButton()->isEnabled());
    ASSERT_EQ(sheet.rows().size(), 1u);
    for (QPushButton* button : {sheet.rows()[0]->copyButton(), sheet.rows()[0]->recoverButton(),
             sheet.rows()[0]->renameButton(), sheet.rows()[0]->deleteButton()})
        EXPECT_TRUE(button->isEnabled()) << button->accessibleName().toStdString();

    ASSERT_TRUE(processEventsUntil([&] { return !sheet.isGenerating(); }));
    // The end restores what the start changed: spinner hidden and stopped, text back, button
    // enabled.
    EXPECT_FALSE(sheet.generateSpinner()->isVisible());
    EXPECT_FALSE(sheet.generateSpinner()->spinning());
    EXPECT_EQ(sheet.generateButton()->text(), "生成");
    EXPECT_TRUE(sheet.generateButton()->isEnabled());
    // The key made at the start plus one from the first press; a working second press would have
    // made it three.
    EXPECT_EQ(shown.keys().size(), 2u) << "the second press made nothing";
}

TEST(KeyManagerText, NamesAndAlgorithms)
{
    // A name of nothing but white space falls back to a fixed one, while a name with any other
    // character keeps its spaces.
    EXPECT_EQ(KelvoKeyManagerSheet::normalizedName(" \n"), "Imported Key");
    EXPECT_EQ(KelvoKeyManagerSheet::normalizedName(" a "), " a ");
    EXPECT_EQ(KelvoKeyManagerSheet::detectedAlgorithm("ssh-ed25519 AAAA c"), "Ed25519");
    // Leading spaces are skipped before the type is read.
    EXPECT_EQ(KelvoKeyManagerSheet::detectedAlgorithm("  ssh-rsa AAAA"), "RSA");
    EXPECT_EQ(KelvoKeyManagerSheet::detectedAlgorithm("ecdsa-sha2-nistp256 AAAA"), std::nullopt);
    // The type must be followed by a space; a tab does not end it, so this line counts as unknown.
    EXPECT_EQ(KelvoKeyManagerSheet::detectedAlgorithm("ssh-ed25519\tAAAA"), std::nullopt);
    EXPECT_EQ(KelvoKeyManagerSheet::detectedAlgorithm(""), std::nullopt);
}

} // namespace kelvo::test
