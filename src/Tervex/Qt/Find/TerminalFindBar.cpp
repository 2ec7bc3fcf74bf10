/*
 * Builds the find bar's controls and turns user input into calls of its public callbacks. Signals
 * from the buttons and check boxes, and key presses caught by an event filter on the field, end in
 * the same callbacks, and unset ones are skipped. A second filter on the parent keeps the bar in
 * its corner when the parent is resized or shown. The term and options are read straight from the
 * widgets, so the bar keeps no copy of them.
 */
#include <Tervex/Qt/Find/TerminalFindBar.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QToolButton>

namespace tervex {

namespace {

// The style's standard icon is used when the icon theme has none of that name. The tooltip doubles
// as the accessible description because the button has no text.
QToolButton* makeButton(QWidget* parent, const char* iconName, QStyle::StandardPixmap fallback, const QString& tooltip)
{
    auto* button = new QToolButton(parent);
    button->setIcon(QIcon::fromTheme(iconName, parent->style()->standardIcon(fallback)));
    button->setToolTip(tooltip);
    button->setAccessibleDescription(tooltip);
    button->setAutoRaise(true);
    return button;
}

QCheckBox* makeToggle(QWidget* parent, const QString& title, const QString& tooltip)
{
    auto* toggle = new QCheckBox(title, parent);
    QFont font = toggle->font();
    font.setPointSize(11);
    toggle->setFont(font);
    toggle->setToolTip(tooltip);
    return toggle;
}

} // namespace

TerminalFindBar::TerminalFindBar(QWidget* parent)
    : QFrame(parent)
    , searchField_(new QLineEdit(this))
    , matchCountLabel_(new QLabel(this))
    , previousButton_(makeButton(this, "go-up", QStyle::SP_ArrowUp, "Previous"))
    , nextButton_(makeButton(this, "go-down", QStyle::SP_ArrowDown, "Next"))
    , closeButton_(makeButton(this, "window-close", QStyle::SP_TitleBarCloseButton, "Close"))
    , caseSensitiveButton_(makeToggle(this, "Aa", "Case Sensitive"))
    , regexButton_(makeToggle(this, ".*", "Regex"))
    , wholeWordButton_(makeToggle(this, "Word", "Whole Word"))
{
    // Leaves the corners outside the rounded background see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    searchField_->setPlaceholderText("Find");
    searchField_->setClearButtonEnabled(true);
    searchField_->setMinimumWidth(200);
    searchField_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    searchField_->installEventFilter(this);

    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(6);
    layout->setContentsMargins(8, 6, 8, 6);
    matchCountLabel_->setObjectName(QStringLiteral("matchCount"));
    // The order here is the order on screen. Only the field has a stretch factor, so it takes the
    // spare width.
    for (QWidget* control : std::initializer_list<QWidget*>{searchField_, matchCountLabel_, previousButton_, nextButton_,
             caseSensitiveButton_, regexButton_, wholeWordButton_, closeButton_})
        layout->addWidget(control, control == searchField_ ? 1 : 0, Qt::AlignVCenter);

    // textEdited fires for the user's edits but not for setText, so filling the field from code
    // does not start a search through this callback.
    connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (onSearchChanged)
            onSearchChanged(text);
    });
    connect(previousButton_, &QToolButton::clicked, this, [this] { call(onFindPrevious); });
    connect(nextButton_, &QToolButton::clicked, this, [this] { call(onFindNext); });
    connect(closeButton_, &QToolButton::clicked, this, [this] { call(onClose); });
    // clicked, unlike toggled, is not emitted by setChecked, so only user action reports a change.
    // The callback gets the state of all three boxes, not just the one clicked.
    for (QCheckBox* toggle : {caseSensitiveButton_, regexButton_, wholeWordButton_})
        connect(toggle, &QCheckBox::clicked, this, [this] {
            if (onOptionsChanged)
                onOptionsChanged(options());
        });
    // A child gets no event of its own when its parent is resized, so the bar watches the parent's
    // events.
    if (parent)
        parent->installEventFilter(this);
}

QString TerminalFindBar::searchText() const
{
    return searchField_->text();
}

void TerminalFindBar::setSearchText(const QString& text)
{
    searchField_->setText(text);
}

SearchOptions TerminalFindBar::options() const
{
    return {caseSensitiveButton_->isChecked(), regexButton_->isChecked(), wholeWordButton_->isChecked()};
}

void TerminalFindBar::focus()
{
    searchField_->selectAll();
    // A bar without a parent is its own window; it selects its text but does not ask for focus.
    if (window() && window() != this)
        searchField_->setFocus(Qt::OtherFocusReason);
}

void TerminalFindBar::setMatchSummary(std::optional<std::pair<std::int64_t, std::int64_t>> summary)
{
    matchCountLabel_->setText(summary ? QStringLiteral("%1/%2").arg(summary->first).arg(summary->second) : QString());
}

void TerminalFindBar::call(const std::function<void()>& callback)
{
    if (callback)
        callback();
}

bool TerminalFindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        placeInParent();
    } else if (watched == searchField_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Returning true stops the key here, so neither the field nor the widgets above it handle
        // it as well.
        if (key->key() == Qt::Key_Escape) {
            call(onClose);
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Return and the keypad's Enter step forward; with Shift they step back.
            call(key->modifiers().testFlag(Qt::ShiftModifier) ? onFindPrevious : onFindNext);
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void TerminalFindBar::placeInParent()
{
    auto* host = parentWidget();
    if (!host)
        return;
    // A margin is kept on both sides and the width is capped. In a host 1000 wide, 984 is
    // available, the bar is 520 wide and starts at x = 472. In a host 400 wide it shrinks to 384
    // and starts at x = 8. A host narrower than both margins gives width 0, not a negative one.
    const int available = std::max(host->width() - 2 * margin, 0);
    const int width = std::min(maximumWidth, available);
    setGeometry(host->width() - margin - width, margin, width, sizeHint().height());
}

// The view is already shown when the bar first opens in it.
void TerminalFindBar::showEvent(QShowEvent* event)
{
    // The parent's Show event has already passed by then, so the event filter alone would leave
    // the bar unplaced until the next resize.
    placeInParent();
    QFrame::showEvent(event);
}

void TerminalFindBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor background = palette().color(QPalette::Window);
    background.setAlphaF(0.92);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(background);
    // The outline is centred on its path, so the half-pixel inset keeps it inside the widget and
    // on whole pixels.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

} // namespace tervex
