#pragma once

#include <filesystem>
#include <vector>

class QDropEvent;
class QMimeData;

namespace kelvo {

// The local files a drag carries; links to anything else are left out.
std::vector<std::filesystem::path> droppedLocalFiles(const QMimeData* data);

// Tells the drag source that nothing was taken, not the action it proposed.
void refuseDrop(QDropEvent& event);

} // namespace kelvo
