/*
 * Builds a reusable alert that can appear as a window-modal dialog or as a panel inside its
 * parent. setContent() replaces texts and buttons and then refits the size, so it can be called
 * again on an alert already in use. Each way of closing ends in QDialog::finished, where
 * buttonChosen_ decides whether the dismiss callback runs. In the panel form an event filter on
 * the parent keeps it centred.
 */
#include <KelvoUI/HostPage/KelvoPageAlert.h>

#include <KelvoUI/Style/KelvoDialogFocus.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvo {

KelvoPageAlert::KelvoPageAlert(std::function<void()> dismissed, QWidget* parent)
    : QDialog(parent)
    , title_(new QLabel(this))
    , message_(new QLabel(this))
    , row_(new QHBoxLayout)
    , dismissed_(std::move(dismissed))
{
    setWindowModality(Qt::WindowModal);
    returnFocusOnClose(*this);
    setMinimumWidth(320);
    auto* column = new QVBoxLayout(this);
    // Plain text is forced because QLabel would otherwise detect and render markup in the text.
    title_->setTextFormat(Qt::PlainText);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    title_->setWordWrap(true);
    column->addWidget(title_);
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(message_);
    row_->addStretch(1);
    column->addLayout(row_);
    connect(this, &QDialog::finished, this, [this] {
        if (!buttonChosen_ && dismissed_)
            dismissed_();
        // Cleared after each close, so a later showing that ends without a button still runs the
        // dismiss callback.
        buttonChosen_ = false;
    });
}

void KelvoPageAlert::setContent(const QString& title, const QString& message, std::vector<Button> buttons)
{
    setWindowTitle(title);
    title_->setText(title);
    message_->setText(message);
    message_->setVisible(!message.isEmpty());
    // Deletion is deferred because a button's action may call setContent() while that button's
    // clicked signal is still being delivered.
    for (QPushButton* button : buttons_)
        button->deleteLater();
    buttons_.clear();
    for (auto& each : buttons) {
        auto* button = new QPushButton(each.title, this);
        // Push buttons in a dialog are auto-default otherwise, and Enter in the text field would
        // press one.
        button->setAutoDefault(false);
        if (each.role == Role::destructive)
            button->setStyleSheet(QStringLiteral("QPushButton { color: #ff453a; }"));
        connect(button, &QPushButton::clicked, this, [this, run = each.run] {
            // Set before done(), which emits finished synchronously; set later, the dismiss
            // callback would run as well.
            buttonChosen_ = true;
            // The action may change what this alert shows; it closes first.
            done(QDialog::Accepted);
            if (run)
                run();
        });
        row_->addWidget(button);
        buttons_.push_back(button);
    }
    fitToContent();
}

// A window keeps its size when its labels change, and a wrapped label's height depends on its
// width, which the layout's minimum does not follow: the alert is sized to its text here.
void KelvoPageAlert::fitToContent()
{
    QLayout* column = layout();
    column->activate();
    // The width never shrinks, and the text can widen it only up to preferredWidth. From a current
    // width of 320, a hint of 900 gives 420 and a hint of 250 stays at 320.
    const int width = std::max({minimumWidth(), this->width(), std::min(column->totalSizeHint().width(), preferredWidth)});
    const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->totalSizeHint().height();
    setMinimumHeight(height);
    resize(width, height);
    placeInPage();
}

void KelvoPageAlert::showInPage()
{
    if (!parentWidget())
        return;
    inPage_ = true;
    // Changing the window flags hides the widget, so show() has to come after this.
    setWindowFlags(Qt::Widget);
    setWindowModality(Qt::NonModal);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The style rule below selects by object name, so a name is needed; it also keeps the border
    // off the labels and buttons.
    setObjectName(objectName().isEmpty() ? QStringLiteral("pageAlert") : objectName());
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#%1 { background: palette(window); border: 1px solid palette(mid); border-radius: 8px; }")
                      .arg(objectName()));
    parentWidget()->installEventFilter(this);
    fitToContent();
    raise();
    show();
}

// Centred across the page, a little below its tab bar.
void KelvoPageAlert::placeInPage()
{
    constexpr int topOffset = 48;
    // A 420 wide alert in a 1000 wide page goes to x = 290.
    if (inPage_ && parentWidget())
        move((parentWidget()->width() - width()) / 2, topOffset);
}

bool KelvoPageAlert::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        placeInPage();
    // The resize is only observed; passing it on lets the parent handle it as usual.
    return QDialog::eventFilter(watched, event);
}

QLineEdit* KelvoPageAlert::field()
{
    if (!field_) {
        field_ = new QLineEdit(this);
        // Index 1 is between the title and the message. The cast holds because the constructor
        // installs a QVBoxLayout.
        static_cast<QVBoxLayout*>(layout())->insertWidget(1, field_);
        fitToContent();
    }
    return field_;
}

QString KelvoPageAlert::title() const { return title_->text(); }

QString KelvoPageAlert::message() const { return message_->text(); }

std::vector<QPushButton*> KelvoPageAlert::buttons() const { return buttons_; }

QPushButton* KelvoPageAlert::button(const QString& title) const
{
    for (QPushButton* button : buttons_)
        if (button->text() == title)
            return button;
    return nullptr;
}

} // namespace kelvo
