/*
 * Keeps a table from symbol names to small drawing functions and paints them at a chosen size and
 * colour. paintKelvoSymbol finds the drawing, maps the unit square to its place, sets the pen and
 * runs it; kelvoSymbolIcon does this on a transparent pixmap. The drawings rely on the state set
 * up there, a round pen in the wanted colour and no brush, so shapes come out as outlines unless a
 * drawing sets a brush itself.
 */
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

// The tab takes 40 percent of the width, and the body's top edge lies 18 percent of the height
// below it. For 0.04, 0.16, 0.96, 0.86 that is 0.368 and 0.126, so the slope runs from (0.408,
// 0.16) to (0.534, 0.286).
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

void drawTerminal(QPainter& p)
{
    p.drawRoundedRect(QRectF(0.03, 0.12, 0.94, 0.76), 0.12, 0.12);
    QPainterPath prompt;
    prompt.moveTo(0.22, 0.35);
    prompt.lineTo(0.4, 0.5);
    prompt.lineTo(0.22, 0.65);
    p.drawPath(prompt);
    p.drawLine(QPointF(0.48, 0.66), QPointF(0.75, 0.66));
}

void drawKey(QPainter& p)
{
    p.drawEllipse(QPointF(0.28, 0.5), 0.2, 0.2);
    // The shaft starts at the right edge of the ring, 0.28 + 0.2 = 0.48.
    p.drawLine(QPointF(0.48, 0.5), QPointF(0.96, 0.5));
    p.drawLine(QPointF(0.8, 0.5), QPointF(0.8, 0.68));
    p.drawLine(QPointF(0.92, 0.5), QPointF(0.92, 0.64));
}

// Fills with the pen's colour to match the strokes. Restoring the painter brings back the empty
// brush; without that, later closed shapes of the same drawing, such as the next unit of
// "server.rack", would be filled too.
void drawFilledDot(QPainter& p, const QPointF& centre, double radius)
{
    p.save();
    p.setBrush(p.pen().color());
    p.drawEllipse(centre, radius, radius);
    p.restore();
}

const std::map<QString, Drawing>& drawings()
{
    // Built once, at first use, and read by both hasKelvoSymbol and paintKelvoSymbol, so they
    // agree on which names exist.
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
        {"desktopcomputer", [](QPainter& p) {
             p.drawRoundedRect(QRectF(0.04, 0.1, 0.92, 0.6), 0.08, 0.08);
             p.drawLine(QPointF(0.5, 0.7), QPointF(0.5, 0.88));
             p.drawLine(QPointF(0.3, 0.9), QPointF(0.7, 0.9));
         }},
        {"cable.connector", [](QPainter& p) {
             p.drawRoundedRect(QRectF(0.25, 0.3, 0.5, 0.4), 0.06, 0.06);
             p.drawLine(QPointF(0.38, 0.1), QPointF(0.38, 0.3));
             p.drawLine(QPointF(0.62, 0.1), QPointF(0.62, 0.3));
             p.drawLine(QPointF(0.5, 0.7), QPointF(0.5, 0.95));
         }},
        {"eye", [](QPainter& p) {
             QPainterPath outline;
             outline.moveTo(0.02, 0.5);
             // A quadratic curve gets only halfway to its control point: with the ends at 0.5 and
             // the control at 0.0, the lid peaks at 0.25.
             outline.quadTo(0.5, 0.0, 0.98, 0.5);
             outline.quadTo(0.5, 1.0, 0.02, 0.5);
             p.drawPath(outline);
             // The brush can stay set, since the pupil is the last shape and paintKelvoSymbol
             // restores the painter afterwards.
             p.setBrush(p.pen().color());
             p.drawEllipse(QPointF(0.5, 0.5), 0.15, 0.15);
         }},
        {"hourglass", [](QPainter& p) {
             QPainterPath glass;
             glass.moveTo(0.2, 0.05);
             glass.lineTo(0.8, 0.05);
             // The sides cross: this line runs to the lower left, and closing the path leads from
             // the lower right back to the upper left.
             glass.lineTo(0.2, 0.95);
             glass.lineTo(0.8, 0.95);
             glass.closeSubpath();
             p.drawPath(glass);
         }},
        {"key", drawKey},
        {"key.fill", drawKey},
        {"terminal", drawTerminal},
        {"terminal.fill", drawTerminal},
        {"folder", [](QPainter& p) { p.drawPath(folderPath(0.04, 0.16, 0.96, 0.86)); }},
        {"folder.fill", [](QPainter& p) { p.drawPath(folderPath(0.04, 0.16, 0.96, 0.86)); }},
        {"doc.text", [](QPainter& p) {
             QPainterPath page;
             page.moveTo(0.16, 0.04);
             page.lineTo(0.6, 0.04);
             page.lineTo(0.84, 0.28);
             page.lineTo(0.84, 0.96);
             page.lineTo(0.16, 0.96);
             page.closeSubpath();
             p.drawPath(page);
             QPainterPath fold;
             fold.moveTo(0.6, 0.04);
             fold.lineTo(0.6, 0.28);
             fold.lineTo(0.84, 0.28);
             p.drawPath(fold);
             for (const double y : {0.48, 0.64, 0.8})
                 p.drawLine(QPointF(0.3, y), QPointF(0.7, y));
         }},
        {"trash", [](QPainter& p) {
             p.drawLine(QPointF(0.08, 0.22), QPointF(0.92, 0.22));
             p.drawLine(QPointF(0.38, 0.06), QPointF(0.62, 0.06));
             QPainterPath can;
             can.moveTo(0.18, 0.22);
             can.lineTo(0.25, 0.94);
             can.lineTo(0.75, 0.94);
             can.lineTo(0.82, 0.22);
             p.drawPath(can);
             p.drawLine(QPointF(0.42, 0.4), QPointF(0.42, 0.76));
             p.drawLine(QPointF(0.58, 0.4), QPointF(0.58, 0.76));
         }},
        {"pencil", [](QPainter& p) {
             QPainterPath body;
             body.moveTo(0.08, 0.92);
             body.lineTo(0.14, 0.68);
             body.lineTo(0.72, 0.1);
             body.lineTo(0.9, 0.28);
             body.lineTo(0.32, 0.86);
             body.closeSubpath();
             p.drawPath(body);
             p.drawLine(QPointF(0.62, 0.2), QPointF(0.8, 0.38));
         }},
        {"network.slash", [](QPainter& p) {
             // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock. From 35
             // over a span of 110 the arc ends at 145, which centres it on the top.
             p.drawArc(QRectF(0.06, 0.2, 0.88, 0.88), 35 * 16, 110 * 16);
             p.drawArc(QRectF(0.24, 0.4, 0.52, 0.52), 35 * 16, 110 * 16);
             drawFilledDot(p, QPointF(0.5, 0.8), 0.07);
             p.drawLine(QPointF(0.1, 0.1), QPointF(0.9, 0.9));
         }},
        {"rectangle.portrait.and.arrow.right", [](QPainter& p) {
             QPainterPath door;
             // The path is left open between 0.3 and 0.7 on the right side, so the arrow passes
             // through the gap.
             door.moveTo(0.58, 0.3);
             door.lineTo(0.58, 0.06);
             door.lineTo(0.08, 0.06);
             door.lineTo(0.08, 0.94);
             door.lineTo(0.58, 0.94);
             door.lineTo(0.58, 0.7);
             p.drawPath(door);
             p.drawLine(QPointF(0.32, 0.5), QPointF(0.95, 0.5));
             QPainterPath head;
             head.moveTo(0.78, 0.33);
             head.lineTo(0.95, 0.5);
             head.lineTo(0.78, 0.67);
             p.drawPath(head);
         }},
        {"stop.circle", [](QPainter& p) {
             p.drawEllipse(QPointF(0.5, 0.5), 0.44, 0.44);
             p.save();
             p.setBrush(p.pen().color());
             p.drawRect(QRectF(0.35, 0.35, 0.3, 0.3));
             p.restore();
         }},
        {"bolt.horizontal.fill", [](QPainter& p) {
             QPainterPath bolt;
             // The last three points mirror the first three through the centre, as (0.4, 0.22) and
             // (0.6, 0.78) do; move them in pairs to keep the shape even.
             bolt.moveTo(0.02, 0.5);
             bolt.lineTo(0.4, 0.22);
             bolt.lineTo(0.44, 0.42);
             bolt.lineTo(0.98, 0.5);
             bolt.lineTo(0.6, 0.78);
             bolt.lineTo(0.56, 0.58);
             bolt.closeSubpath();
             p.save();
             p.setBrush(p.pen().color());
             p.drawPath(bolt);
             p.restore();
         }},
        {"point.3.filled.connected.trianglepath.dotted", [](QPainter& p) {
             const QPointF top(0.5, 0.14), left(0.12, 0.84), right(0.88, 0.84);
             // A copy of the current pen keeps its colour and width. The solid pen is back before
             // the corner dots are drawn, so their outlines are not dotted.
             QPen dotted = p.pen();
             dotted.setStyle(Qt::DotLine);
             p.save();
             p.setPen(dotted);
             p.drawLine(top, left);
             p.drawLine(left, right);
             p.drawLine(right, top);
             p.restore();
             for (const QPointF& corner : {top, left, right})
                 drawFilledDot(p, corner, 0.11);
         }},
        {"server.rack", [](QPainter& p) {
             // Three units stacked, each with its light and a vent line.
             for (const double top : {0.08, 0.38, 0.68}) {
                 // Units 0.24 high at steps of 0.3 leave gaps of 0.06; top + 0.12 is the middle of
                 // a unit.
                 p.drawRoundedRect(QRectF(0.06, top, 0.88, 0.24), 0.06, 0.06);
                 drawFilledDot(p, QPointF(0.2, top + 0.12), 0.045);
                 p.drawLine(QPointF(0.5, top + 0.12), QPointF(0.8, top + 0.12));
             }
         }},
        {"folder.badge.plus", [](QPainter& p) {
             // The folder is smaller and lower here, to leave the top right corner to the plus.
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
    // An unknown name draws nothing, and neither does a size of zero or less, which could not
    // serve as the scale or as the divisor of the pen width.
    if (drawing == drawings().end() || size <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Moves the origin to the top left of the centred square: in a box 56 wide, size 40 gives 28 -
    // 20 = 8. This has to precede the scaling, after which the offset would be counted in
    // multiples of `size`.
    painter.translate(box.center().x() - size / 2, box.center().y() - size / 2);
    painter.scale(size, size);
    // The scale widens the pen as well, so the width is divided by it first: 2.2 / 40 is 0.055
    // units, which is drawn 2.2 wide.
    QPen pen(color, strokeWidth / size, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    drawing->second(painter);
    painter.restore();
}

// An unknown name still yields an icon, a fully transparent one, so callers that need to know ask
// hasKelvoSymbol first, as kelvoIcon does.
QIcon kelvoSymbolIcon(const QString& name, const QColor& color)
{
    constexpr int side = 32;
    QPixmap pixmap(side, side);
    // A new pixmap starts with undefined content, so it is cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // The drawing spans 28 of the 32 pixels. The 2 left on each side hold the outer half of the
    // stroke, 1.25, where a line runs along the edge.
    paintKelvoSymbol(painter, name, QRectF(0, 0, side, side), side - 4, color, 2.5);
    // Painting has to end before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

} // namespace kelvo
