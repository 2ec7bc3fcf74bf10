/*
 * Builds the sidebar's fixed parts once and replaces just the host rows each time setContent() is
 * called. Clicks, the delete keys and the context menu change nothing here; they call the
 * functions in actions_, and a row's selected mark moves when the owner answers with another
 * setContent(). Handlers on host rows and menus carry their own copies of the host or its id,
 * because the caller's list and the rows can be gone by the time an action fires.
 */
#include <KelvoUI/Sidebar/KelvoSidebar.h>

#include <KelvoUI/Sidebar/KelvoSidebarRow.h>
#include <KelvoUI/Style/KelvoIcon.h>
#include <KelvoUI/Style/KelvoTheme.h>

#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kelvo {

namespace {

// A fixed 32 by 32 badge; the gradient runs from a lighter accent at the top edge to a darker one
// at the bottom.
class BrandMark : public QWidget {
public:
    explicit BrandMark(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(32, 32);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fill(0, 0, 0, height());
        fill.setColorAt(0, KelvoTheme::accent().lighter(115));
        fill.setColorAt(1, KelvoTheme::accent().darker(115));
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 9, 9);
        painter.fillPath(shape, fill);
        QFont mark = font();
        mark.setPointSizeF(12);
        mark.setBold(true);
        painter.setFont(mark);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral(">_"));
    }
};

QLabel* sectionHeader(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    font.setPointSizeF(9);
    font.setBold(true);
    label->setFont(font);
    label->setContentsMargins(6, 10, 0, 4);
    return label;
}

QPushButton* headerButton(const QString& symbol, const QString& fallback, const QString& help, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setIcon(kelvoIcon(symbol));
    // When no icon is found for the symbol, the fallback character stands in, so the button is not
    // left blank. The tooltip doubles as the accessible name, since neither an icon nor a
    // character tells a screen reader much.
    if (button->icon().isNull())
        button->setText(fallback);
    button->setToolTip(help);
    button->setAccessibleName(help);
    button->setFixedSize(24, 24);
    // A click leaves the keys where they were, with the terminal the sheet returns them to.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

// A host row that also answers the list's delete key.
class HostRow : public KelvoSidebarRow {
public:
    HostRow(const KelvoHostProfile& host, std::function<void()> deleted, QWidget* parent)
        : KelvoSidebarRow(host, parent)
        , deleted_(std::move(deleted))
    {
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Both keys count because the key marked delete on Mac keyboards arrives as Backspace.
        // They reach the row once it has focus, which the host constructor of KelvoSidebarRow
        // allows by click or Tab.
        if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
            // The callback may lead to setContent() and the removal of this very row.
            // deleteLater() there keeps the object alive until control is back in the event loop,
            // and the event is not handed on to the base class.
            deleted_();
            return;
        }
        KelvoSidebarRow::keyPressEvent(event);
    }

private:
    std::function<void()> deleted_;
};

} // namespace

// The handlers connected here call the functions in actions without testing them, so each needs a
// target; calling an empty std::function throws.
KelvoSidebar::KelvoSidebar(Actions actions, QWidget* parent)
    : QWidget(parent)
    , actions_(std::move(actions))
{
    setMinimumWidth(230);
    setMaximumWidth(340);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(int(KelvoTheme::macOSTopBarHeight));

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 14, 16, 0);
    header->setSpacing(10);
    header->addWidget(new BrandMark(this));
    auto* brand = new QVBoxLayout;
    brand->setSpacing(1);
    auto* name = new QLabel(QStringLiteral("KELVO"), this);
    QFont nameFont = name->font();
    nameFont.setPointSizeF(15);
    nameFont.setBold(true);
    name->setFont(nameFont);
    auto* tagline = new QLabel(QStringLiteral("Persistent Shell"), this);
    QFont taglineFont = tagline->font();
    taglineFont.setPointSizeF(9);
    tagline->setFont(taglineFont);
    tagline->setForegroundRole(QPalette::PlaceholderText);
    brand->addWidget(name);
    brand->addWidget(tagline);
    header->addLayout(brand);
    header->addStretch(1);
    keys_ = headerButton(QStringLiteral("key.fill"), QStringLiteral("⚿"), QStringLiteral("密钥管理"), this);
    settings_ = headerButton(QStringLiteral("gearshape.fill"), QStringLiteral("⚙"), QStringLiteral("设置"), this);
    applicationMenu_ = headerButton(QStringLiteral("ellipsis.circle"), QStringLiteral("⋯"), QStringLiteral("Kelvo Shell"), this);
    header->addWidget(keys_);
    header->addWidget(settings_);
    header->addWidget(applicationMenu_);
    column->addLayout(header);
    column->addSpacing(10);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget(scroll);
    list->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(10, 0, 10, 10);
    rows->setSpacing(2);
    rows->addWidget(sectionHeader(QStringLiteral("THIS COMPUTER"), list));
    localShell_ = new KelvoSidebarRow(
        QStringLiteral("本地 Shell"), QStringLiteral("登录 Shell · 文件管理器拖放"), QStringLiteral("desktopcomputer"), list);
    serial_ = new KelvoSidebarRow(QStringLiteral("串口"),
        QStringLiteral("USB / Console · /dev/tty*"), QStringLiteral("cable.connector"), list);
    rows->addWidget(localShell_);
    rows->addWidget(serial_);
    rows->addWidget(sectionHeader(QStringLiteral("HOSTS"), list));
    // The hosts have a nested layout of their own, so setContent() can simply append rows and they
    // still land between the HOSTS header and the add button.
    hostList_ = new QVBoxLayout;
    hostList_->setSpacing(2);
    rows->addLayout(hostList_);
    addHost_ = new QPushButton(QStringLiteral("添加 Host"), list);
    addHost_->setFlat(true);
    addHost_->setIcon(kelvoIcon(QStringLiteral("plus")));
    QPalette addColours = addHost_->palette();
    addColours.setColor(QPalette::ButtonText, KelvoTheme::accent());
    addHost_->setPalette(addColours);
    addHost_->setStyleSheet(QStringLiteral("text-align: left; padding: 4px 6px;"));
    rows->addWidget(addHost_);
    rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);

    connect(localShell_, &QAbstractButton::clicked, this,
        [this] { actions_.select(KelvoSidebarSelection::localShell()); });
    connect(serial_, &QAbstractButton::clicked, this, [this] { actions_.select(KelvoSidebarSelection::serial()); });
    connect(addHost_, &QPushButton::clicked, this, [this] { actions_.addHost(); });
    connect(keys_, &QPushButton::clicked, this, [this] { actions_.showKeyManager(); });
    connect(settings_, &QPushButton::clicked, this, [this] { actions_.showSettings(); });
    connect(applicationMenu_, &QPushButton::clicked, this, [this] {
        if (menu_)
            menu_->popup(applicationMenu_->mapToGlobal(QPoint(0, applicationMenu_->height())));
    });
}

// Takes no ownership. The pointer is guarded and turns null if the menu is destroyed, and a click
// on the button then does nothing, as it does before a menu is set.
void KelvoSidebar::setApplicationMenu(QMenu* menu)
{
    menu_ = menu;
}

// Every call rebuilds the host rows from scratch, even for an unchanged list, so pointers taken
// from hostRows() must not be kept across calls.
void KelvoSidebar::setContent(
    const std::vector<KelvoHostProfile>& hosts, const std::optional<KelvoSidebarSelection>& selection)
{
    // A row may be the sender of the click that led here, so it is deleted later; it leaves the
    // screen now.
    for (auto* row : hostRows_) {
        // Until the deferred delete runs, the old row is still in hostList_; hidden, it takes up
        // no space there beside the new rows.
        row->hide();
        row->deleteLater();
    }
    hostRows_.clear();
    for (std::size_t offset = 0; offset < hosts.size(); ++offset) {
        const KelvoHostProfile& host = hosts[offset];
        // The position is valid because the row and its list are replaced together. With three
        // hosts, Delete on the second one passes {1}.
        auto* row = new HostRow(
            host, [this, offset] { actions_.deleteHosts({offset}); }, this);
        // An empty selection equals no host, so no row is marked.
        row->setSelected(selection == KelvoSidebarSelection::host(host.id));
        row->setContextMenuPolicy(Qt::CustomContextMenu);
        // The id is copied because host refers into the caller's vector, which need not outlive
        // this call.
        connect(row, &QAbstractButton::clicked, this, [this, id = host.id] { actions_.select(KelvoSidebarSelection::host(id)); });
        // The menu belongs to the sidebar: a host-sync pass may rebuild the rows while it is open.
        connect(row, &QWidget::customContextMenuRequested, this, [this, row, host](const QPoint& at) {
            auto* menu = new QMenu(this);
            // Each request creates a new menu; deleting it on close keeps old ones from piling up
            // as children of the sidebar.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            fillHostMenu(*menu, host);
            // The position arrives in the row's coordinates and popup() wants screen coordinates.
            // popup() also returns at once, so the menu stays open after this handler has ended.
            menu->popup(row->mapToGlobal(at));
        });
        hostList_->addWidget(row);
        hostRows_.push_back(row);
    }
    // These two rows last as long as the sidebar, so just their marks are updated.
    localShell_->setSelected(selection == KelvoSidebarSelection::localShell());
    serial_->setSelected(selection == KelvoSidebarSelection::serial());
}

void KelvoSidebar::fillHostMenu(QMenu& menu, const KelvoHostProfile& host)
{
    QAction* disconnect = menu.addAction(kelvoIcon(QStringLiteral("network.slash")), QStringLiteral("断开连接"));
    // Asked once, as the menu is filled; a menu already open does not follow a later connect or
    // disconnect.
    disconnect->setEnabled(actions_.isHostConnected(host.id));
    connect(disconnect, &QAction::triggered, this, [this, id = host.id] { actions_.disconnectHost(id); });
    menu.addSeparator();
    // The host is captured by value. The reference passed in belongs to the row's own handler,
    // which goes away if the rows are rebuilt while the menu is open.
    connect(menu.addAction(kelvoIcon(QStringLiteral("pencil")), QStringLiteral("编辑")), &QAction::triggered, this,
        [this, host] { actions_.editHost(host); });
    menu.addSeparator();
    // This path passes the whole host to askToDeleteHost, while the delete keys on a row pass its
    // position to deleteHosts.
    connect(menu.addAction(kelvoIcon(QStringLiteral("trash")), QStringLiteral("删除")), &QAction::triggered, this,
        [this, host] { actions_.askToDeleteHost(host); });
}

void KelvoSidebar::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), KelvoTheme::sidebar());
}

} // namespace kelvo
