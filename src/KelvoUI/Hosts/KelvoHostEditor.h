#pragma once

#include <KelvoApp/Hosts/KelvoHostTrust.h>
#include <KelvoApp/Model/KelvoHostProfile.h>
#include <KelvoCore/Trust/KelvoKeyRecord.h>

#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QButtonGroup;

namespace kelvo {

class KelvoHostIdentityBox;

// The sheet that adds or edits a saved host. It stores nothing: "保存" hands a complete
// profile to the callback and closes the sheet.
class KelvoHostEditor : public QDialog {
    Q_OBJECT

public:
    using OnSave = std::function<void(const KelvoHostProfile&)>;

    KelvoHostEditor(std::vector<KelvoKeyRecord> keys, const std::optional<KelvoHostProfile>& profile, OnSave onSave,
        QWidget* parent = nullptr);

    // Strict decimal: digits after at most one sign ("-" only for zero), 0 to 65535.
    static std::optional<std::uint16_t> parsePort(const QString& text);

    QLineEdit* nameField() const { return name_; }
    QLineEdit* hostField() const { return host_; }
    QLineEdit* portField() const { return port_; }
    QLineEdit* usernameField() const { return username_; }
    QComboBox* keyPicker() const { return keyPicker_; }
    QLabel* noKeysHint() const { return noKeysHint_; }
    QLabel* sshNote() const { return sshNote_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    KelvoHostProtocol connectionProtocol() const { return connectionProtocol_; }
    void setConnectionProtocol(KelvoHostProtocol protocol);
    const std::optional<KelvoUUID>& keyID() const { return keyID_; }
    // An edited host shows the identity this machine keeps for it, as it was saved, with the
    // way to forget it; a new host has none.
    void setTrust(KelvoHostTrust trust);
    KelvoHostIdentityBox* identityBox() const { return identityBox_; }

private:
    void showKey();
    void updateState();
    void saveProfile();

    std::vector<KelvoKeyRecord> keys_;
    OnSave onSave_;
    std::optional<KelvoHostProfile> saved_;
    std::optional<KelvoUUID> existingID_;
    std::optional<KelvoUUID> keyID_;
    KelvoHostProtocol connectionProtocol_ = KelvoHostProtocol::kelvo;
    QButtonGroup* protocols_;
    QLineEdit* name_;
    QLineEdit* host_;
    QLineEdit* port_;
    QLineEdit* username_;
    QComboBox* keyPicker_ = nullptr;
    QLabel* noKeysHint_ = nullptr;
    QLabel* sshNote_;
    QPushButton* save_;
    QPushButton* cancel_;
    KelvoHostIdentityBox* identityBox_ = nullptr;
};

} // namespace kelvo
