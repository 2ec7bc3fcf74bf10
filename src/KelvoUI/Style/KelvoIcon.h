#pragma once

#include <QIcon>
#include <QString>

namespace kelvo {

// The desktop theme's icon standing for a symbol name (its symbolic form painted in the
// palette's text colour where the theme has only that), or an empty icon when it has none.
QIcon kelvoIcon(const QString& symbol);

} // namespace kelvo
