#include <KelvoUI/Style/KelvoPlainText.h>

#include <gtest/gtest.h>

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
    EXPECT_EQ(plainTextForAutomaticFormat("a < b"), "a < b");
}

} // namespace
} // namespace kelvo
