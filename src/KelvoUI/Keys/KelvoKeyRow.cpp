/*
 * Draws one key as a row: icon, name, optional algorithm badge and four icon buttons on top, then
 * the public key and a status line below. Small helpers build the parts from a symbol, a text and
 * a colour, and the constructor puts them together. The buttons do not act on the key; they emit
 * request signals for the owner to handle. Texts and colours are taken from the record and the
 * palette at construction, so a changed record needs a new row.
 */
#include <KelvoUI/Keys/KelvoKeyRow.h>

#include <KelvoUI/Style/KelvoCapsuleBadge.h>
#include <KelvoUI/Style/KelvoIcon.h>
#include <KelvoUI/Style/KelvoTheme.h>

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvo {

namespace {

constexpr int iconSide = 16;
const QColor destructiveColor(0xff, 0x45, 0x3a);

// An icon-only button; its text stands in where neither the desktop nor the application draws
// the symbol.
QPushButton* iconButton(const QString& symbol, const QString& fallback, const QString& help, const QColor& color,
    QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setIcon(kelvoIcon(symbol, color));
    if (button->icon().isNull())
        button->setText(fallback);
    button->setToolTip(help);
    // An icon-only button has no text, so the accessible name is what a screen reader can
    // announce.
    button->setAccessibleName(help);
    return button;
}

QLabel* symbolLabel(const QString& symbol, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    const QIcon icon = kelvoIcon(symbol, color);
    if (!icon.isNull())
        label->setPixmap(icon.pixmap(iconSide, iconSide));
    // The size is fixed even when no icon was found, so the text beside it starts at the same
    // place.
    label->setFixedSize(iconSide, iconSide);
    return label;
}

QFont scaled(QFont font, double factor)
{
    // For example, 10 pt with a factor of 0.9 gives 9 pt. The font must be sized in points, as
    // pointSizeF is -1 for one sized in pixels.
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

// A symbol beside a line of small text, both in one colour.
QWidget* labelledLine(const QString& symbol, const QString& text, const QColor& color, double fontScale,
    QLabel** textLabel, QWidget* parent)
{
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(symbolLabel(symbol, color, line));
    // The caller gets this label through textLabel and may keep the pointer, but does not own it:
    // line is its parent and deletes it.
    auto* label = new QLabel(text, line);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(scaled(label->font(), fontScale));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, color);
    label->setPalette(colours);
    layout->addWidget(label, 1);
    *textLabel = label;
    return line;
}

QColor secondaryColor(const QWidget& widget)
{
    return widget.palette().color(QPalette::PlaceholderText);
}

} // namespace

// icon_ is built from iconSymbol_, so the class must declare iconSymbol_ first; members are
// initialised in the order of their declaration.
KelvoKeyRow::KelvoKeyRow(
    const KelvoKeyRecord& record, const std::optional<QString>& algorithm, const QString& storeText, QWidget* parent)
    : QFrame(parent)
    , record_(record)
    , iconSymbol_(record.biometricProtected ? QStringLiteral("touchid") : QStringLiteral("key.fill"))
    , icon_(symbolLabel(iconSymbol_, KelvoTheme::accent(), this))
    , name_(new QLabel(QString::fromStdString(record.name), this))
    , copy_(iconButton(QStringLiteral("doc.on.doc"), QStringLiteral("复制"), QStringLiteral("复制公钥"),
          palette().color(QPalette::ButtonText), this))
    , recover_(iconButton(QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("恢复"),
          QStringLiteral("重新导入原私钥，并保留现有 Host 引用"), palette().color(QPalette::ButtonText), this))
    , rename_(iconButton(QStringLiteral("pencil"), QStringLiteral("重命名"), QStringLiteral("重命名"),
          palette().color(QPalette::ButtonText), this))
    , delete_(iconButton(QStringLiteral("trash"), QStringLiteral("删除"), QStringLiteral("删除"), destructiveColor, this))
{
    setObjectName(QStringLiteral("keyRow"));
    auto* lines = new QVBoxLayout(this);
    lines->setContentsMargins(0, 6, 0, 6);
    lines->setSpacing(7);

    auto* top = new QHBoxLayout;
    top->addWidget(icon_);
    name_->setTextFormat(Qt::PlainText);
    QFont headline = name_->font();
    headline.setBold(true);
    name_->setFont(headline);
    top->addWidget(name_);
    if (algorithm) {
        badge_ = new KelvoCapsuleBadge(*algorithm, this);
        top->addWidget(badge_);
    }
    top->addStretch(1);
    // An empty public key leaves nothing to copy; the same test makes makePublicKeyLine show the
    // recovery hint in place of the key.
    copy_->setEnabled(!record.publicKey.empty());
    for (QPushButton* button : {copy_, recover_, rename_, delete_})
        top->addWidget(button);
    lines->addLayout(top);
    lines->addWidget(makePublicKeyLine());
    lines->addWidget(makeStatusLine(storeText));

    connect(copy_, &QPushButton::clicked, this, &KelvoKeyRow::copyRequested);
    connect(recover_, &QPushButton::clicked, this, &KelvoKeyRow::recoverRequested);
    connect(rename_, &QPushButton::clicked, this, &KelvoKeyRow::renameRequested);
    connect(delete_, &QPushButton::clicked, this, &KelvoKeyRow::deleteRequested);
}

QString KelvoKeyRow::publicKeyText() const
{
    // makePublicKeyLine fills only one of the two pointers, so whichever line is shown supplies
    // the text.
    return publicKey_ ? publicKey_->toPlainText() : missingKey_->text();
}

QWidget* KelvoKeyRow::makePublicKeyLine()
{
    if (record_.publicKey.empty())
        return labelledLine(QStringLiteral("arrow.triangle.2.circlepath"),
            QStringLiteral("这台设备尚未找到私钥；可使用上方恢复按钮重新导入"), secondaryColor(*this), 0.9, &missingKey_, this);
    // The key is one long word: it wraps anywhere, shows at most two lines and stays selectable.
    publicKey_ = new QPlainTextEdit(QString::fromStdString(record_.publicKey), this);
    publicKey_->setObjectName(QStringLiteral("publicKey"));
    publicKey_->setReadOnly(true);
    publicKey_->setFrameShape(QFrame::NoFrame);
    publicKey_->setWordWrapMode(QTextOption::WrapAnywhere);
    publicKey_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    publicKey_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The default document margin would take space from the two-line height set below.
    publicKey_->document()->setDocumentMargin(0);
    // The viewport fill is switched off and the Base colour made transparent below, so that the
    // row's background shows through.
    publicKey_->viewport()->setAutoFillBackground(false);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(name_->font().pointSizeF() * 0.8);
    publicKey_->setFont(mono);
    QPalette colours = publicKey_->palette();
    colours.setColor(QPalette::Text, secondaryColor(*this));
    colours.setColor(QPalette::Base, Qt::transparent);
    publicKey_->setPalette(colours);
    // Room for two lines plus 2 pixels: a line spacing of 13 gives 28.
    publicKey_->setFixedHeight(QFontMetrics(mono).lineSpacing() * 2 + 2);
    return publicKey_;
}

QWidget* KelvoKeyRow::makeStatusLine(const QString& storeText)
{
    // storeText is shown only for a record marked biometricProtected; the other case shows a fixed
    // waiting text and ignores it.
    if (record_.biometricProtected) {
        statusSymbol_ = QStringLiteral("checkmark.shield.fill");
        return labelledLine(statusSymbol_, storeText, KelvoTheme::success(), 0.8, &status_, this);
    }
    statusSymbol_ = QStringLiteral("exclamationmark.shield");
    return labelledLine(statusSymbol_, QStringLiteral("等待迁移"), secondaryColor(*this), 0.8, &status_, this);
}

} // namespace kelvo
