#pragma once

#include <QSize>
#include <QString>
#include <QToolButton>

class QPainter;
class QRectF;

namespace kelvo {

// The highlight behind a selected or hovered top-bar control: a rounded rectangle inset from
// the control's edges, white at opacity 0.11.
void paintKelvoTopBarHighlight(QPainter& painter, const QRectF& control);

// A chrome-less top-bar button whose face is a symbol centred in a fixed frame.
class KelvoTopBarButton : public QToolButton {
    Q_OBJECT

public:
    struct Look {
        QString symbol;
        double symbolSize = 12;
        double strokeWidth = 1.3;
        QSize frame;
    };

    explicit KelvoTopBarButton(const Look& look, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    QString symbol() const { return look_.symbol; }

    // A highlighted control shows the top-bar highlight; a hover-tracking one also while the
    // pointer is over it and it is enabled.
    void setHighlighted(bool highlighted);
    void setTracksHover(bool tracksHover);
    bool isHovered() const { return hovered_; }
    bool showsHighlight() const;

    QSize sizeHint() const override { return look_.frame; }
    QSize minimumSizeHint() const override { return look_.frame; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
    bool highlighted_ = false;
    bool tracksHover_ = false;
    bool hovered_ = false;
};

} // namespace kelvo
