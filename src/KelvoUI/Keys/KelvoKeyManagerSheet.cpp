/*
 * Presents the model's keys as rows and passes requests to create, import, rename or delete a key
 * on to the model. Results do not come back as return values: the model's keysChanged and
 * keyStoreChanged signals trigger rebuildList and showKeyStore, which redraw from the model's
 * present state. Generating runs as a coroutine, with the spinner's visibility serving as the busy
 * flag that generate and showKeyStore consult. File and name prompts go through replaceable
 * functions, so a caller can supply its own.
 */
#include <KelvoUI/Keys/KelvoKeyManagerSheet.h>

#include <KelvoApp/Model/KelvoAppModel.h>
#include <KelvoApp/Support/KelvoMainThreadExecutor.h>
#include <KelvoUI/Keys/KelvoKeyRow.h>
#include <KelvoUI/Style/KelvoEmptyState.h>
#include <KelvoUI/Style/KelvoIcon.h>
#include <KelvoUI/Style/KelvoSpinner.h>
#include <KelvoUI/Style/KelvoTheme.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSysInfo>
#include <QVBoxLayout>

namespace kelvo {

namespace {

// The parameters are taken by value so that they live in the coroutine frame across the await.
// model is a bare pointer and has to outlive the key creation. done uses the sheet, so it may run
// only while the sheet exists; button is a child of the sheet and its QPointer becomes null when
// the sheet is destroyed, which makes it the test for that.
asio::awaitable<void> createThenReport(
    KelvoAppModel* model, std::string name, QPointer<QPushButton> button, std::function<void()> done)
{
    co_await model->createKey(std::move(name));
    if (button)
        done();
}

} // namespace

std::string KelvoKeyManagerSheet::normalizedName(const QString& keyName)
{
    // Trimming only decides whether the name is blank: " Work " comes back with its spaces, while
    // a name of spaces alone becomes "Imported Key".
    return keyName.trimmed().isEmpty() ? std::string("Imported Key") : keyName.toStdString();
}

std::optional<QString> KelvoKeyManagerSheet::detectedAlgorithm(const std::string& publicKey)
{
    // Only the first space-separated field is looked at; the key data is not decoded. "ssh-rsa
    // AAAA me" gives "RSA", and a line that starts with options or with another key type gives
    // nothing.
    const QStringList pieces = QString::fromStdString(publicKey).split(u' ', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    if (pieces.front() == QStringLiteral("ssh-ed25519"))
        return QStringLiteral("Ed25519");
    if (pieces.front() == QStringLiteral("ssh-rsa"))
        return QStringLiteral("RSA");
    return std::nullopt;
}

QString KelvoKeyManagerSheet::currentDeviceName()
{
    const QString name = QSysInfo::machineHostName().trimmed();
    return name.isEmpty() ? QStringLiteral("Linux") : name;
}

KelvoKeyManagerSheet::KelvoKeyManagerSheet(KelvoAppModel& model, ChooseFile chooseFile, QWidget* parent)
    : QDialog(parent)
    , model_(model)
    , chooseFile_(chooseFile ? std::move(chooseFile) : ChooseFile([](QWidget* owner) -> std::optional<QString> {
        const QString path = QFileDialog::getOpenFileName(owner, QStringLiteral("导入"));
        return path.isEmpty() ? std::nullopt : std::optional(path);
    }))
    , askName_([](QWidget* owner, const QString& current) -> std::optional<QString> {
        // The flag tells an accepted empty name from a cancelled prompt; the returned text alone
        // would be empty in both cases.
        bool accepted = false;
        const QString name = QInputDialog::getText(
            owner, QStringLiteral("重命名 Key"), QStringLiteral("Key 名称"), QLineEdit::Normal, current, &accepted);
        return accepted ? std::optional(name) : std::nullopt;
    })
    , name_(new QLineEdit(currentDeviceName(), this))
    , generate_(new QPushButton(QStringLiteral("生成"), this))
    , generating_(new KelvoSpinner(14, generate_))
    , import_(new QPushButton(QStringLiteral("导入"), this))
    , keyStoreNotice_(new QLabel(this))
    , createCollection_(new QPushButton(QStringLiteral("创建密钥集合"), this))
    , fileStore_(new QPushButton(QStringLiteral("改用本机文件保存"), this))
    , list_(new QWidget)
    , rows_(new QVBoxLayout(list_))
{
    setWindowTitle(QStringLiteral("密钥管理"));
    setMinimumSize(620, 460);
    auto* column = new QVBoxLayout(this);
    auto* input = new QHBoxLayout;
    name_->setPlaceholderText(QStringLiteral("Key 名称"));
    generate_->setIcon(kelvoIcon(QStringLiteral("plus"), Qt::white));
    // The accent only while it can be pressed; disabled it looks like any disabled button.
    QPalette prominent = generate_->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        prominent.setColor(group, QPalette::Button, KelvoTheme::accent());
        prominent.setColor(group, QPalette::ButtonText, Qt::white);
    }
    generate_->setPalette(prominent);
    // Reserves the width of the full label now, because showGenerating removes text and icon and
    // the button could otherwise shrink around the spinner.
    generate_->setMinimumWidth(generate_->sizeHint().width());
    generating_->hide();
    import_->setIcon(kelvoIcon(QStringLiteral("square.and.arrow.down"), import_->palette().color(QPalette::ButtonText)));
    input->setSpacing(10);
    input->addWidget(name_, 1);
    input->addWidget(generate_);
    input->addWidget(import_);
    column->addLayout(input);
    keyStoreNotice_->setObjectName(QStringLiteral("keyStoreNotice"));
    keyStoreNotice_->setTextFormat(Qt::PlainText);
    keyStoreNotice_->setWordWrap(true);
    column->addWidget(keyStoreNotice_);
    auto* offer = new QHBoxLayout;
    offer->addWidget(createCollection_);
    offer->addWidget(fileStore_);
    offer->addStretch(1);
    column->addLayout(offer);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(list_);
    column->addWidget(scroll, 1);
    auto* done = new QPushButton(QStringLiteral("完成"), this);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(done);
    column->addLayout(bottom);

    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    connect(generate_, &QPushButton::clicked, this, &KelvoKeyManagerSheet::generate);
    connect(import_, &QPushButton::clicked, this, [this] {
        if (const auto path = chooseFile_(this))
            importFile(*path, std::nullopt);
    });
    connect(createCollection_, &QPushButton::clicked, this,
        [this] { asio::co_spawn(KelvoMainThreadExecutor{}, model_.unlockKeyring(), asio::detached); });
    connect(fileStore_, &QPushButton::clicked, this, [this] { model_.chooseFileKeyStore(); });
    connect(&model_, &KelvoAppModel::keysChanged, this, &KelvoKeyManagerSheet::rebuildList);
    connect(&model_, &KelvoAppModel::keyStoreChanged, this, &KelvoKeyManagerSheet::showKeyStore);
    // The rows depend on the store as well, because each one is given a text that says where keys
    // are kept.
    connect(&model_, &KelvoAppModel::keyStoreChanged, this, &KelvoKeyManagerSheet::rebuildList);
    showKeyStore();
    rebuildList();
}

void KelvoKeyManagerSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The list built by the constructor may be stale by the time the sheet appears, so each show
    // event asks the model to load the keys again.
    model_.reloadKeys();
}

void KelvoKeyManagerSheet::showKeyStore()
{
    using Status = KelvoAppModel::KeyStoreStatus;
    const Status status = model_.keyStoreStatus();
    const QString folder = QString::fromStdString(model_.fileKeyStoreDirectory().string());
    const QString fileOffer = QStringLiteral("保存为只有你能读取的文件（权限 0600）：") + folder
        + QStringLiteral("。这些文件不加密，与未加密的 ~/.ssh 私钥一样只靠文件权限保护。");
    if (status == Status::keyringMissing)
        keyStoreNotice_->setText(QStringLiteral("没有正在运行的系统密钥环（Secret Service），无法保存 Key。可以改为把 Key ") + fileOffer);
    else if (status == Status::keyringWithoutCollection)
        keyStoreNotice_->setText(QStringLiteral("系统密钥环（Secret Service）中没有默认的密钥集合，无法保存 Key。可以让密钥环创建它"
                                                "（密钥环会请你为它设置密码），或改为把 Key ")
            + fileOffer);
    else if (status == Status::fileStore)
        keyStoreNotice_->setText(QStringLiteral("系统密钥环（Secret Service）无法保存 Key，Key 保存为只有你能读取的文件（权限 0600）：")
            + folder);
    keyStoreNotice_->setVisible(status != Status::keyring);
    const bool nowhereToStore = status == Status::keyringMissing || status == Status::keyringWithoutCollection;
    createCollection_->setVisible(status == Status::keyringWithoutCollection);
    fileStore_->setVisible(nowhereToStore);
    // Without a store a new key could only fail.
    const bool canStore = !nowhereToStore;
    generate_->setEnabled(canStore && !isGenerating());
    import_->setEnabled(canStore);
}

void KelvoKeyManagerSheet::generate()
{
    if (isGenerating())
        return;
    // The busy state is set before the coroutine is started, so that done clears it afterwards and
    // not the other way round. The name is read at this moment too; edits made while the key is
    // being created do not affect it.
    showGenerating(true);
    asio::co_spawn(KelvoMainThreadExecutor{},
        createThenReport(&model_, normalizedName(name_->text()), generate_, [this] { showGenerating(false); }),
        asio::detached);
}

bool KelvoKeyManagerSheet::isGenerating() const
{
    // isHidden reflects the explicit hiding or showing of the spinner. isVisible would also be
    // false while the sheet itself is hidden, and a running generation would then look finished.
    return !generating_->isHidden();
}

// While a key is made the button holds only the spinner; the rest of the sheet stays usable.
void KelvoKeyManagerSheet::showGenerating(bool busy)
{
    generate_->setText(busy ? QString() : QStringLiteral("生成"));
    generate_->setIcon(busy ? QIcon() : kelvoIcon(QStringLiteral("plus"), Qt::white));
    // The spinner is in no layout, so it is centred by hand from the button's present size: a 90
    // by 30 button and a 14 by 14 spinner give (38, 8).
    generating_->move((generate_->width() - generating_->width()) / 2, (generate_->height() - generating_->height()) / 2);
    generating_->setVisible(busy);
    // Must follow setVisible, since showKeyStore reads the busy state from the spinner when it
    // enables or disables the button.
    showKeyStore();
}

void KelvoKeyManagerSheet::importFile(const QString& path, const std::optional<KelvoKeyRecord>& replacing)
{
    // Private keys are a few KiB; a file chosen by mistake is not read into memory.
    constexpr qint64 largestKeyFile = 1 << 20;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        model_.setErrorMessage(file.errorString().toStdString());
        return;
    }
    // Reading one byte past the limit tells a file of exactly 1048576 bytes, which is accepted,
    // from a longer one, without asking for the file's size.
    const QByteArray data = file.read(largestKeyFile + 1);
    if (data.size() > largestKeyFile) {
        model_.setErrorMessage("这个文件太大，不是私钥");
        return;
    }
    const std::string name = replacing ? replacing->name : normalizedName(name_->text());
    // For a replacement the record's own name and id are passed and the name field is ignored. The
    // bytes go in as a pointer into data, which is freed when this function returns.
    model_.importKey({reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size())}, name,
        replacing ? std::optional(replacing->id) : std::nullopt);
}

void KelvoKeyManagerSheet::rebuildList()
{
    // takeAt hands over the layout item, so it is deleted here. The widget goes through
    // deleteLater because a rebuild can be set off from a row's own signal, such as a delete,
    // while that row is still on the call stack. The stretch item has no widget.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    if (model_.keys().empty()) {
        rows_->addWidget(new KelvoEmptyState(QStringLiteral("key"), QStringLiteral("没有密钥"),
            QStringLiteral("生成推荐的 Ed25519 Key，或导入自动识别算法的 OpenSSH 私钥。"), std::nullopt, list_));
        return;
    }
    const QString store = model_.keyStoreStatus() == KelvoAppModel::KeyStoreStatus::fileStore
        ? QStringLiteral("本机文件 · 连接时验证登录密码")
        : QStringLiteral("系统密钥环 · 连接时验证登录密码");
    for (const KelvoKeyRecord& record : model_.keys()) {
        auto* row = new KelvoKeyRow(record, detectedAlgorithm(record.publicKey), store, list_);
        connect(row, &KelvoKeyRow::copyRequested, this,
            [text = QString::fromStdString(record.publicKey)] { QGuiApplication::clipboard()->setText(text); });
        connect(row, &KelvoKeyRow::recoverRequested, this, [this, record] {
            if (const auto path = chooseFile_(this))
                importFile(*path, record);
        });
        connect(row, &KelvoKeyRow::renameRequested, this, [this, record] {
            if (const auto newName = askName_(this, QString::fromStdString(record.name)))
                model_.renameKey(record, newName->toStdString());
        });
        connect(row, &KelvoKeyRow::deleteRequested, this, [this, record] { model_.deleteKey(record); });
        rows_->addWidget(row);
    }
    rows_->addStretch(1);
}

std::vector<KelvoKeyRow*> KelvoKeyManagerSheet::rows() const
{
    std::vector<KelvoKeyRow*> shown;
    for (int index = 0; index < rows_->count(); ++index) {
        // The stretch and the empty state are skipped, as the cast yields null for a missing
        // widget and for another type. Rows waiting for deleteLater have already left the layout
        // and are not counted.
        if (auto* row = qobject_cast<KelvoKeyRow*>(rows_->itemAt(index)->widget()))
            shown.push_back(row);
    }
    return shown;
}

} // namespace kelvo
