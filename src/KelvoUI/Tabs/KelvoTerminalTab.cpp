/*
 * Draws one tab and turns mouse input on it into request signals. setItem stores the item and
 * refreshes tooltips and buttons; painting and measuring read the stored item afresh, so text is
 * cut to the current width without a cache. Title, status and buttons are fitted through one sum
 * of paddings, mark and reserved room, which keeps the drawn text clear of the buttons laid over
 * the trailing end. A click does not change the selection here: the tab emits a request, and its
 * selected flag changes when setItem is called again.
 */
#include <KelvoUI/Tabs/KelvoTerminalTab.h>

#include <KelvoUI/Style/KelvoPlainText.h>
#include <KelvoUI/Style/KelvoSymbol.h>
#include <KelvoUI/Style/KelvoTheme.h>
#include <KelvoUI/Tabs/KelvoTopBarButton.h>

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace kelvo {

namespace {

constexpr int leadingPadding = 12;
constexpr int trailingPadding = 10;
constexpr int spacing = 8;
constexpr int dotSize = 6;
constexpr int buttonWidth = 22;
constexpr int buttonsTrailingPadding = 5;

QFont tabFont()
{
    QFont font;
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

KelvoTerminalTab::KelvoTerminalTab(QWidget* parent)
    : QWidget(parent)
    , claim_(new KelvoTopBarButton({"eye", 10, 1.4, QSize(buttonWidth, int(KelvoTheme::macOSTopBarControlSize))}, this))
    , close_(new KelvoTopBarButton({"xmark", 9, 1.7, QSize(buttonWidth, int(KelvoTheme::macOSTopBarControlSize))}, this))
{
    setFont(tabFont());
    setFixedHeight(int(KelvoTheme::macOSTopBarControlSize));
    // This policy makes Qt report a context menu request as a signal in widget coordinates; the
    // connection below converts them to global ones, which a popup needs.
    setContextMenuPolicy(Qt::CustomContextMenu);
    claim_->hide();
    connect(claim_, &QToolButton::clicked, this, &KelvoTerminalTab::claimRequested);
    connect(close_, &QToolButton::clicked, this, &KelvoTerminalTab::closeRequested);
    connect(this, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& position) { emit menuRequested(mapToGlobal(position)); });
}

void KelvoTerminalTab::setItem(const KelvoTerminalTabItem& item, bool selected, const QString& closeHelp,
    bool offersClaim)
{
    item_ = item;
    selected_ = selected;
    const QString ended = endedStatus();
    const QString help = helpText();
    // An ended status is appended to non-empty help, as in "build — exited 1"; an empty hoverTitle
    // therefore leaves the help empty even for an ended shell. Qt tooltips detect rich text by
    // themselves, so the string is converted first, while the accessible name takes the title as
    // it is.
    setToolTip(plainTextForAutomaticFormat(ended.isEmpty() || help.isEmpty() ? help : help + " — " + ended));
    setAccessibleName(item.title);

    // Hiding the button does not give its room back to the title: reservedRoom depends on readOnly
    // alone.
    claim_->setVisible(item.readOnly && offersClaim);
    claim_->setSymbol(item.claimingInput ? "hourglass" : "eye");
    // Disabled while a claim is under way, so a second click cannot request it again.
    claim_->setEnabled(!item.claimingInput);
    claim_->setToolTip(item.claimingInput ? "正在接管编辑权…" : "接管编辑权");
    claim_->setAccessibleName(claim_->toolTip());
    close_->setToolTip(plainTextForAutomaticFormat(closeHelp));
    close_->setAccessibleName(closeHelp);
    placeButtons();
    update();
}

QColor KelvoTerminalTab::statusColor(const QString& status, const QColor& secondary)
{
    if (status == "running" || status == "interactive")
        return KelvoTheme::success();
    if (status == "busy" || status == "reconnecting")
        return KelvoTheme::warning();
    return secondary;
}

QString KelvoTerminalTab::helpText() const
{
    return item_.hoverTitle.value_or(item_.title);
}

QString KelvoTerminalTab::endedStatus() const
{
    const QString& status = item_.status;
    // The space after "exited" is part of the match: "exited 1" counts as ended, a longer word
    // with the same beginning does not.
    return status == "exited" || status.startsWith("exited ") ? status : QString();
}

int KelvoTerminalTab::endedStatusWidth() const
{
    const QString ended = endedStatus();
    if (ended.isEmpty())
        return 0;
    // The status takes its room before the title does, capped at the whole title room. The added 4
    // pixels are the gap between title and status.
    return std::min(fontMetrics().horizontalAdvance(ended) + spacing / 2, std::max(titleRoom(), 0));
}

int KelvoTerminalTab::markWidth() const
{
    return item_.icon ? int(KelvoTheme::macOSTopBarIconSize) : dotSize;
}

int KelvoTerminalTab::minimumContentWidth() const
{
    const int ellipsis = fontMetrics().horizontalAdvance(QStringLiteral("…"));
    // The same sum as in titleRoom plus one ellipsis, so at this width the title has exactly the
    // room of an ellipsis. Change both together.
    return leadingPadding + markWidth() + spacing + ellipsis + spacing + reservedRoom(item_) + trailingPadding;
}

int KelvoTerminalTab::titleRoom() const
{
    // With a dot mark and a writable tab the fixed parts are 12 + 6 + 8 + 8 + 18 + 10 = 62, so a
    // 200 pixel tab leaves 138 for title and status. Below 62 the result is negative, hence the
    // clamps in the callers.
    return width() - (leadingPadding + markWidth() + spacing + spacing + reservedRoom(item_) + trailingPadding);
}

QString KelvoTerminalTab::displayedTitle() const
{
    QString title = item_.title;
    title.replace('\n', ' ');
    return fontMetrics().elidedText(title, Qt::ElideRight, std::max(titleRoom() - endedStatusWidth(), 0));
}

void KelvoTerminalTab::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (selected_)
        paintKelvoTopBarHighlight(painter, rect());

    const QColor mark = statusColor(item_.status, palette().color(QPalette::PlaceholderText));
    const QRectF markBox(leadingPadding, 0, markWidth(), height());
    if (item_.icon) {
        paintKelvoSymbol(painter, *item_.icon, markBox, KelvoTheme::macOSTopBarIconSize, mark, 1.5);
    } else {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(mark);
        painter.drawEllipse(QRectF(markBox.left(), (height() - dotSize) / 2.0, dotSize, dotSize));
    }

    painter.setPen(palette().color(QPalette::WindowText));
    const QRect titleBox(leadingPadding + markWidth() + spacing, 0, std::max(titleRoom(), 0), height());
    const QString title = displayedTitle();
    painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);

    if (const int statusWidth = endedStatusWidth(); statusWidth > 0) {
        // In a room of 138, a status 50 wide claims 54 and leaves the title 84. A title filling
        // that puts the status at 88, and its text ends at 138, inside the room.
        const int titleWidth = title.isEmpty() ? 0 : fontMetrics().horizontalAdvance(title) + spacing / 2;
        const QRect statusBox(titleBox.left() + titleWidth, 0, statusWidth, height());
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(statusBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            fontMetrics().elidedText(endedStatus(), Qt::ElideRight, statusWidth));
    }
}

void KelvoTerminalTab::mousePressEvent(QMouseEvent* event)
{
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void KelvoTerminalTab::mouseReleaseEvent(QMouseEvent* event)
{
    // A click needs a left press and a left release inside the tab; dragging off before letting go
    // cancels it.
    const bool clicked = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // The press is settled before the signal goes out, because the receiver may rebuild the tabs.
    pressed_ = false;
    event->accept();
    if (clicked)
        emit selectRequested();
}

void KelvoTerminalTab::resizeEvent(QResizeEvent*)
{
    placeButtons();
}

void KelvoTerminalTab::placeButtons()
{
    // At width 200 the close button spans 173 to 195 and the claim button 151 to 173. Measured
    // from the right edge they need 27 or 49 pixels, which the reserved room plus trailing
    // padding, 28 or 50, just covers.
    int right = width() - buttonsTrailingPadding;
    close_->move(right - buttonWidth, 0);
    right -= buttonWidth;
    claim_->move(right - buttonWidth, 0);
}

} // namespace kelvo
