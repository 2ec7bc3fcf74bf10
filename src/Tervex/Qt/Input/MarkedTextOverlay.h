#pragma once

#include <QColor>
#include <QFont>
#include <QTextLayout>
#include <QWidget>

namespace tervex {

// Shows the text an input method is composing over the terminal, starting at the caret: the
// first line runs from the caret, later lines from the left margin, every character one cell
// wide, with a band of the terminal's background behind each line only.
class MarkedTextOverlay : public QWidget {
    Q_OBJECT

public:
    explicit MarkedTextOverlay(QWidget* parent);

    struct Style {
        QFont font;
        QColor foreground;
        QColor background;
        QSizeF cell;
    };

    // Lays the text out from the caret's top-left corner within a view of `viewWidth`.
    void setMarkedText(const QString& text, const Style& style, QPointF caret, int viewWidth);
    const QString& text() const { return text_; }
    int lineCount() const { return layout_.lineCount(); }

    static constexpr int margin = 4;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Style style_;
    QTextLayout layout_;
};

} // namespace tervex
