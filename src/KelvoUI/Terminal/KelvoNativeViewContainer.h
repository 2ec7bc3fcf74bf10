#pragma once

#include <QPointer>
#include <QWidget>

namespace kelvo {

// Hosts exactly one content view and keeps it filling its bounds. It never owns the content:
// the view is taken from any earlier parent and handed back, without a parent, when the
// container goes, so one view can move from container to container.
class KelvoNativeViewContainer : public QWidget {
    Q_OBJECT

public:
    explicit KelvoNativeViewContainer(QWidget* contentView, QWidget* parent = nullptr);
    ~KelvoNativeViewContainer() override;

    QWidget* contentView() const { return contentView_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> contentView_;
};

} // namespace kelvo
