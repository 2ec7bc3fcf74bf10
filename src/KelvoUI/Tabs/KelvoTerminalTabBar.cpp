/*
 * Lays out the top row of a workspace and routes its controls to the callbacks of the latest
 * state. Button and menu handlers read the stored state when they fire, so a new state needs no
 * reconnecting. setState stores its copy first, then derives from it the home button, the kind of
 * create control and the margins, and passes it on to the strip.
 */
#include <KelvoUI/Tabs/KelvoTerminalTabBar.h>

#include <KelvoUI/Style/KelvoSymbol.h>
#include <KelvoUI/Style/KelvoTheme.h>
#include <KelvoUI/Tabs/KelvoTerminalTabStrip.h>
#include <KelvoUI/Tabs/KelvoTopBarButton.h>

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>

#include <cmath>

namespace kelvo {

namespace {

constexpr int edgePadding = 12;
constexpr int controlSpacing = 6;

KelvoTopBarButton::Look iconLook(const QString& symbol)
{
    const int side = int(KelvoTheme::macOSTopBarControlSize);
    return {symbol, double(KelvoTheme::macOSTopBarIconSize), 1.4, QSize(side, side)};
}

// Runs a copy: the action may rebuild the bar that holds it.
void run(const KelvoTerminalWorkspaceState::Action& action)
{
    if (const auto callee = action)
        callee();
}

} // namespace

KelvoTerminalTabBar::KelvoTerminalTabBar(QWidget* parent)
    : QWidget(parent)
    , row_(new QHBoxLayout(this))
    , home_(new KelvoTopBarButton(iconLook("house"), this))
    , strip_(new KelvoTerminalTabStrip(this))
    , create_(new KelvoTopBarButton(iconLook("plus"), this))
    , createMenu_(new QMenu(this))
{
    setFixedHeight(int(KelvoTheme::macOSTopBarHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row_->setSpacing(controlSpacing);
    row_->addWidget(home_, 0, Qt::AlignVCenter);
    // The stretch of 1 gives the strip the spare width, which holds the create button at the
    // trailing end.
    row_->addWidget(strip_, 1, Qt::AlignVCenter);
    row_->addWidget(create_, 0, Qt::AlignVCenter);

    home_->setToolTip("返回连接全览");
    home_->setAccessibleName("返回连接全览");
    connect(home_, &QToolButton::clicked, this, [this] { run(state_.home); });

    create_->setTracksHover(true);
    create_->setAccessibleName("新建");
    create_->setPopupMode(QToolButton::InstantPopup);
    connect(create_, &QToolButton::clicked, this, [this] { createClicked(); });
    const QColor iconColor = palette().color(QPalette::ButtonText);
    createMenu_->addAction(kelvoSymbolIcon("terminal", iconColor), "新建 Shell", this, [this] { run(state_.createShell); });
    createMenu_->addAction(kelvoSymbolIcon("folder.badge.plus", iconColor), "打开远程文件夹", this,
        [this] { run(state_.createFiles); });

    // Starting from an empty state hides the home button and disables create until a page supplies
    // its actions.
    setState({});
}

bool KelvoTerminalTabBar::showsCreateMenu(const KelvoTerminalWorkspaceState& state)
{
    // Both actions are required; with one of them alone the button stays plain and runs create
    // instead.
    return state.createShell && state.createFiles;
}

void KelvoTerminalTabBar::setState(const KelvoTerminalWorkspaceState& state)
{
    state_ = state;
    home_->setVisible(bool(state_.home));
    home_->setHighlighted(state_.isHomeSelected);
    create_->setEnabled(state_.canCreate);
    // Detaching the menu does not destroy it, since the bar is its parent, so a later state can
    // attach it again.
    create_->setMenu(showsCreateMenu(state_) ? createMenu_ : nullptr);
    strip_->setState(state_);
    updateMargins();
}

void KelvoTerminalTabBar::setLeadingInset(double points)
{
    leadingInset_ = points;
    updateMargins();
}

void KelvoTerminalTabBar::updateMargins()
{
    // With the home button the first 12 points are the button's; without it, the strip's.
    const int inset = int(std::lround(leadingInset_));
    // An inset of 70.4 rounds to 70. With a home button the margin is 82; without one it is 70 and
    // the strip adds its own 12, so the first control starts at 82 either way.
    row_->setContentsMargins(inset + (state_.home ? edgePadding : 0), 0, edgePadding, 0);
}

void KelvoTerminalTabBar::createClicked() const
{
    // With the menu in place its entries do the work, so a click must not run create as well.
    if (!showsCreateMenu(state_))
        run(state_.create);
}

void KelvoTerminalTabBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), KelvoTheme::tabBar());
}

} // namespace kelvo
