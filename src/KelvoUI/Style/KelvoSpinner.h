#pragma once

#include <QWidget>

class QTimer;

namespace kelvo {

// A small indeterminate progress indicator: a ring of fading spokes that turns while shown.
class KelvoSpinner : public QWidget {
    Q_OBJECT

public:
    explicit KelvoSpinner(int side = 16, QWidget* parent = nullptr);

    bool spinning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    static constexpr int spokes = 8;
    QTimer* turn_;
    int step_ = 0;
};

} // namespace kelvo
