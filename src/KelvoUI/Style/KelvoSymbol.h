#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

namespace kelvo {

// The application's drawings of the system symbols it names ("house", "plus", "xmark", ...), the
// same drawing for the same name everywhere. A name without a drawing draws nothing.
bool hasKelvoSymbol(const QString& name);

// Strokes the symbol into the square centred in `box` whose side is `size`.
void paintKelvoSymbol(QPainter& painter, const QString& name, const QRectF& box, double size, const QColor& color,
    double strokeWidth);

// The symbol as an icon for menus.
QIcon kelvoSymbolIcon(const QString& name, const QColor& color);

} // namespace kelvo
