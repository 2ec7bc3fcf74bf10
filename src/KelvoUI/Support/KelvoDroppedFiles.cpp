/*
 * Collects the local paths from drag data, giving an empty list for null data or data without
 * URLs, and declines a drop by clearing its action before ignoring it.
 */
#include <KelvoUI/Support/KelvoDroppedFiles.h>

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace kelvo {

std::vector<std::filesystem::path> droppedLocalFiles(const QMimeData* data)
{
    std::vector<std::filesystem::path> files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            files.emplace_back(url.toLocalFile().toStdString());
    }
    return files;
}

void refuseDrop(QDropEvent& event)
{
    event.setDropAction(Qt::IgnoreAction);
    event.ignore();
}

} // namespace kelvo
