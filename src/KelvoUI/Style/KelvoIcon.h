#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace kelvo {

// The desktop theme's icon standing for a symbol name (its symbolic form painted in the
// palette's text colour where the theme has only that), or an empty icon when it has none.
QIcon kelvoIcon(const QString& symbol);

// The same icon painted in `color`, else the application's own drawing of the symbol in that
// colour; empty when neither exists.
QIcon kelvoIcon(const QString& symbol, const QColor& color);

} // namespace kelvo
