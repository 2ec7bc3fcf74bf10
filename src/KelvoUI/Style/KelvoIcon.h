#pragma once

#include <QIcon>
#include <QString>

namespace kelvo {

// The desktop theme's icon standing for a symbol name, or an empty icon when the theme has
// none.
QIcon kelvoIcon(const QString& symbol);

} // namespace kelvo
