#pragma once

// Qt first: moc cannot read the standard comparison header when it comes first.
#include <QFrame>
#include <QString>

#include <KelvoCore/Trust/KelvoKeyRecord.h>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kelvo {

class KelvoCapsuleBadge;

// One key of the key manager: its icon, name, algorithm badge and the copy, recover, rename and
// delete buttons; its public key, or how to recover a key this device lacks; where it is kept.
// The row only asks: the sheet carries out each request.
class KelvoKeyRow : public QFrame {
    Q_OBJECT

public:
    // `algorithm` names the key type for the badge; `storeText` says where a protected key is kept.
    KelvoKeyRow(const KelvoKeyRecord& record, const std::optional<QString>& algorithm, const QString& storeText,
        QWidget* parent = nullptr);

    const KelvoKeyRecord& record() const { return record_; }
    // "touchid" for a key that unlocks only after the owner's check, else "key.fill".
    const QString& iconSymbol() const { return iconSymbol_; }
    QLabel* icon() const { return icon_; }
    QLabel* name() const { return name_; }
    // None for a key type without a badge.
    KelvoCapsuleBadge* badge() const { return badge_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* recoverButton() const { return recover_; }
    QPushButton* renameButton() const { return rename_; }
    QPushButton* deleteButton() const { return delete_; }
    // The public key as shown, or the line telling how to recover the private key.
    QString publicKeyText() const;
    QLabel* status() const { return status_; }
    QString statusSymbol() const { return statusSymbol_; }

signals:
    void copyRequested();
    void recoverRequested();
    void renameRequested();
    void deleteRequested();

private:
    QWidget* makePublicKeyLine();
    QWidget* makeStatusLine(const QString& storeText);

    KelvoKeyRecord record_;
    QString iconSymbol_;
    QString statusSymbol_;
    QLabel* icon_;
    QLabel* name_;
    KelvoCapsuleBadge* badge_ = nullptr;
    QPushButton* copy_;
    QPushButton* recover_;
    QPushButton* rename_;
    QPushButton* delete_;
    QPlainTextEdit* publicKey_ = nullptr;
    QLabel* missingKey_ = nullptr;
    QLabel* status_ = nullptr;
};

} // namespace kelvo
