/*
 * Takes a view into itself and afterwards resizes or releases it only while still its parent,
 * since another container may have taken it meanwhile.
 */
#include <KelvoUI/Terminal/KelvoNativeViewContainer.h>

namespace kelvo {

KelvoNativeViewContainer::KelvoNativeViewContainer(QWidget* contentView, QWidget* parent)
    : QWidget(parent)
    , contentView_(contentView)
{
    if (!contentView_)
        return;
    // setParent hides the widget, so show() has to follow it.
    contentView_->setParent(this);
    contentView_->setGeometry(rect());
    contentView_->show();
}

KelvoNativeViewContainer::~KelvoNativeViewContainer()
{
    // A view left as a child would be deleted by QWidget's destructor.
    if (contentView_ && contentView_->parent() == this) {
        contentView_->hide();
        contentView_->setParent(nullptr);
    }
}

void KelvoNativeViewContainer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (contentView_ && contentView_->parent() == this)
        contentView_->setGeometry(rect());
}

} // namespace kelvo
