/*
 * Builds the settings dialog and keeps its controls in step with the preferences object. A control
 * writes its new value to preferences_, whose change signals run showPreferences(), which reloads
 * the controls, the size label and the preview from the stored values with the pickers' and
 * slider's signals blocked, so a refresh never writes back. Changes made elsewhere reach an open
 * dialog by the same path. The sync block is separate: setHostSyncStatus() pushes a state into it,
 * and nothing there touches the preferences.
 */
#include <KelvoUI/Settings/KelvoSettingsView.h>

#include <KelvoApp/Terminal/KelvoTerminalPreferences.h>
#include <KelvoUI/Settings/KelvoThemePreview.h>
#include <KelvoUI/Style/KelvoTheme.h>

#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kelvo {

namespace {

// A filled circle whose colour lives in the widget's own palette under the Window role.
// setHostSyncStatus() can therefore recolour it through a plain QWidget pointer, by setting the
// palette and asking for a repaint.
class StatusDot : public QWidget {
public:
    StatusDot(const QColor& colour, QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(8, 8);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, colour);
        setPalette(colours);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::Window));
        painter.drawEllipse(QRectF(rect()));
    }
};

QGroupBox* section(const QString& title, QWidget* parent)
{
    auto* box = new QGroupBox(title, parent);
    box->setFlat(true);
    return box;
}

} // namespace

void KelvoSettingsView::setHostSyncStatus(const KelvoHostSyncStatus& status)
{
    QPalette colours = statusDot_->palette();
    // The colour is looked up in the dialog's palette, not the dot's, because the dot's Window
    // entry has been overwritten with its last colour.
    colours.setColor(QPalette::Window, hostSyncStatusColor(status, palette()));
    statusDot_->setPalette(colours);
    statusDot_->update();
    statusTitle_->setText(QString::fromStdString(status.title()));
    // A state without a detail hides the label as well as emptying it, so the layout gives it no
    // row; a detail that is present but empty still counts as shown.
    const auto detail = status.detail();
    statusDetail_->setText(QString::fromStdString(detail.value_or("")));
    statusDetail_->setVisible(detail.has_value());
}

// isVisibleTo() asks whether the label would show once the dialog does, so the answer is right
// even before the dialog is opened, when isVisible() would be false.
QLabel* KelvoSettingsView::statusDetail() const { return statusDetail_->isVisibleTo(this) ? statusDetail_ : nullptr; }

QColor KelvoSettingsView::hostSyncStatusColor(const KelvoHostSyncStatus& status, const QPalette& palette)
{
    switch (status.statusCase()) {
    case KelvoHostSyncStatus::Case::localCache:
        return palette.color(QPalette::PlaceholderText);
    case KelvoHostSyncStatus::Case::syncing:
        return KelvoTheme::warning();
    case KelvoHostSyncStatus::Case::ready:
        return KelvoTheme::success();
    case KelvoHostSyncStatus::Case::unavailable:
        // Leaves the switch for the red below, which also serves a value that no case names.
        break;
    }
    return QColor(Qt::red);
}

QString KelvoSettingsView::sizeLabelText(double fontSize)
{
    // Formatting with no decimals would round, so the fraction is cut first: 13.7 reads "13", not
    // "14".
    return QString::number(std::trunc(fontSize), 'f', 0);
}

// The pickers and the slider are filled before their signals are connected, and that order
// matters. Setting the range moves the slider from 0 to 9, and the first theme added becomes the
// current one; with the handlers already in place, both would overwrite stored preferences.
// showPreferences() comes last, when every widget it fills exists.
KelvoSettingsView::KelvoSettingsView(
    KelvoHostSyncStatus hostSyncStatus, KelvoTerminalPreferences& preferences, QWidget* parent)
    : QDialog(parent)
    , preferences_(preferences)
    , sections_(new QVBoxLayout)
    , statusDot_(new StatusDot(hostSyncStatusColor(hostSyncStatus, palette()), this))
    , statusTitle_(new QLabel(QString::fromStdString(hostSyncStatus.title()), this))
    , statusDetail_(new QLabel(this))
    , fontPicker_(new QComboBox(this))
    , sizeSlider_(new QSlider(Qt::Horizontal, this))
    , sizeLabel_(new QLabel(this))
    , themePicker_(new QComboBox(this))
    , preview_(new KelvoThemePreview(this))
    , resetSection_(nullptr)
    , reset_(new QPushButton(QStringLiteral("恢复默认设置"), this))
    , done_(new QPushButton(QStringLiteral("完成"), this))
{
    setWindowTitle(QStringLiteral("设置"));
    setMinimumSize(minimumWidth, minimumHeight);
    auto* column = new QVBoxLayout(this);
    // The sections have a layout of their own, so addSection() can insert into it while the
    // stretch and the Done button stay at the bottom.
    column->addLayout(sections_);

    auto* sync = section(QStringLiteral("同步"), this);
    auto* syncRow = new QHBoxLayout(sync);
    syncRow->setSpacing(10);
    syncRow->addWidget(statusDot_, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(statusTitle_);
    QFont caption = statusDetail_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    statusDetail_->setFont(caption);
    statusDetail_->setForegroundRole(QPalette::PlaceholderText);
    statusDetail_->setWordWrap(true);
    lines->addWidget(statusDetail_);
    setHostSyncStatus(hostSyncStatus);
    syncRow->addLayout(lines, 1);
    sections_->addWidget(sync);

    auto* font = section(QStringLiteral("终端字体"), this);
    auto* fontRows = new QFormLayout(font);
    fontRows->addRow(QStringLiteral("字体"), fontPicker_);
    sizeSlider_->setRange(smallestFontSize, largestFontSize);
    sizeSlider_->setSingleStep(1);
    sizeSlider_->setPageStep(1);
    sizeSlider_->setTracking(true);
    // A fixed width keeps the slider from changing length when the number goes from 9 to 10.
    sizeLabel_->setFixedWidth(28);
    sizeLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Digits of equal width, so the label does not jitter while the slider moves.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSizeF(sizeLabel_->font().pointSizeF());
    sizeLabel_->setFont(digits);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(sizeSlider_, 1);
    sizeRow->addWidget(sizeLabel_);
    fontRows->addRow(QStringLiteral("字号"), sizeRow);
    sections_->addWidget(font);

    auto* theme = section(QStringLiteral("颜色主题"), this);
    auto* themeRows = new QFormLayout(theme);
    // The entries must stay in the order of allCases(): the change handler and showPreferences()
    // both use the position in that list, not the item data.
    for (const KelvoTerminalColorTheme& each : KelvoTerminalColorTheme::allCases())
        themePicker_->addItem(QString::fromUtf8(each.title().data(), qsizetype(each.title().size())), int(each));
    themeRows->addRow(QStringLiteral("主题"), themePicker_);
    themeRows->addRow(preview_);
    sections_->addWidget(theme);

    resetSection_ = section(QString(), this);
    auto* resetRow = new QHBoxLayout(resetSection_);
    resetRow->addWidget(reset_);
    resetRow->addStretch(1);
    sections_->addWidget(resetSection_);

    column->addStretch(1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    // Enter presses this button unless another auto-default button has the focus; reset_ is one
    // too, being a push button inside a dialog.
    done_->setDefault(true);
    bottom->addWidget(done_);
    column->addLayout(bottom);

    connect(fontPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            preferences_.setFontFamily(fontPicker_->itemData(index).toString());
    });
    connect(sizeSlider_, &QSlider::valueChanged, this, [this](int size) { preferences_.setFontSize(size); });
    connect(themePicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            preferences_.setColorTheme(KelvoTerminalColorTheme::allCases()[std::size_t(index)]);
    });
    // No control is set here; they follow through the change signals connected below.
    connect(reset_, &QPushButton::clicked, this, [this] { preferences_.reset(); });
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    // The three signals must share one signature to fit in this list. Whichever fires, all the
    // controls are reloaded.
    for (auto signal : {&KelvoTerminalPreferences::fontFamilyChanged, &KelvoTerminalPreferences::fontSizeChanged,
             &KelvoTerminalPreferences::colorThemeChanged})
        connect(&preferences_, signal, this, &KelvoSettingsView::showPreferences);
    showPreferences();
}

void KelvoSettingsView::addSection(const QString& title, QWidget* content)
{
    // Added sections appear in call order. With three sections before the reset box, the first
    // goes in at index 3 and moves the box to 4, where the next one goes. The layout makes the new
    // box the parent, and so the owner, of content.
    auto* box = section(title, this);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(content);
    sections_->insertWidget(sections_->indexOf(resetSection_), box);
}

// Clearing sets the index to -1 and the first item added sets it to 0, so the caller must block
// the picker's signals; otherwise the system font would be stored as the user's choice.
void KelvoSettingsView::fillFontPicker()
{
    fontPicker_->clear();
    fontPicker_->addItem(QStringLiteral("系统等宽字体"), KelvoTerminalPreferences::systemFontFamily);
    for (const QString& family : KelvoTerminalPreferences::availableFontFamilies())
        fontPicker_->addItem(family, family);
}

void KelvoSettingsView::showPreferences()
{
    // The blockers last until the function returns. Without them, a stored size of 40 would move
    // the slider to 32 and that 32 would be saved.
    const QSignalBlocker fontBlocker(fontPicker_);
    const QSignalBlocker sizeBlocker(sizeSlider_);
    const QSignalBlocker themeBlocker(themePicker_);
    fillFontPicker();
    // A stored family that is not installed has no entry: nothing is selected.
    fontPicker_->setCurrentIndex(fontPicker_->findData(preferences_.fontFamily()));
    const double size = preferences_.fontSize();
    // A NaN or infinite size leaves the slider where it is, since converting it to int is
    // undefined. Others are rounded, then clamped: 13.6 gives 14 and 4 gives 9.
    if (std::isfinite(size))
        sizeSlider_->setValue(int(std::clamp(std::round(size), double(smallestFontSize), double(largestFontSize))));
    sizeLabel_->setText(sizeLabelText(size));
    const auto& themes = KelvoTerminalColorTheme::allCases();
    const auto chosen = std::find(themes.begin(), themes.end(), preferences_.colorTheme());
    themePicker_->setCurrentIndex(int(chosen - themes.begin()));
    preview_->showTheme(preferences_.colorTheme(), size);
}

} // namespace kelvo
