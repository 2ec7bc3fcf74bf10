#include <KelvoUI/Style/KelvoSymbol.h>

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>
#include <map>

namespace kelvo {

namespace {

// Each drawing works in a unit square; the painter is already scaled to it.
using Drawing = std::function<void(QPainter&)>;

QPainterPath folderPath(double left, double top, double right, double bottom)
{
    const double tab = (right - left) * 0.4;
    const double lip = (bottom - top) * 0.18;
    QPainterPath path;
    path.moveTo(left, top);
    path.lineTo(left + tab, top);
    path.lineTo(left + tab + lip, top + lip);
    path.lineTo(right, top + lip);
    path.lineTo(right, bottom);
    path.lineTo(left, bottom);
    path.closeSubpath();
    return path;
}

const std::map<QString, Drawing>& drawings()
{
    static const std::map<QString, Drawing> table = {
        {"plus", [](QPainter& p) {
             p.drawLine(QPointF(0.5, 0.05), QPointF(0.5, 0.95));
             p.drawLine(QPointF(0.05, 0.5), QPointF(0.95, 0.5));
         }},
        {"xmark", [](QPainter& p) {
             p.drawLine(QPointF(0.1, 0.1), QPointF(0.9, 0.9));
             p.drawLine(QPointF(0.9, 0.1), QPointF(0.1, 0.9));
         }},
        {"house", [](QPainter& p) {
             QPainterPath roof;
             roof.moveTo(0.02, 0.5);
             roof.lineTo(0.5, 0.06);
             roof.lineTo(0.98, 0.5);
             p.drawPath(roof);
             QPainterPath body;
             body.moveTo(0.18, 0.4);
             body.lineTo(0.18, 0.94);
             body.lineTo(0.82, 0.94);
             body.lineTo(0.82, 0.4);
             p.drawPath(body);
         }},
        {"eye", [](QPainter& p) {
             QPainterPath outline;
             outline.moveTo(0.02, 0.5);
             outline.quadTo(0.5, 0.0, 0.98, 0.5);
             outline.quadTo(0.5, 1.0, 0.02, 0.5);
             p.drawPath(outline);
             p.setBrush(p.pen().color());
             p.drawEllipse(QPointF(0.5, 0.5), 0.15, 0.15);
         }},
        {"hourglass", [](QPainter& p) {
             QPainterPath glass;
             glass.moveTo(0.2, 0.05);
             glass.lineTo(0.8, 0.05);
             glass.lineTo(0.2, 0.95);
             glass.lineTo(0.8, 0.95);
             glass.closeSubpath();
             p.drawPath(glass);
         }},
        {"terminal", [](QPainter& p) {
             p.drawRoundedRect(QRectF(0.03, 0.12, 0.94, 0.76), 0.12, 0.12);
             QPainterPath prompt;
             prompt.moveTo(0.22, 0.35);
             prompt.lineTo(0.4, 0.5);
             prompt.lineTo(0.22, 0.65);
             p.drawPath(prompt);
             p.drawLine(QPointF(0.48, 0.66), QPointF(0.75, 0.66));
         }},
        {"folder", [](QPainter& p) { p.drawPath(folderPath(0.04, 0.16, 0.96, 0.86)); }},
        {"folder.badge.plus", [](QPainter& p) {
             p.drawPath(folderPath(0.02, 0.28, 0.74, 0.9));
             p.drawLine(QPointF(0.82, 0.02), QPointF(0.82, 0.4));
             p.drawLine(QPointF(0.63, 0.21), QPointF(1.0, 0.21));
         }},
    };
    return table;
}

} // namespace

bool hasKelvoSymbol(const QString& name)
{
    return drawings().contains(name);
}

void paintKelvoSymbol(QPainter& painter, const QString& name, const QRectF& box, double size, const QColor& color,
    double strokeWidth)
{
    const auto drawing = drawings().find(name);
    if (drawing == drawings().end() || size <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.center().x() - size / 2, box.center().y() - size / 2);
    painter.scale(size, size);
    QPen pen(color, strokeWidth / size, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    drawing->second(painter);
    painter.restore();
}

QIcon kelvoSymbolIcon(const QString& name, const QColor& color)
{
    constexpr int side = 32;
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintKelvoSymbol(painter, name, QRectF(0, 0, side, side), side - 4, color, 2.5);
    painter.end();
    return QIcon(pixmap);
}

} // namespace kelvo
