#pragma once

#include <KelvoApp/Text/KelvoSyntaxLanguage.h>

#include <QPlainTextEdit>
#include <QSyntaxHighlighter>

#include <string>
#include <vector>

namespace kelvo {

// Colours each line by itself with the line tokenizer.
class KelvoLineHighlighter : public QSyntaxHighlighter {
    Q_OBJECT

public:
    KelvoLineHighlighter(QTextDocument* document, KelvoSyntaxLanguage language);

protected:
    void highlightBlock(const QString& text) override;

private:
    KelvoSyntaxLanguage language_;
};

// Numbered, coloured, selectable lines that never wrap. The numbers sit in a gutter of their
// own, so a selection takes the text only. Scrolling reports the 0-based top line.
class KelvoCodeView : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int numberWidth = 46;
    static constexpr int numberSpacing = 12;

    KelvoCodeView(const std::vector<std::string>& lines, KelvoSyntaxLanguage language, QWidget* parent = nullptr);

    int topVisibleLine() const;
    void showLineAtTop(int line);

signals:
    void topVisibleLineChanged(int line);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Gutter;
    void paintGutter(QPaintEvent* event);

    Gutter* gutter_;
    int reportedTopLine_ = -1;
};

} // namespace kelvo
