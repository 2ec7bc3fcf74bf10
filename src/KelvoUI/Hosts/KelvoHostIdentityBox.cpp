/*
 * Shows the identity kept for one saved host and lets the user drop it after a confirmation.
 * showKept is the single place that turns the stored fingerprints into label text and button
 * state; it runs on construction and again after each attempt to forget. Clicking the button only
 * opens the confirmation, whose own button leads to forgetKept. Both the confirmation and the
 * failure alert go through showDialog, which opens them without blocking.
 */
#include <KelvoUI/Hosts/KelvoHostIdentityBox.h>

#include <KelvoUI/Style/KelvoDialogFocus.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvo {

namespace {

QString keptTitle(const KelvoHostProfile& host)
{
    return host.connectionProtocol == KelvoHostProtocol::ssh ? QStringLiteral("已保存的 SSH 主机密钥：")
                                                             : QStringLiteral("已固定的 Kelvo Host 证书：");
}

} // namespace

// The box holds its own copy of the host, so it keeps working with the profile as saved while the
// editor's fields change.
KelvoHostIdentityBox::KelvoHostIdentityBox(KelvoHostTrust trust, KelvoHostProfile host, QWidget* parent)
    : QGroupBox(QStringLiteral("主机身份"), parent)
    , trust_(std::move(trust))
    , host_(std::move(host))
    , kept_(new QLabel(this))
    , forget_(new QPushButton(QStringLiteral("忘记已保存的身份…"), this))
{
    auto* column = new QVBoxLayout(this);
    // Fingerprints come from files the user can edit: shown as text, never as markup.
    kept_->setTextFormat(Qt::PlainText);
    kept_->setWordWrap(true);
    kept_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(kept_);
    column->addWidget(forget_, 0, Qt::AlignLeft);
    connect(forget_, &QPushButton::clicked, this, &KelvoHostIdentityBox::askToForget);
    showKept();
}

void KelvoHostIdentityBox::showKept()
{
    std::vector<std::string> fingerprints;
    try {
        fingerprints = trust_.fingerprints(host_);
    } catch (const std::exception& error) {
        kept_->setText(QStringLiteral("无法读取已保存的身份：") + QString::fromStdString(error.what()));
        forget_->setEnabled(false);
        return;
    }
    if (fingerprints.empty()) {
        kept_->setText(QStringLiteral("尚未保存此 Host 的身份；首次连接时会记住服务端提供的身份。"));
        forget_->setEnabled(false);
        return;
    }
    QString text = keptTitle(host_);
    for (const auto& fingerprint : fingerprints)
        text += "\n" + QString::fromStdString(fingerprint);
    kept_->setText(text);
    // Needed because an earlier call may have disabled the button, for instance when reading
    // failed.
    forget_->setEnabled(true);
}

void KelvoHostIdentityBox::askToForget()
{
    const QString title = QStringLiteral("忘记 ") + QString::fromStdString(host_.name) + QStringLiteral(" 的已保存身份？");
    auto* confirmation = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    confirmation->setTextFormat(Qt::PlainText);
    confirmation->setInformativeText(
        QStringLiteral("下次连接时会信任服务端提供的身份并重新保存。请先确认服务端确实更换了密钥，否则可能连接到冒充的服务端。"));
    QPushButton* forget = confirmation->addButton(QStringLiteral("忘记"), QMessageBox::DestructiveRole);
    // Cancel is the default button, so pressing Enter straight away leaves the identity in place.
    confirmation->setDefaultButton(confirmation->addButton(QStringLiteral("取消"), QMessageBox::RejectRole));
    connect(forget, &QPushButton::clicked, this, &KelvoHostIdentityBox::forgetKept);
    showDialog(confirmation);
}

void KelvoHostIdentityBox::forgetKept()
{
    try {
        trust_.forget(host_);
    } catch (const std::exception& error) {
        auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("无法忘记已保存的身份"),
            QStringLiteral("无法忘记已保存的身份"), QMessageBox::NoButton, this);
        alert->setTextFormat(Qt::PlainText);
        alert->setInformativeText(QString::fromStdString(error.what()));
        alert->addButton(QStringLiteral("好"), QMessageBox::AcceptRole);
        // The confirmation is still closing; the alert takes its place.
        QMetaObject::invokeMethod(
            this, [this, alert] { showDialog(alert); }, Qt::QueuedConnection);
    }
    // Runs after a failure too, so the label and the button show what is stored now rather than
    // what was expected.
    showKept();
}

void KelvoHostIdentityBox::showDialog(QMessageBox* dialog)
{
    dialog_ = dialog;
    // open() returns at once, so the dialog cannot be deleted here. It is deleted once it has
    // finished, and dialog_, being a QPointer, then becomes null by itself.
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    returnFocusOnClose(*dialog);
    dialog->open();
}

} // namespace kelvo
