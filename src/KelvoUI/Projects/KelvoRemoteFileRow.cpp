/*
 * Draws one row of a remote file tree and picks its icon, trailing mark and colours. The paint
 * method moves a single x position from left to right past the indentation, the chevron and the
 * icon. It then draws the mark at the right edge and gives the name the width that is left between
 * the two. The caller's pen colour is used as the text colour, so it must be set before painting.
 */
#include <KelvoUI/Projects/KelvoRemoteFileRow.h>

#include <KelvoApp/Text/KelvoFileName.h>
#include <KelvoUI/Style/KelvoIcon.h>
#include <KelvoUI/Style/KelvoTheme.h>

#include <QPainter>
#include <QPainterPath>

#include <set>

namespace kelvo {

QString KelvoRemoteFileRow::icon() const
{
    switch (file.kind) {
    case KelvoRemoteFileKind::directory:
        return "folder.fill";
    case KelvoRemoteFileKind::symbolicLink:
        return "link";
    case KelvoRemoteFileKind::other:
        return "doc.questionmark";
    case KelvoRemoteFileKind::regular:
        break;
    }
    // The sets hold lower-case extensions, so the file's extension is lower-cased before the
    // lookup: photo.PNG is looked up as png and gets the photo symbol.
    static const std::pair<std::set<std::string>, const char*> groups[] = {
        {{"png", "jpg", "jpeg", "gif", "heic", "webp"}, "photo"},
        {{"mov", "mp4", "m4v"}, "film"},
        {{"mp3", "m4a", "wav", "flac"}, "waveform"},
        {{"pdf"}, "doc.richtext"},
        {{"zip", "gz", "bz2", "xz", "tar"}, "archivebox"},
        {{"swift", "rs", "c", "h", "js", "ts", "py", "sh", "json", "yaml", "yml"}, "doc.text"},
    };
    const std::string extension = KelvoFileName::lowercased(KelvoFileName::pathExtension(file.name()));
    for (const auto& [extensions, symbol] : groups) {
        if (extensions.contains(extension))
            return symbol;
    }
    return "doc";
}

QString KelvoRemoteFileRow::trailingMark() const
{
    // A badge wins over the count, for a folder too. The count is for folders only, and zero shows
    // nothing.
    if (gitBadge)
        return QString::fromStdString(*gitBadge);
    if (file.kind == KelvoRemoteFileKind::directory && changedDescendantCount > 0)
        return QString::number(changedDescendantCount);
    return {};
}

QColor KelvoRemoteFileRow::trailingColor() const
{
    return gitBadge ? gitStatusColor(*gitBadge) : KelvoTheme::warning();
}

QColor KelvoRemoteFileRow::gitStatusColor(const std::string& badge)
{
    // A and ? share one colour, D and U another; every other badge falls through to the warning
    // colour, which trailingColor also gives to a plain count.
    if (badge == "A" || badge == "?")
        return KelvoTheme::success();
    if (badge == "D" || badge == "U")
        return QColor(Qt::red);
    return KelvoTheme::warning();
}

void KelvoRemoteFileRow::paint(QPainter& painter, const QRect& rect) const
{
    painter.save();
    const QColor text = painter.pen().color();
    QColor dimmed = text;
    dimmed.setAlphaF(0.45f);
    int x = rect.left() + static_cast<int>(depth) * indentPerLevel;
    const int middle = rect.center().y();
    if (file.kind == KelvoRemoteFileKind::directory) {
        // The chevron, drawn: right when collapsed, down when expanded.
        QPainterPath chevron;
        if (expanded) {
            chevron.moveTo(x + 1, middle - 2);
            chevron.lineTo(x + 4.5, middle + 2);
            chevron.lineTo(x + 8, middle - 2);
        } else {
            chevron.moveTo(x + 3, middle - 4);
            chevron.lineTo(x + 7, middle);
            chevron.lineTo(x + 3, middle + 4);
        }
        painter.setPen(QPen(dimmed, 1.6));
        painter.drawPath(chevron);
    }
    // The chevron column is skipped for files as well, so that icons at the same depth line up.
    x += 9 + 5;
    const QIcon symbol = kelvoIcon(icon());
    if (!symbol.isNull())
        symbol.paint(&painter, QRect(x + 1, middle - 7, 14, 14));
    else
        painter.fillRect(QRect(x + 3, middle - 5, 10, 10),
            file.kind == KelvoRemoteFileKind::directory ? KelvoTheme::accent() : dimmed);
    x += 16 + 5;

    QFont nameFont = painter.font();
    nameFont.setPixelSize(12);
    const QString mark = trailingMark();
    int markWidth = 0;
    QFont markFont = nameFont;
    markFont.setPixelSize(10);
    markFont.setBold(gitBadge.has_value());
    markFont.setStyleHint(QFont::Monospace);
    // The mark is measured before the name is laid out, because the name gets only the width the
    // mark leaves.
    if (!mark.isEmpty()) {
        markWidth = QFontMetrics(markFont).horizontalAdvance(mark);
        painter.setFont(markFont);
        painter.setPen(trailingColor());
        painter.drawText(QRect(rect.right() - markWidth, rect.top(), markWidth, rect.height()), Qt::AlignVCenter, mark);
    }
    painter.setFont(nameFont);
    painter.setPen(text);
    // With a rect from 0 to 199, depth 1 and a mark 10 wide, x is 12 + 14 + 21 = 47 and the name
    // gets 199 - 10 - 5 - 47 = 137. In a very narrow row the difference turns negative and is held
    // at 0.
    const QRect nameRect(x, rect.top(), std::max(0, rect.right() - markWidth - 5 - x), rect.height());
    const QString name = QFontMetrics(nameFont).elidedText(QString::fromStdString(file.name()), Qt::ElideRight, nameRect.width());
    painter.drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft, name);
    painter.restore();
}

} // namespace kelvo
