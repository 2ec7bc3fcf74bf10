#pragma once

#include <KelvoCore/Client/KelvoRemoteFile.h>

#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

class QPainter;
class QRect;

namespace kelvo {

// One entry of a project's file tree as drawn: indentation by depth, a chevron for folders,
// an icon by kind and extension, the name, and the Git badge or else the number of changed
// files below a folder. A pure drawing of its five values.
struct KelvoRemoteFileRow {
    static constexpr int height = 22;
    static constexpr int indentPerLevel = 12;

    KelvoRemoteFile file;
    std::int64_t depth = 0;
    bool expanded = false;
    std::optional<std::string> gitBadge{};
    std::int64_t changedDescendantCount = 0;

    // The symbol name standing for the entry.
    QString icon() const;
    // What the trailing edge shows: the badge, else a positive count, else nothing.
    QString trailingMark() const;
    QColor trailingColor() const;
    static QColor gitStatusColor(const std::string& badge);

    void paint(QPainter& painter, const QRect& rect) const;
};

} // namespace kelvo
