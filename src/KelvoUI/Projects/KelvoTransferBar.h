#pragma once

#include <KelvoApp/Files/KelvoTransfer.h>

#include <QWidget>

#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kelvo {

// The strip under a project's file tree that shows the running transfer: its title, the
// bytes done and expected, a bar, and a button that cancels it.
class KelvoTransferBar : public QWidget {
    Q_OBJECT

public:
    explicit KelvoTransferBar(QWidget* parent = nullptr);

    void show(const KelvoTransfer& transfer);

    // "准备中" while the total is unknown, else both counts in decimal units.
    static std::string byteProgress(const KelvoTransfer& transfer);

    QString titleText() const;
    QString bytesText() const;
    // The bar's value in thousandths.
    int progressValue() const;
    QPushButton* cancelButton() const { return cancel_; }

signals:
    void cancelRequested();

private:
    QLabel* title_;
    QLabel* bytes_;
    QProgressBar* progress_;
    QPushButton* cancel_;
};

} // namespace kelvo
