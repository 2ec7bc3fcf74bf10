#include <KelvoUI/Window/KelvoWindowFrame.h>

#include <QByteArray>

namespace kelvo {

bool restoreWindowFrame(QWidget& window, const QSettings& settings)
{
    const QByteArray frame = settings.value(windowFrameKey).toByteArray();
    // Qt moves a frame kept on a screen that is gone back onto one of the screens there are.
    return !frame.isEmpty() && window.restoreGeometry(frame);
}

void keepWindowFrame(const QWidget& window, QSettings& settings)
{
    settings.setValue(windowFrameKey, window.saveGeometry());
    settings.sync();
}

} // namespace kelvo
