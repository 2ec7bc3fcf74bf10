#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

namespace kelvo {

// The standard empty page: a large symbol, a title, an optional description and an optional
// prominent button, centred.
class KelvoEmptyState : public QWidget {
    Q_OBJECT

public:
    struct Action {
        QString title;
        std::function<void()> run;
    };

    KelvoEmptyState(const QString& symbol, const QString& title, const QString& description = {},
        std::optional<Action> action = std::nullopt, QWidget* parent = nullptr);

    QPushButton* button() const { return button_; }

private:
    QPushButton* button_ = nullptr;
};

} // namespace kelvo
