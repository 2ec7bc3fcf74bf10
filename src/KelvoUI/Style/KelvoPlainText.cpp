/*
 * Escapes text for widgets that would otherwise read markup or shortcuts in it.
 */
#include <KelvoUI/Style/KelvoPlainText.h>

#include <QTextDocument>

namespace kelvo {

QString plainTextForAutomaticFormat(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // pre-wrap keeps the line breaks and runs of spaces that HTML would collapse.
    return "<p style='white-space:pre-wrap'>" + text.toHtmlEscaped() + "</p>";
}

QString plainTextForMnemonicLabel(const QString& text)
{
    QString escaped = text;
    return escaped.replace('&', QStringLiteral("&&"));
}

} // namespace kelvo
