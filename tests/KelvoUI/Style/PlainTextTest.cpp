/*
 * Checks two escapes that keep text as typed in Qt widgets, one against being read as markup and
 * one against ampersands being read as shortcut marks, with Qt's own parsers as the judge.
 */
#include <KelvoUI/Style/KelvoPlainText.h>

#include <gtest/gtest.h>

#include <QKeySequence>
#include <QTextDocument>

namespace kelvo {
namespace {

// What a label or tool tip in Qt's automatic format shows of the text.
QString shownInAutomaticFormat(const QString& text)
{
    QTextDocument document;
    if (Qt::mightBeRichText(text))
        document.setHtml(text);
    else
        document.setPlainText(text);
    return document.toPlainText();
}

TEST(PlainTextForAutomaticFormat, HostTextsShowAsTyped)
{
    for (const QString text : {"vim ~/notes.txt", "<b>lost</b>", "<img src=x> a & b", "a < b > c", "<i>x</i>  two  spaces",
             "&amp; stays"})
        EXPECT_EQ(shownInAutomaticFormat(plainTextForAutomaticFormat(text)), text) << text.toStdString();
    // Text that Qt does not take for markup passes through without entities.
    EXPECT_EQ(plainTextForAutomaticFormat("a < b"), "a < b");
}

TEST(PlainTextForMnemonicLabel, EveryAmpersandIsDoubled)
{
    const std::pair<QString, QString> texts[] = {
        {"a.txt", "a.txt"}, {"a&b.c", "a&&b.c"}, {"&&x&", "&&&&x&&"}, {"", ""}, {"R&D ü&€", "R&&D ü&&€"}};
    for (const auto& [text, label] : texts) {
        EXPECT_EQ(plainTextForMnemonicLabel(text), label) << text.toStdString();
        // A single ampersand would make a shortcut, as "a&b.c" gives Alt+B; a doubled one is a
        // literal character.
        EXPECT_TRUE(QKeySequence::mnemonic(plainTextForMnemonicLabel(text)).isEmpty()) << text.toStdString();
    }
}

} // namespace
} // namespace kelvo
