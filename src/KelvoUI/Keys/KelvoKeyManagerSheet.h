#pragma once

// Qt first: moc cannot read the standard comparison header when it comes first.
#include <QDialog>
#include <QString>

#include <KelvoCore/Trust/KelvoKeyRecord.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kelvo {

class KelvoAppModel;
class KelvoKeyRow;
class KelvoSpinner;

// The sheet that lists the keys of the model and generates, imports, re-imports, renames,
// copies and deletes them. Every key operation is the model's.
class KelvoKeyManagerSheet : public QDialog {
    Q_OBJECT

public:
    // Chooses the file to import; none when the user cancels.
    using ChooseFile = std::function<std::optional<QString>(QWidget* parent)>;

    // Asks for a key's new name, starting from its current one; none when the user cancels.
    using AskName = std::function<std::optional<QString>(QWidget* parent, const QString& current)>;

    explicit KelvoKeyManagerSheet(KelvoAppModel& model, ChooseFile chooseFile = {}, QWidget* parent = nullptr);

    // The name field trimmed, "Imported Key" when that leaves nothing; otherwise as typed.
    static std::string normalizedName(const QString& keyName);
    // "Ed25519", "RSA" or nothing, by the key type of an authorized-keys line.
    static std::optional<QString> detectedAlgorithm(const std::string& publicKey);
    // The computer's name, "Linux" when it has none.
    static QString currentDeviceName();

    QLineEdit* nameField() const { return name_; }
    QPushButton* generateButton() const { return generate_; }
    // Shown in the generate button, alone, while a key is being made.
    KelvoSpinner* generateSpinner() const { return generating_; }
    bool isGenerating() const;
    QPushButton* importButton() const { return import_; }
    QWidget* keyList() const { return list_; }
    // The rows of the listed keys, in the model's order.
    std::vector<KelvoKeyRow*> rows() const;
    // Where no keyring service runs: what that means, and the offer of the file store.
    QLabel* keyStoreNotice() const { return keyStoreNotice_; }
    QPushButton* fileStoreButton() const { return fileStore_; }
    QPushButton* createCollectionButton() const { return createCollection_; }
    void setAskName(AskName askName) { askName_ = std::move(askName); }
    // Imports the file as a new key, or as the private key of `replacing`.
    void importFile(const QString& path, const std::optional<KelvoKeyRecord>& replacing);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildList();
    void showKeyStore();
    void generate();
    void showGenerating(bool busy);

    KelvoAppModel& model_;
    ChooseFile chooseFile_;
    AskName askName_;
    QLineEdit* name_;
    QPushButton* generate_;
    KelvoSpinner* generating_;
    QPushButton* import_;
    QLabel* keyStoreNotice_;
    QPushButton* createCollection_;
    QPushButton* fileStore_;
    QWidget* list_;
    QVBoxLayout* rows_;
};

} // namespace kelvo
