/*
 * Draws a page with one clickable card per host, or an empty state when the host list is empty.
 * setHosts discards the old cards, builds new ones and picks which of the two stacked pages shows;
 * a click on a card hands that host's id to the callback given at construction. layOutCards places
 * the cards, called from setHosts and on resize, and moves them only when the column count has
 * changed. The cards paint themselves and report a height for their width, so a wrapped name gets
 * the room it needs.
 */
#include <KelvoUI/Window/KelvoConnectionsOverview.h>

#include <KelvoUI/Sidebar/KelvoSidebarRow.h>
#include <KelvoUI/Style/KelvoEmptyState.h>
#include <KelvoUI/Style/KelvoIcon.h>
#include <KelvoUI/Style/KelvoTheme.h>

#include <QAbstractButton>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvo {

namespace {

constexpr int minimumColumnWidth = 240;
constexpr int gridSpacing = 14;
constexpr int gridPadding = 20;

class HostCard : public QAbstractButton {
public:
    HostCard(const KelvoHostProfile& host, QWidget* parent)
        : QAbstractButton(parent)
        , name_(QString::fromStdString(host.name))
        , address_(KelvoSidebarRow::connectionText(host))
    {
        setCursor(Qt::PointingHandCursor);
        // The name is painted, not set as the button's text, so assistive tools have to be given
        // it here.
        setAccessibleName(name_);
        setMinimumHeight(minimumHeight);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    QSize sizeHint() const override { return {minimumColumnWidth, heightForWidth(minimumColumnWidth)}; }
    bool hasHeightForWidth() const override { return true; }

    // A long name wraps, and the card grows to hold it.
    int heightForWidth(int width) const override
    {
        const int nameHeight = QFontMetrics(headlineFont()).boundingRect(nameRect(width).toRect(), nameFlags, name_).height();
        // Top margin 14, the name at no less than 20, a gap of 4, the address at 16 and 10 below:
        // a one-line name up to 20 high comes to exactly 64, a name 34 high to 78.
        return std::max(minimumHeight, 14 + std::max(nameHeight, 20) + 4 + 16 + 10);
    }

protected:
    // Name, gap and address use the same 14, 20, 4 and 16 as heightForWidth; change them together,
    // or the address no longer fits the height the card asked for.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), 12, 12);
        QColor fill(Qt::white);
        fill.setAlphaF(0.06f);
        painter.fillPath(card, fill);
        const QRectF tile(14, (height() - 36) / 2.0, 36, 36);
        const QRectF name = nameRect(width());
        QPainterPath tileShape;
        tileShape.addRoundedRect(tile, 9, 9);
        QColor tileFill = KelvoTheme::accent();
        tileFill.setAlphaF(0.14f);
        painter.fillPath(tileShape, tileFill);
        kelvoIcon(QStringLiteral("server.rack")).paint(&painter, tile.adjusted(8, 8, -8, -8).toRect());
        const double left = name.left();
        const double textWidth = name.width();
        painter.setFont(headlineFont());
        painter.setPen(palette().color(QPalette::WindowText));
        // Measured again with the painter, because the address starts below however many lines the
        // name took.
        const QRectF drawn = painter.boundingRect(name, nameFlags, name_);
        painter.drawText(QRectF(left, 14, textWidth, std::max(drawn.height(), 20.0)), nameFlags | Qt::AlignVCenter, name_);
        const double addressTop = 14 + std::max(drawn.height(), 20.0) + 4;
        QFont caption = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        caption.setPointSizeF(10);
        painter.setFont(caption);
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(QRectF(left, addressTop, textWidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetricsF(caption).elidedText(address_, Qt::ElideRight, textWidth));
        painter.drawText(QRectF(width() - 30, 0, 16, height()), Qt::AlignCenter, QStringLiteral("›"));
    }

private:
    static constexpr int minimumHeight = 64;
    static constexpr int nameFlags = Qt::AlignLeft | Qt::TextWrapAnywhere;

    QFont headlineFont() const
    {
        QFont headline = font();
        headline.setBold(true);
        return headline;
    }
    // Beside the icon tile, clear of the chevron; as tall as the text needs.
    QRectF nameRect(int width) const
    {
        // Margin 14, tile 36 and gap 12 start the text at 62; a card 240 wide leaves it 240 - 62 -
        // 40 = 138. The floor of 1 keeps the width positive on a very narrow card.
        const double left = 14 + 36 + 12;
        return {left, 14, std::max(1.0, width - left - 40), 10000};
    }

    QString name_;
    QString address_;
};

} // namespace

KelvoConnectionsOverview::KelvoConnectionsOverview(std::function<void(const KelvoUUID&)> selectHost, QWidget* parent)
    : QWidget(parent)
    , selectHost_(std::move(selectHost))
    , states_(new QStackedLayout(this))
    , empty_(new KelvoEmptyState(QStringLiteral("server.rack"), QStringLiteral("添加第一台主机"),
          QStringLiteral("Kelvo 会为每台 Host 复用一条 QUIC 连接，并在其中运行多个 Shell。"), std::nullopt, this))
    , gridPage_(new QWidget(this))
{
    // The first widget added becomes the current one, so the empty state shows until setHosts
    // brings hosts.
    states_->addWidget(empty_);
    auto* column = new QVBoxLayout(gridPage_);
    column->setContentsMargins(gridPadding, gridPadding, gridPadding, 0);
    auto* title = new QLabel(QStringLiteral("连接全览"), gridPage_);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);
    auto* scroll = new QScrollArea(gridPage_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* cardsArea = new QWidget(scroll);
    auto* cardsColumn = new QVBoxLayout(cardsArea);
    // The bottom padding scrolls with the cards, while the page's own bottom margin is 0, so cards
    // run to its lower edge.
    cardsColumn->setContentsMargins(0, 0, 0, gridPadding);
    grid_ = new QGridLayout;
    grid_->setHorizontalSpacing(gridSpacing);
    grid_->setVerticalSpacing(gridSpacing);
    cardsColumn->addLayout(grid_);
    cardsColumn->addStretch(1);
    scroll->setWidget(cardsArea);
    column->addWidget(scroll, 1);
    states_->addWidget(gridPage_);
}

int KelvoConnectionsOverview::columnCount(int width)
{
    // n columns need 240n + 14(n - 1), so one extra gap makes the division exact: 494 gives 508 /
    // 254 = 2, 493 gives 1. The floor of 1 also covers a negative width and keeps layOutCards from
    // dividing by zero.
    return std::max(1, (width + gridSpacing) / (minimumColumnWidth + gridSpacing));
}

bool KelvoConnectionsOverview::showsEmptyState() const
{
    return states_->currentWidget() == empty_;
}

void KelvoConnectionsOverview::setHosts(const std::vector<KelvoHostProfile>& hosts)
{
    // Deletion is deferred because a card's own click can lead back here through selectHost_,
    // while that card is still emitting its signal.
    for (auto* card : cards_)
        card->deleteLater();
    cards_.clear();
    for (const auto& host : hosts) {
        auto* card = new HostCard(host, gridPage_);
        connect(card, &QAbstractButton::clicked, this, [this, id = host.id] { selectHost_(id); });
        cards_.push_back(card);
    }
    states_->setCurrentWidget(hosts.empty() ? empty_ : gridPage_);
    // No real column count is 0, so this makes layOutCards place the new cards even at an
    // unchanged width.
    columns_ = 0;
    layOutCards();
}

void KelvoConnectionsOverview::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOutCards();
}

void KelvoConnectionsOverview::layOutCards()
{
    const int columns = columnCount(width() - 2 * gridPadding);
    if (columns == columns_)
        return;
    columns_ = columns;
    for (auto* card : cards_)
        grid_->removeWidget(card);
    // The grid keeps its column count when cards leave it, so a column no longer used would go on
    // taking width unless its stretch is cleared.
    for (int column = 0; column < grid_->columnCount(); ++column)
        grid_->setColumnStretch(column, 0);
    // Cards fill row by row: with 3 columns, index 4 goes to row 1, column 1.
    for (std::size_t i = 0; i < cards_.size(); ++i)
        grid_->addWidget(cards_[i], int(i) / columns, int(i) % columns);
    for (int column = 0; column < columns; ++column)
        grid_->setColumnStretch(column, 1);
}

} // namespace kelvo
