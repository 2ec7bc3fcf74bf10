#pragma once

#include <KelvoApp/Serial/KelvoSerialConfiguration.h>

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QPushButton;

namespace kelvo {

class KelvoSerialWorkspace;

// The sheet that picks a serial device and its line parameters and opens a terminal on it.
// Each sheet starts from the default parameters; the device follows the port rule.
class KelvoSerialConnectionSheet : public QDialog {
    Q_OBJECT

public:
    using OnConnect = std::function<void(const KelvoSerialConfiguration&)>;

    KelvoSerialConnectionSheet(KelvoSerialWorkspace& workspace, OnConnect onConnect, QWidget* parent = nullptr);

    // The chosen device stays while listed; otherwise the first listed one, or none.
    static std::string devicePathAfterPortRule(const std::string& current, const std::vector<std::string>& ports);

    const KelvoSerialConfiguration& configuration() const { return configuration_; }
    QComboBox* devicePicker() const { return devices_; }
    QComboBox* baudRatePicker() const { return baudRates_; }
    QPushButton* refreshButton() const { return refresh_; }
    QPushButton* connectButton() const { return connect_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void selectFirstPortIfNeeded();
    void showPorts();

    KelvoSerialWorkspace& workspace_;
    OnConnect onConnect_;
    KelvoSerialConfiguration configuration_;
    QComboBox* devices_;
    QComboBox* baudRates_;
    QPushButton* refresh_;
    QPushButton* connect_;
    QPushButton* cancel_;
};

} // namespace kelvo
