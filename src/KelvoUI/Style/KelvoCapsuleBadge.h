#pragma once

#include <QLabel>

namespace kelvo {

// A short text on a faint capsule, such as a key's algorithm.
class KelvoCapsuleBadge : public QLabel {
    Q_OBJECT

public:
    explicit KelvoCapsuleBadge(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kelvo
