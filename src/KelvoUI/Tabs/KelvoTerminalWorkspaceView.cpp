/*
 * Stacks the tab bar, a thin line and the page's content, and hands each state to both the bar and
 * the tab keys. The content widget is borrowed: it is parented here while shown and released again
 * when replaced or when the view is destroyed.
 */
#include <KelvoUI/Tabs/KelvoTerminalWorkspaceView.h>

#include <KelvoUI/Tabs/KelvoTerminalTabBar.h>
#include <KelvoUI/Tabs/KelvoTerminalTabShortcuts.h>

#include <QPainter>
#include <QVBoxLayout>

namespace kelvo {

namespace {

class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QColor line = palette().color(QPalette::Mid);
        line.setAlphaF(0.3f);
        QPainter(this).fillRect(rect(), line);
    }
};

} // namespace

KelvoTerminalWorkspaceView::KelvoTerminalWorkspaceView(QWidget* parent)
    : QWidget(parent)
    , column_(new QVBoxLayout(this))
    , bar_(new KelvoTerminalTabBar(this))
    , divider_(new Divider(this))
    , contentFrame_(new QWidget(this))
    , shortcuts_(std::make_unique<KelvoTerminalTabShortcuts>(*this))
{
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    column_->addWidget(bar_);
    column_->addWidget(divider_);
    column_->addWidget(contentFrame_, 1);
    auto* contentLayout = new QVBoxLayout(contentFrame_);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    // The content's size hints do not count, so swapping pages cannot resize the window; the frame
    // takes the height left under the bar.
    contentFrame_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void KelvoTerminalWorkspaceView::setState(const KelvoTerminalWorkspaceState& state)
{
    bar_->setVisible(state.showsTabBar);
    divider_->setVisible(state.showsTabBar);
    bar_->setState(state);
    // Independent of showsTabBar, so the keys keep working while the bar is hidden.
    shortcuts_->setState(state);
}

void KelvoTerminalWorkspaceView::setContent(QWidget* content)
{
    if (content == content_)
        return;
    detachContent();
    content_ = content;
    if (content) {
        contentFrame_->layout()->addWidget(content);
        // Needed for a widget shown here before, since detachContent hid it.
        content->show();
    }
}

KelvoTerminalWorkspaceView::~KelvoTerminalWorkspaceView()
{
    // Has to happen in the destructor body, as the QWidget base destructor deletes the remaining
    // children.
    detachContent();
}

void KelvoTerminalWorkspaceView::detachContent()
{
    if (!content_)
        return;
    contentFrame_->layout()->removeWidget(content_);
    // Hidden first, because a widget without a parent is a window of its own.
    content_->hide();
    content_->setParent(nullptr);
}

void KelvoTerminalWorkspaceView::setLeadingInset(double points)
{
    bar_->setLeadingInset(points);
}

} // namespace kelvo
