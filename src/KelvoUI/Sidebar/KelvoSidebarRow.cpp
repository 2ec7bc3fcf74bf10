/*
 * Draws one clickable sidebar row: a rounded tile with a glyph, then a title over a subtitle.
 * Which constructor ran decides the glyph: an entry built with a symbol name shows that symbol or
 * icon, while a host row has no name and shows its initial. Everything is painted by hand in
 * paintEvent() from the stored texts and selected_, which the sidebar sets through setSelected().
 */
#include <KelvoUI/Sidebar/KelvoSidebarRow.h>

#include <KelvoUI/Style/KelvoIcon.h>
#include <KelvoUI/Style/KelvoSymbol.h>
#include <KelvoUI/Style/KelvoTheme.h>

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

namespace kelvo {

namespace {

constexpr int tileSize = 36;
constexpr int spacing = 11;
constexpr int verticalPadding = 4;
constexpr int horizontalPadding = 6;

QColor white(double opacity)
{
    QColor color(Qt::white);
    color.setAlphaF(float(opacity));
    return color;
}

} // namespace

KelvoSidebarRow::KelvoSidebarRow(const QString& title, const QString& subtitle, const QString& systemImage, QWidget* parent)
    : QAbstractButton(parent)
    , title_(title)
    , subtitle_(subtitle)
    , systemImage_(systemImage)
{
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
}

// glyphText_ is computed from title_, so title_ must be declared before it in the class: members
// are initialised in declaration order. systemImage_ stays empty, which is what leads paintEvent()
// to draw the initial.
KelvoSidebarRow::KelvoSidebarRow(const KelvoHostProfile& host, QWidget* parent)
    : QAbstractButton(parent)
    , title_(QString::fromStdString(host.name))
    , subtitle_(connectionText(host))
    , glyphText_(hostInitial(title_))
    , monospacedSubtitle_(true)
{
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title_);
    setFocusPolicy(Qt::StrongFocus);
}

// Takes the first grapheme rather than the first QChar, so a letter with a combining accent or an
// emoji made of several code units is not cut apart. "web" gives "W"; an empty name gives an empty
// string.
QString KelvoSidebarRow::hostInitial(const QString& name)
{
    if (name.isEmpty())
        return {};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    return name.left(end < 0 ? name.size() : end).toUpper();
}

QString KelvoSidebarRow::connectionText(const KelvoHostProfile& host)
{
    return QString::fromStdString(host.username) + "@" + QString::fromStdString(host.host) + ":"
        + QString::number(host.port);
}

void KelvoSidebarRow::setSelected(bool selected)
{
    // The sidebar sets this on every refresh, so an unchanged state skips the repaint.
    if (selected_ == selected)
        return;
    selected_ = selected;
    update();
}

QSize KelvoSidebarRow::sizeHint() const
{
    // The tile sets the height: 36 + 2 * 4 = 44 pixels.
    return {200, tileSize + 2 * verticalPadding};
}

void KelvoSidebarRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
        QPainterPath highlight;
        highlight.addRoundedRect(QRectF(rect()), 7, 7);
        painter.fillPath(highlight, white(0.09));
    }
    const QRectF tile(horizontalPadding, (height() - tileSize) / 2.0, tileSize, tileSize);
    QPainterPath tileShape;
    tileShape.addRoundedRect(tile, 10, 10);
    QColor tileFill = KelvoTheme::accent();
    tileFill.setAlphaF(0.24f);
    painter.fillPath(tileShape, selected_ ? tileFill : white(0.07));
    const QColor glyphColor = selected_ ? KelvoTheme::accent() : palette().color(QPalette::PlaceholderText);
    // The glyph takes the row's colour, so it is drawn here rather than taken from the icon theme,
    // which may also lack it.
    if (hasKelvoSymbol(systemImage_)) {
        // The glyph box is 36 - 20 = 16 pixels, the same as the icon below gets from a margin of
        // 10 on each side.
        paintKelvoSymbol(painter, systemImage_, tile, tile.width() - 20, glyphColor, 1.6);
    } else if (!systemImage_.isEmpty()) {
        const QIcon icon = kelvoIcon(systemImage_);
        if (!icon.isNull())
            icon.paint(&painter, tile.adjusted(10, 10, -10, -10).toRect());
    } else {
        QFont glyphFont = font();
        glyphFont.setPointSizeF(14);
        glyphFont.setWeight(QFont::DemiBold);
        painter.setFont(glyphFont);
        painter.setPen(glyphColor);
        painter.drawText(tile, Qt::AlignCenter, glyphText_);
    }
    // The text starts at 6 + 36 + 11 = 53, so a row 230 pixels wide leaves 230 - 53 - 6 = 171 for
    // it. Longer texts are cut with an ellipsis.
    const double textLeft = tile.right() + spacing;
    const QRectF textBox(textLeft, verticalPadding, width() - textLeft - horizontalPadding, height() - 2 * verticalPadding);
    QFont titleFont = font();
    titleFont.setPointSizeF(13);
    titleFont.setWeight(QFont::DemiBold);
    QFont subtitleFont = monospacedSubtitle_ ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : font();
    subtitleFont.setPointSizeF(10);
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF subtitleMetrics(subtitleFont);
    // Title, a gap of 3 and subtitle are centred as one block, so the pair stays level with the
    // tile whatever the font heights.
    const double top = textBox.center().y() - (titleMetrics.height() + 3 + subtitleMetrics.height()) / 2;
    painter.setFont(titleFont);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRectF(textBox.left(), top, textBox.width(), titleMetrics.height()), Qt::AlignLeft,
        titleMetrics.elidedText(title_, Qt::ElideRight, textBox.width()));
    painter.setFont(subtitleFont);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(QRectF(textBox.left(), top + titleMetrics.height() + 3, textBox.width(), subtitleMetrics.height()),
        Qt::AlignLeft, subtitleMetrics.elidedText(subtitle_, Qt::ElideRight, textBox.width()));
}

} // namespace kelvo
