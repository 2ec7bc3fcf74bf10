#pragma once

#include <KelvoApp/Model/KelvoWorkspaceStatus.h>

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace kelvo {

// The host page while its host is not connected: a symbol, a title that follows the status, a
// note and the connect button, which is disabled while a connection is being made.
class KelvoHostConnectScreen : public QWidget {
    Q_OBJECT

public:
    explicit KelvoHostConnectScreen(std::function<void()> onConnect, QWidget* parent = nullptr);

    void setStatus(const KelvoWorkspaceStatus& status);
    static QString title(const KelvoWorkspaceStatus& status);

    QLabel* titleLabel() const { return title_; }
    QPushButton* connectButton() const { return button_; }

private:
    QLabel* title_;
    QPushButton* button_;
};

} // namespace kelvo
