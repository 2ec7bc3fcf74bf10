/*
 * Collects a device and line parameters into one configuration and hands it to a callback when the
 * user connects. The line pickers write directly into that configuration. The device picker is
 * rebuilt from the workspace's port list: each new listing first goes through the port rule, which
 * settles the device path, and then into the picker, which displays it. The connect button is
 * enabled only while the path is not empty.
 */
#include <KelvoUI/Serial/KelvoSerialConnectionSheet.h>

#include <KelvoUI/Serial/KelvoSerialWorkspace.h>

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvo {

namespace {

// Arithmetic raw values are printed as numbers, so a raw value of 9600 reads "9600"; other raw
// values are taken as UTF-8 text with an explicit length, so they need no terminator.
template <typename Setting>
QString optionText(Setting setting)
{
    const auto raw = KelvoSerialSetting<Setting>::rawValue(setting);
    if constexpr (std::is_arithmetic_v<decltype(raw)>)
        return QString::number(raw);
    else
        return QString::fromUtf8(std::string_view(raw).data(), qsizetype(std::string_view(raw).size()));
}

// A picker over every case of one line setting, bound to a field of the configuration.
template <typename Setting>
QComboBox* settingPicker(QWidget* parent, Setting& field)
{
    auto* picker = new QComboBox(parent);
    const auto cases = KelvoSerialSetting<Setting>::allCases();
    for (const Setting setting : cases)
        picker->addItem(optionText(setting));
    // The items are in the order of the cases, so an item's index is also its case's index.
    picker->setCurrentIndex(int(std::find(cases.begin(), cases.end(), field) - cases.begin()));
    // The activated signal comes only from the user's choice, not from setCurrentIndex. The
    // handler keeps a reference to the field, which must stay valid as long as the picker can
    // signal, and its own copy of the cases.
    QObject::connect(picker, &QComboBox::activated, parent, [&field, cases](int index) {
        if (index >= 0 && std::size_t(index) < cases.size())
            field = cases[std::size_t(index)];
    });
    return picker;
}

} // namespace

// With ports {a, b}, a current path of b stays b; with {a, c} it becomes a; with no ports it
// becomes empty, which also drops a device that was unplugged.
std::string KelvoSerialConnectionSheet::devicePathAfterPortRule(
    const std::string& current, const std::vector<std::string>& ports)
{
    if (std::find(ports.begin(), ports.end(), current) != ports.end())
        return current;
    return ports.empty() ? std::string() : ports.front();
}

KelvoSerialConnectionSheet::KelvoSerialConnectionSheet(KelvoSerialWorkspace& workspace, OnConnect onConnect, QWidget* parent)
    : QDialog(parent)
    , workspace_(workspace)
    , onConnect_(std::move(onConnect))
    , devices_(new QComboBox(this))
    , refresh_(new QPushButton(QStringLiteral("刷新"), this))
    , connect_(new QPushButton(QStringLiteral("连接"), this))
    , cancel_(new QPushButton(QStringLiteral("取消"), this))
{
    setWindowTitle(QStringLiteral("连接串口"));
    setMinimumSize(500, 480);
    auto* column = new QVBoxLayout(this);

    auto* deviceBox = new QGroupBox(QStringLiteral("设备"), this);
    auto* deviceForm = new QFormLayout(deviceBox);
    deviceForm->addRow(QStringLiteral("串口"), devices_);
    auto* hint = new QHBoxLayout;
    auto* hintText = new QLabel(QStringLiteral("只显示 /dev/ttyS*、/dev/ttyUSB*、/dev/ttyACM*、/dev/ttyAMA*、/dev/rfcomm* 与 /dev/serial/by-id/ 下的串口设备"), deviceBox);
    hintText->setForegroundRole(QPalette::PlaceholderText);
    hint->addWidget(hintText);
    hint->addStretch(1);
    hint->addWidget(refresh_);
    deviceForm->addRow(hint);
    column->addWidget(deviceBox);

    auto* lineBox = new QGroupBox(QStringLiteral("线路参数"), this);
    auto* lineForm = new QFormLayout(lineBox);
    // Only this picker is kept in a member, for its accessor; the other line pickers are reached
    // through their parent.
    baudRates_ = settingPicker(this, configuration_.baudRate);
    lineForm->addRow(QStringLiteral("波特率"), baudRates_);
    lineForm->addRow(QStringLiteral("数据位"), settingPicker(this, configuration_.dataBits));
    lineForm->addRow(QStringLiteral("校验"), settingPicker(this, configuration_.parity));
    lineForm->addRow(QStringLiteral("停止位"), settingPicker(this, configuration_.stopBits));
    lineForm->addRow(QStringLiteral("流控"), settingPicker(this, configuration_.flowControl));
    column->addWidget(lineBox);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    buttons->addWidget(connect_);
    connect_->setDefault(true);
    column->addLayout(buttons);

    // Since activated ignores changes made in code, refilling the list in showPorts cannot
    // overwrite the path. The placeholder item carries an empty string, so choosing it leaves
    // connecting disabled.
    connect(devices_, &QComboBox::activated, this, [this](int index) {
        configuration_.devicePath = devices_->itemData(index).toString().toStdString();
        connect_->setEnabled(!configuration_.devicePath.empty());
    });
    // While the sheet is visible, the workspace's signal has already applied the rule when the
    // direct call repeats it. The repeat is harmless: a listed or empty result maps to itself.
    connect(refresh_, &QPushButton::clicked, this, [this] {
        workspace_.refreshPorts();
        selectFirstPortIfNeeded();
    });
    // A hidden sheet skips new listings, because showEvent lists the ports and applies the rule
    // when it appears.
    connect(&workspace_, &KelvoSerialWorkspace::availablePortsChanged, this, [this] {
        if (isVisible())
            selectFirstPortIfNeeded();
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(connect_, &QPushButton::clicked, this, [this] {
        if (configuration_.devicePath.empty())
            return;
        // The callback receives the configuration before accept closes the sheet. It must hold a
        // function, as calling an empty std::function throws.
        onConnect_(configuration_);
        accept();
    });
    // Fills the picker from the listing the workspace already has; the port rule waits until the
    // sheet is shown.
    showPorts();
}

void KelvoSerialConnectionSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    workspace_.refreshPorts();
    selectFirstPortIfNeeded();
}

void KelvoSerialConnectionSheet::selectFirstPortIfNeeded()
{
    // The path is settled first because showPorts selects the item that matches it.
    configuration_.devicePath = devicePathAfterPortRule(configuration_.devicePath, workspace_.availablePorts());
    showPorts();
}

void KelvoSerialConnectionSheet::showPorts()
{
    devices_->clear();
    const auto& ports = workspace_.availablePorts();
    // The placeholder keeps the picker from being blank, and its empty data marks it as no device.
    if (ports.empty())
        devices_->addItem(QStringLiteral("没有发现串口"), QString());
    for (const auto& port : ports)
        devices_->addItem(QString::fromStdString(port), QString::fromStdString(port));
    const auto current = std::find(ports.begin(), ports.end(), configuration_.devicePath);
    // A path found third in the list selects index 2; one that is not listed falls back to index 0
    // without changing the configuration.
    devices_->setCurrentIndex(current == ports.end() ? 0 : int(current - ports.begin()));
    connect_->setEnabled(!configuration_.devicePath.empty());
}

} // namespace kelvo
