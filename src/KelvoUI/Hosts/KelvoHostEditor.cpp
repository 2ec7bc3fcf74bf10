/*
 * Builds the dialog that adds or edits one host and keeps its fields, protocol buttons and key
 * choice consistent. The constructor fills the widgets from a given profile or from defaults,
 * connects the signals and then shows the first state. The chosen key and protocol live in keyID_
 * and connectionProtocol_, while host, port, user and name are read from the text fields when
 * needed. A change to these leads to updateState, which decides whether saving is possible, and
 * saveProfile joins both sources into one profile for the callback.
 */
#include <KelvoUI/Hosts/KelvoHostEditor.h>

#include <KelvoUI/Hosts/KelvoHostIdentityBox.h>
#include <KelvoUI/Style/KelvoTheme.h>

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include <pwd.h>
#include <unistd.h>

namespace kelvo {

namespace {

QString loginName()
{
    // getpwuid returns a pointer into storage that a later lookup may overwrite, so the name is
    // copied at once. If there is no entry and USER is unset, the result is empty and Save stays
    // disabled until a name is typed.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::fromLocal8Bit(qgetenv("USER"));
}

QString qt(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The style's pressed shade of a checked button barely differs on the dark window; the chosen
// protocol takes the accent colour instead.
void showChosen(QPushButton& segment, bool chosen)
{
    if (!chosen) {
        segment.setPalette(QPalette());
        return;
    }
    QPalette colours = segment.palette();
    colours.setColor(QPalette::Button, KelvoTheme::accent());
    colours.setColor(QPalette::ButtonText, Qt::white);
    segment.setPalette(colours);
}

} // namespace

std::optional<std::uint16_t> KelvoHostEditor::parsePort(const QString& text)
{
    QStringView digits = text;
    bool negative = false;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-')) {
        negative = digits.front() == u'-';
        digits = digits.mid(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + std::uint32_t(c.unicode() - u'0');
        // Checking after each digit keeps value far from the 32-bit limit however long the text
        // is: at most 65535 * 10 + 9 = 655359 is reached before the check. "65536" gets as far as
        // 6553 and fails on its last digit.
        if (value > 65535)
            return std::nullopt;
    }
    // The sign was stripped before the loop, so "-22" arrives here as 22 and is turned down, while
    // "-0" passes as 0.
    if (negative && value != 0)
        return std::nullopt;
    return std::uint16_t(value);
}

KelvoHostEditor::KelvoHostEditor(std::vector<KelvoKeyRecord> keys, const std::optional<KelvoHostProfile>& profile,
    OnSave onSave, QWidget* parent)
    : QDialog(parent)
    , keys_(std::move(keys))
    , onSave_(std::move(onSave))
    , protocols_(new QButtonGroup(this))
    , name_(new QLineEdit(this))
    , host_(new QLineEdit(this))
    , port_(new QLineEdit(this))
    , username_(new QLineEdit(this))
    , sshNote_(new QLabel(QStringLiteral("SSH 支持 Ed25519 与 RSA SHA-512 公钥认证；首次连接会保存主机密钥，后续若密钥变化将拒绝连接。"), this))
    , save_(new QPushButton(QStringLiteral("保存"), this))
    , cancel_(new QPushButton(QStringLiteral("取消"), this))
{
    setWindowTitle(profile ? QStringLiteral("编辑 Host") : QStringLiteral("添加 Host"));
    setMinimumSize(480, 390);
    if (profile) {
        // saved_ keeps the profile as it was given, for setTrust, whatever is typed afterwards.
        // existingID_ lets saveProfile hand back the same id instead of a new one.
        saved_ = profile;
        existingID_ = profile->id;
        keyID_ = profile->keyID;
        connectionProtocol_ = profile->connectionProtocol;
        name_->setText(QString::fromStdString(profile->name));
        host_->setText(QString::fromStdString(profile->host));
        port_->setText(QString::number(profile->port));
        username_->setText(QString::fromStdString(profile->username));
    } else {
        port_->setText(QStringLiteral("4433"));
        username_->setText(loginName());
    }
    // The form chooses the first key for a host that has none.
    if (!keyID_ && !keys_.empty())
        keyID_ = keys_.front().id;

    auto* column = new QVBoxLayout(this);
    auto* hostBox = new QGroupBox(QStringLiteral("主机"), this);
    auto* hostForm = new QFormLayout(hostBox);
    auto* protocolRow = new QHBoxLayout;
    for (const auto protocol : KelvoHostProtocol::allCases()) {
        auto* segment = new QPushButton(qt(protocol.title()), hostBox);
        segment->setCheckable(true);
        segment->setChecked(protocol == connectionProtocol_);
        // The toggled signal is connected only after the initial setChecked, so the starting
        // colour has to be set by hand.
        showChosen(*segment, segment->isChecked());
        connect(segment, &QAbstractButton::toggled, segment, [segment](bool chosen) { showChosen(*segment, chosen); });
        // The enum value serves as the button id, which is how idClicked and setConnectionProtocol
        // get from button to protocol and back.
        protocols_->addButton(segment, int(KelvoHostProtocol::Value(protocol)));
        protocolRow->addWidget(segment);
    }
    protocols_->setExclusive(true);
    hostForm->addRow(QStringLiteral("协议"), protocolRow);
    name_->setPlaceholderText(QStringLiteral("名称，例如 Home Server"));
    host_->setPlaceholderText(QStringLiteral("IP 或域名"));
    port_->setPlaceholderText(QStringLiteral("端口"));
    username_->setPlaceholderText(QStringLiteral("Unix 用户"));
    hostForm->addRow(QStringLiteral("名称"), name_);
    hostForm->addRow(QStringLiteral("IP 或域名"), host_);
    hostForm->addRow(QStringLiteral("端口"), port_);
    hostForm->addRow(QStringLiteral("Unix 用户"), username_);
    column->addWidget(hostBox);

    auto* keyBox = new QGroupBox(QStringLiteral("身份密钥"), this);
    auto* keyColumn = new QVBoxLayout(keyBox);
    if (keys_.empty()) {
        noKeysHint_ = new QLabel(QStringLiteral("请先在密钥管理中生成或导入一把 Ed25519 或 RSA Key。"), keyBox);
        noKeysHint_->setWordWrap(true);
        noKeysHint_->setForegroundRole(QPalette::PlaceholderText);
        keyColumn->addWidget(noKeysHint_);
    } else {
        auto* keyForm = new QFormLayout;
        keyPicker_ = new QComboBox(keyBox);
        // The placeholder takes index 0, so keys_[i] sits at index i + 1; the handler below and
        // showKey both rely on that shift.
        keyPicker_->addItem(QStringLiteral("请选择"));
        for (const auto& key : keys_)
            keyPicker_->addItem(QString::fromStdString(key.name), QString::fromStdString(key.id.uppercaseText()));
        keyForm->addRow(QStringLiteral("Key"), keyPicker_);
        keyColumn->addLayout(keyForm);
        // activated fires only for a choice made by the user, so setCurrentIndex in showKey does
        // not write back to keyID_. Index 0 clears the key and index 2 selects keys_[1].
        connect(keyPicker_, &QComboBox::activated, this, [this](int index) {
            keyID_ = index <= 0 ? std::nullopt : std::optional(keys_[std::size_t(index - 1)].id);
            updateState();
        });
    }
    sshNote_->setWordWrap(true);
    sshNote_->setForegroundRole(QPalette::PlaceholderText);
    keyColumn->addWidget(sshNote_);
    column->addWidget(keyBox);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    buttons->addWidget(save_);
    save_->setDefault(true);
    column->addLayout(buttons);

    connect(protocols_, &QButtonGroup::idClicked, this,
        [this](int id) { setConnectionProtocol(KelvoHostProtocol::Value(id)); });
    for (auto* field : {host_, port_, username_, name_})
        connect(field, &QLineEdit::textChanged, this, &KelvoHostEditor::updateState);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &KelvoHostEditor::saveProfile);
    showKey();
    updateState();
}

void KelvoHostEditor::setTrust(KelvoHostTrust trust)
{
    if (!saved_ || identityBox_)
        return;
    identityBox_ = new KelvoHostIdentityBox(std::move(trust), *saved_, this);
    // Below the host and its key, above the stretch and the buttons.
    static_cast<QVBoxLayout*>(layout())->insertWidget(2, identityBox_);
}

void KelvoHostEditor::setConnectionProtocol(KelvoHostProtocol protocol)
{
    const KelvoHostProtocol previous = connectionProtocol_;
    connectionProtocol_ = protocol;
    protocols_->button(int(KelvoHostProtocol::Value(protocol)))->setChecked(true);
    if (previous == protocol) {
        updateState();
        return;
    }
    // The port follows the protocol only while it still reads as the old protocol's default; a
    // different port typed by the user survives the switch. The comparison is on text, so a
    // default written with a plus sign or a leading zero counts as different.
    if (port_->text() == QString::number(previous.defaultPort()))
        port_->setText(QString::number(protocol.defaultPort()));
    const bool listed
        = keyID_ && std::any_of(keys_.begin(), keys_.end(), [&](const KelvoKeyRecord& key) { return key.id == *keyID_; });
    // The id may name a key that is not in keys_. Switching the protocol replaces such an id with
    // the first key, or with none when the list is empty; a listed key is kept.
    if (!listed)
        keyID_ = keys_.empty() ? std::nullopt : std::optional(keys_.front().id);
    showKey();
    updateState();
}

void KelvoHostEditor::showKey()
{
    if (!keyPicker_)
        return;
    // -1 leaves the picker blank for an id that matches no key, in contrast to 0, the placeholder,
    // for no id at all.
    int index = keyID_ ? -1 : 0;
    for (std::size_t i = 0; keyID_ && i < keys_.size(); ++i) {
        if (keys_[i].id == *keyID_)
            index = int(i) + 1;
    }
    keyPicker_->setCurrentIndex(index);
}

void KelvoHostEditor::updateState()
{
    sshNote_->setVisible(connectionProtocol_ == KelvoHostProtocol::ssh);
    save_->setEnabled(!host_->text().isEmpty() && !username_->text().isEmpty() && keyID_.has_value()
        && parsePort(port_->text()).has_value());
}

void KelvoHostEditor::saveProfile()
{
    // Repeats the checks on the two values dereferenced below. Empty host and user fields are not
    // tested here; the disabled save button is what holds them back.
    const auto port = parsePort(port_->text());
    if (!port || !keyID_)
        return;
    KelvoHostProfile profile;
    profile.id = existingID_.value_or(KelvoUUID::random());
    // An empty name is replaced by the host text; a name made of spaces counts as given.
    profile.name = (name_->text().isEmpty() ? host_->text() : name_->text()).toStdString();
    profile.host = host_->text().toStdString();
    profile.port = *port;
    profile.username = username_->text().toStdString();
    profile.keyID = *keyID_;
    profile.connectionProtocol = connectionProtocol_;
    onSave_(profile);
    accept();
}

} // namespace kelvo
