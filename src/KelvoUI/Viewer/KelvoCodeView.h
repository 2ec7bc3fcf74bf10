#pragma once

#include <KelvoApp/Text/KelvoSyntaxLanguage.h>

#include <QPlainTextEdit>
#include <QTextBlock>

#include <string>
#include <vector>

namespace kelvo {

// Numbered, coloured, selectable lines that never wrap. The numbers sit in a gutter of their
// own, so a selection takes the text only. Scrolling reports the 0-based top line. A line is
// coloured when it first comes into view, so a long file costs only the lines looked at.
class KelvoCodeView : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int numberWidth = 46;
    static constexpr int numberSpacing = 12;

    KelvoCodeView(const std::vector<std::string>& lines, KelvoSyntaxLanguage language, QWidget* parent = nullptr);

    int topVisibleLine() const;
    void showLineAtTop(int line);
    // How many lines have been coloured so far.
    int highlightedLineCount() const { return highlightedLineCount_; }

signals:
    void topVisibleLineChanged(int line);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class Gutter;
    void paintGutter(QPaintEvent* event);
    void highlightVisibleLines();
    void highlight(QTextBlock block);

    KelvoSyntaxLanguage language_;
    Gutter* gutter_;
    int highlightedLineCount_ = 0;
    int reportedTopLine_ = -1;
};

} // namespace kelvo
