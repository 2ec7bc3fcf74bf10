#pragma once

class QColor;
class QWidget;

namespace kelvo {

// Paints the widget's whole area in `colour` under its children.
void fillBackground(QWidget* widget, const QColor& colour);

} // namespace kelvo
