#pragma once

#include <KelvoApp/Text/KelvoSyntaxLanguage.h>

#include <QAbstractScrollArea>
#include <QTextLayout>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvo {

// Numbered, coloured, selectable lines that never wrap. The numbers sit in a gutter of their
// own, so a selection takes the text only. Scrolling reports the 0-based top line. A row is laid
// out and coloured only when it first comes into view, so a long file costs only the lines
// looked at.
class KelvoCodeView : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr int numberWidth = 46;
    static constexpr int numberSpacing = 12;
    static constexpr int minimumRowHeight = 20;

    KelvoCodeView(std::vector<std::string> lines, KelvoSyntaxLanguage language, QWidget* parent = nullptr);
    ~KelvoCodeView() override;

    int lineCount() const { return static_cast<int>(lines_.size()); }
    // Every line, joined by line feeds.
    QString text() const;
    int topVisibleLine() const;
    void showLineAtTop(int line);
    // How many rows have been laid out and coloured so far.
    int builtRowCount() const { return static_cast<int>(rows_.size()); }
    // The colours of a line; none until its row has been built.
    QList<QTextLayout::FormatRange> formatsOf(int line) const;

    QString selectedText() const;
    void selectAll();
    void copy() const;

signals:
    void topVisibleLineChanged(int line);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Gutter;
    // A place in the text: a line and a UTF-16 offset in it.
    struct Position {
        int line = 0;
        int column = 0;
        auto operator<=>(const Position&) const = default;
    };

    QTextLayout& row(int line);
    int rowHeight() const { return rowHeight_; }
    Position positionAt(QPoint point);
    void paintGutter(QPaintEvent* event);
    void updateScrollRanges();
    void reportTopLine();

    std::vector<std::string> lines_;
    KelvoSyntaxLanguage language_;
    Gutter* gutter_;
    std::unordered_map<int, std::unique_ptr<QTextLayout>> rows_;
    int rowHeight_ = minimumRowHeight;
    int contentWidth_ = 0;
    int reportedTopLine_ = -1;
    Position anchor_;
    Position cursor_;
};

} // namespace kelvo
