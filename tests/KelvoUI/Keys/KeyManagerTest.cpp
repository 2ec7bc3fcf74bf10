#include "KelvoApp/Model/AppModelTestSupport.h"

#include <KelvoUI/Keys/KelvoKeyManagerSheet.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <fstream>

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
