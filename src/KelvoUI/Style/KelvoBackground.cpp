/*
 * Has Qt fill a widget with its palette's Window colour, which a child widget does not do by
 * default.
 */
#include <KelvoUI/Style/KelvoBackground.h>

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace kelvo {

void fillBackground(QWidget* widget, const QColor& colour)
{
    widget->setAutoFillBackground(true);
    QPalette colours = widget->palette();
    colours.setColor(QPalette::Window, colour);
    widget->setPalette(colours);
}

} // namespace kelvo
