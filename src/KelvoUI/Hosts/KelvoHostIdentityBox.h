#pragma once

#include <KelvoApp/Hosts/KelvoHostTrust.h>

#include <QGroupBox>
#include <QPointer>

class QLabel;
class QMessageBox;
class QPushButton;

namespace kelvo {

// The host editor's "主机身份": the fingerprint this machine keeps for the saved host and a
// deliberate, confirmed way to forget it after the server's key has changed.
class KelvoHostIdentityBox : public QGroupBox {
    Q_OBJECT

public:
    KelvoHostIdentityBox(KelvoHostTrust trust, KelvoHostProfile host, QWidget* parent = nullptr);

    QLabel* keptIdentity() const { return kept_; }
    QPushButton* forgetButton() const { return forget_; }
    // The open confirmation, or the alert of a failed forget; null when none is open.
    QMessageBox* dialog() const { return dialog_; }

private:
    void showKept();
    void askToForget();
    void forgetKept();
    void showDialog(QMessageBox* dialog);

    KelvoHostTrust trust_;
    KelvoHostProfile host_;
    QLabel* kept_;
    QPushButton* forget_;
    QPointer<QMessageBox> dialog_;
};

} // namespace kelvo
