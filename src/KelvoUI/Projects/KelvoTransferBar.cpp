/*
 * Lays out a transfer's title, byte counts and cancel button in a row above a progress bar, and
 * fills them from a transfer value on each call to show. The bar keeps no transfer of its own, so
 * its owner has to call show again for every update. Cancelling only emits a signal; what is
 * displayed stays until the owner acts.
 */
#include <KelvoUI/Projects/KelvoTransferBar.h>

#include <KelvoApp/Support/KelvoByteCountText.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace kelvo {

namespace {
// The integer range that stands for a whole transfer: a fraction of 0.25 becomes 250.
constexpr int progressSteps = 1000;
}

KelvoTransferBar::KelvoTransferBar(QWidget* parent)
    : QWidget(parent)
    , title_(new QLabel(this))
    , bytes_(new QLabel(this))
    , progress_(new QProgressBar(this))
    , cancel_(new QPushButton(QStringLiteral("取消"), this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    QFont titleFont = title_->font();
    titleFont.setWeight(QFont::Medium);
    title_->setFont(titleFont);
    // One line, cut where it does not fit; remote file names show as typed.
    title_->setTextFormat(Qt::PlainText);
    // Ignoring the label's width hint lets a long title shrink instead of widening the bar; the
    // stretch of 1 then gives it the room the other two widgets leave.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title_, 1);
    QPalette secondary = bytes_->palette();
    QColor dimmed = secondary.color(QPalette::WindowText);
    dimmed.setAlphaF(0.6f);
    secondary.setColor(QPalette::WindowText, dimmed);
    bytes_->setPalette(secondary);
    row->addWidget(bytes_);
    // A server can move a transfer slowly enough to hold it for hours; the user may end it.
    cancel_->setFlat(true);
    connect(cancel_, &QPushButton::clicked, this, &KelvoTransferBar::cancelRequested);
    row->addWidget(cancel_);
    column->addLayout(row);
    progress_->setRange(0, progressSteps);
    progress_->setTextVisible(false);
    column->addWidget(progress_);
}

// This name hides QWidget::show() for callers of this class, and it changes only the contents, not
// the visibility.
void KelvoTransferBar::show(const KelvoTransfer& transfer)
{
    title_->setText(QString::fromStdString(transfer.title));
    bytes_->setText(QString::fromStdString(byteProgress(transfer)));
    // Rounds to the nearest step, so 0.4567 gives 457. QProgressBar ignores a value outside its
    // range and keeps the previous one.
    progress_->setValue(static_cast<int>(std::lround(transfer.fraction() * progressSteps)));
}

std::string KelvoTransferBar::byteProgress(const KelvoTransfer& transfer)
{
    if (transfer.total == 0)
        return "准备中";
    return fileByteCountText(transfer.completed) + " / " + fileByteCountText(transfer.total);
}

QString KelvoTransferBar::titleText() const
{
    return title_->text();
}

QString KelvoTransferBar::bytesText() const
{
    return bytes_->text();
}

// Reads -1, Qt's value for a bar not yet started, until show first sets one.
int KelvoTransferBar::progressValue() const
{
    return progress_->value();
}

} // namespace kelvo
