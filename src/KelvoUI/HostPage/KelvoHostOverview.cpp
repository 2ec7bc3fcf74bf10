/*
 * Shows the cards for shells and projects in two grids that reflow with the width. setContent
 * hands each list to fill, which replaces that section's cells and lets layoutCells place them;
 * resizeEvent calls layoutCells again, without new cells, when the column count changes. Both
 * paths share columns_, which has to match the stretches set on the two grids. The constructor
 * runs addSection for both sections first, since Section::grid has no value until then and the
 * other methods use it unchecked.
 */
#include <KelvoUI/HostPage/KelvoHostOverview.h>

#include <KelvoUI/Style/KelvoSymbol.h>
#include <KelvoUI/Style/KelvoTheme.h>

#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvo {

namespace {

// The format is fixed because QLabel otherwise guesses it: a title such as "<b>x</b>" would be
// shown as bold text instead of as typed.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Fills the rounded shape with white at 5.5% opacity, so the page background shows through. Call
// it only from the widget's own paintEvent, as Qt allows painting on a widget only there.
void paintCardBackground(QWidget& widget)
{
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(widget.rect()), 12, 12);
    painter.fillPath(path, QColor::fromRgbF(1, 1, 1, 0.055));
}

QLabel* symbolLabel(const QString& symbol, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(kelvoSymbolIcon(symbol, color).pixmap(16, 16));
    return label;
}

// One shell or project: a large button that opens it, with three icon buttons in its corner.
class OverviewCard : public QWidget {
public:
    // Header, detail and footer sit in the layout, while the button bar floats above them and is
    // placed by resizeEvent. The actions are copied into the card and its buttons, so the content
    // it was built from need not outlive the call.
    OverviewCard(const KelvoHostOverviewContent::Card& card, QWidget* parent)
        : QWidget(parent)
        , open_(card.open)
    {
        setObjectName(QStringLiteral("overviewCard"));
        setCursor(Qt::PointingHandCursor);
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(14, 14, 14, 14);
        stack->setSpacing(10);

        auto* header = new QHBoxLayout;
        header->addWidget(symbolLabel(card.symbol, card.symbolColor, this));
        auto* title = plainLabel(card.title, this);
        title->setObjectName(QStringLiteral("cardTitle"));
        QFont headline = title->font();
        headline.setBold(true);
        title->setFont(headline);
        // With an ignored width hint a long title is cut off instead of forcing the card, and with
        // it the grid column, to grow wider.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        header->addWidget(title, 1);
        // Without a state no label is made, and the title takes the whole rest of the header.
        if (!card.state.isEmpty()) {
            auto* state = plainLabel(card.state, this);
            state->setObjectName(QStringLiteral("cardState"));
            QFont small = state->font();
            small.setPointSizeF(small.pointSizeF() * 0.8);
            small.setBold(true);
            state->setFont(small);
            QPalette colours = state->palette();
            colours.setColor(QPalette::WindowText, card.symbolColor);
            state->setPalette(colours);
            header->addWidget(state);
        }
        stack->addLayout(header);

        auto* detail = plainLabel(card.detail, this);
        detail->setObjectName(QStringLiteral("cardDetail"));
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(detail->font().pointSizeF() * 0.9);
        detail->setFont(mono);
        detail->setForegroundRole(QPalette::PlaceholderText);
        detail->setWordWrap(true);
        // Limits the wrapped detail to two lines of its own font, so a long text cannot make one
        // card much taller than its neighbours.
        detail->setMaximumHeight(QFontMetrics(mono).lineSpacing() * 2);
        stack->addWidget(detail);

        auto* footer = plainLabel(card.footer, this);
        footer->setObjectName(QStringLiteral("cardFooter"));
        footer->setForegroundRole(QPalette::PlaceholderText);
        // Keeps the footer clear of the floating bar. Three buttons of 28 with two gaps of 2 make
        // the bar 88 wide, and it ends 8 from the card's edge, so it starts 96 from the edge; the
        // text ends at 14 + 92 = 106. Another button or a new size needs a new margin here.
        footer->setContentsMargins(0, 0, 92, 0);
        stack->addWidget(footer);

        // The bar is a child of the card but is not added to its layout, so it takes no room from
        // the text.
        auto* bar = new QWidget(this);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(2);
        addButton(*row, QStringLiteral("rectangle.portrait.and.arrow.right"), QStringLiteral("进入"),
            palette().color(QPalette::PlaceholderText), card.open);
        addButton(*row, QStringLiteral("network.slash"), QStringLiteral("分离连接"),
            palette().color(QPalette::PlaceholderText), card.detach);
        addButton(*row, QStringLiteral("trash"), QStringLiteral("结束并删除"), QColor(Qt::red), card.remove);
        bar_ = bar;
    }

protected:
    void paintEvent(QPaintEvent*) override { paintCardBackground(*this); }

    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // No layout manages the bar, so its size and position are set here: its right and bottom
        // edges stay 8 from the card's. It is raised to lie above the labels it may overlap.
        bar_->adjustSize();
        bar_->move(width() - bar_->width() - 8, height() - bar_->height() - 8);
        bar_->raise();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Opens on release, and only inside the card, so dragging out before letting go cancels
        // the click. The icon buttons handle their own clicks, which therefore do not open the
        // card as well.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && open_)
            open_();
    }

private:
    // The help text serves as both tooltip and object name, so changing the wording also changes
    // the name by which the button can be found. Adding the button to the row makes it a child of
    // the bar.
    void addButton(QHBoxLayout& row, const QString& symbol, const QString& help, const QColor& color,
        const KelvoHostOverviewContent::Action& action)
    {
        auto* button = new QToolButton(this);
        button->setObjectName(help);
        button->setAutoRaise(true);
        button->setFixedSize(28, 28);
        button->setIcon(kelvoSymbolIcon(symbol, color));
        button->setToolTip(help);
        // The action is held by value and may be empty, in which case the click does nothing.
        connect(button, &QToolButton::clicked, this, [action] {
            if (action)
                action();
        });
        row.addWidget(button);
    }

    KelvoHostOverviewContent::Action open_;
    QWidget* bar_ = nullptr;
};

// The empty state of a section: a symbol, a title and the one button that creates an item.
class EmptySection : public QWidget {
public:
    EmptySection(const QString& title, const QString& symbol, const QString& buttonTitle,
        const KelvoHostOverviewContent::Action& action, QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("overviewEmptyState"));
        // Keeps the section at a visible height although it holds little; the stretches above and
        // below centre the contents.
        setMinimumHeight(132);
        auto* column = new QVBoxLayout(this);
        column->addStretch(1);
        auto* header = new QHBoxLayout;
        header->addStretch(1);
        header->addWidget(symbolLabel(symbol, palette().color(QPalette::PlaceholderText), this));
        header->addWidget(plainLabel(title, this));
        header->addStretch(1);
        column->addLayout(header);
        auto* button = new QPushButton(buttonTitle, this);
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 4px 14px; background: %1; color: white; border-radius: 6px; }")
                                  .arg(KelvoTheme::accent().name()));
        connect(button, &QPushButton::clicked, this, [action] {
            if (action)
                action();
        });
        column->addWidget(button, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override { paintCardBackground(*this); }
};

} // namespace

KelvoHostOverview::KelvoHostOverview(QWidget* parent)
    : QScrollArea(parent)
    , column_(new QWidget)
{
    setObjectName(QStringLiteral("hostOverview"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* stack = new QVBoxLayout(column_);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(32);
    stack->addWidget(addSection(QStringLiteral("Terminal"), QStringLiteral("当前主机上的持久 Shell"), shells_));
    stack->addWidget(addSection(QStringLiteral("Files"), QStringLiteral("当前主机上打开的文件项目"), projects_));
    stack->addStretch(1);
    // The scroll area takes ownership of column_ here. Qt wants the layout in place before
    // setWidget, so this comes last.
    setWidget(column_);
}

// Creates the heading and the empty grid and stores the grid in section, which fill and
// layoutCells rely on. The subtitle appears only as the heading's tooltip.
QWidget* KelvoHostOverview::addSection(const QString& title, const QString& subtitle, Section& section)
{
    auto* box = new QWidget(column_);
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    auto* heading = plainLabel(title, box);
    heading->setObjectName(QStringLiteral("overviewHeading"));
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    heading->setFont(font);
    heading->setToolTip(subtitle);
    stack->addWidget(heading);
    auto* cells = new QWidget(box);
    section.grid = new QGridLayout(cells);
    section.grid->setContentsMargins(0, 0, 0, 0);
    section.grid->setHorizontalSpacing(spacing);
    section.grid->setVerticalSpacing(spacing);
    stack->addWidget(cells);
    return box;
}

// n columns need n * 260 + (n - 1) * 12, so one extra spacing is added to the width before
// dividing by 272. A width of 532 gives 544 / 272 = 2, while 531 gives 1. A view narrower than one
// column still gets 1, which also keeps the division in layoutCells valid.
int KelvoHostOverview::columnCount(int width)
{
    return std::max(1, (width + spacing) / (minimumColumnWidth + spacing));
}

// Replaces both sections completely; no card is compared with or carried over from the earlier
// content.
void KelvoHostOverview::setContent(KelvoHostOverviewContent content)
{
    fill(shells_, content.shells, QStringLiteral("还没有 Shell"), QStringLiteral("terminal"), QStringLiteral("新建 Shell"),
        content.createShell);
    fill(projects_, content.projects, QStringLiteral("尚未打开项目"), QStringLiteral("folder.badge.plus"),
        QStringLiteral("打开远程文件夹"), content.openFolder);
}

// Cells go later, not at once: a card may be the one whose button asked for this rebuild.
void KelvoHostOverview::fill(Section& section, const std::vector<KelvoHostOverviewContent::Card>& cards,
    const QString& emptyTitle, const QString& emptySymbol, const QString& buttonTitle,
    const KelvoHostOverviewContent::Action& action)
{
    for (QWidget* cell : section.cells) {
        section.grid->removeWidget(cell);
        // Deletion waits for the event loop, so the old cell is hidden now; otherwise it would
        // stay visible beneath the new ones.
        cell->hide();
        cell->deleteLater();
    }
    section.cells.clear();
    QWidget* parent = section.grid->parentWidget();
    // The empty state is an ordinary cell, so layoutCells and the next fill treat it like a card.
    if (cards.empty())
        section.cells.push_back(new EmptySection(emptyTitle, emptySymbol, buttonTitle, action, parent));
    for (const auto& card : cards)
        section.cells.push_back(new OverviewCard(card, parent));
    layoutCells(section);
}

void KelvoHostOverview::layoutCells(Section& section)
{
    // Cells already placed are taken out first, so that none keeps its position from the former
    // column count.
    for (QWidget* cell : section.cells)
        section.grid->removeWidget(cell);
    for (std::size_t at = 0; at < section.cells.size(); ++at) {
        // Fills row by row: with 2 columns, the cell at index 5 goes to row 2, column 1.
        section.grid->addWidget(section.cells[at], int(at) / columns_, int(at) % columns_);
        section.cells[at]->show();
    }
    // Equal stretch on all columns, used or not, keeps a lone card at one column's width.
    for (int column = 0; column < columns_; ++column)
        section.grid->setColumnStretch(column, 1);
}

void KelvoHostOverview::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // 48 is the left and right margin of 24 each that the constructor gives the column.
    const int columns = columnCount(viewport()->width() - 48);
    if (columns == columns_)
        return;
    // A grid keeps the stretch of columns it no longer uses. Going from 3 to 2 without this reset,
    // the third would still claim its share of the width. It must run while columns_ holds the old
    // count.
    for (int column = 0; column < columns_; ++column) {
        shells_.grid->setColumnStretch(column, 0);
        projects_.grid->setColumnStretch(column, 0);
    }
    columns_ = columns;
    layoutCells(shells_);
    layoutCells(projects_);
}

} // namespace kelvo
