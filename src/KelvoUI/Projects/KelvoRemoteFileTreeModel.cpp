/*
 * Presents the visible rows of the file browser as a flat Qt list and draws them. The model keeps
 * its own copy of the rows in rows_ and, on each changed signal, turns the difference to the
 * browser's new rows into Qt's remove, insert and data signals. Expansion, loading and Git marks
 * are not copied but read from the browser when a row is asked for. The delegate hands file rows
 * to KelvoRemoteFileRow and draws load-more rows itself.
 */
#include <KelvoUI/Projects/KelvoRemoteFileTreeModel.h>

#include <KelvoUI/Style/KelvoIcon.h>

#include <QPainter>

namespace kelvo {

namespace {

// The path alone would not do: a load-more row carries the path of its folder, which the folder's
// own row has too. Depth and metadata are left out, as refresh updates them without moving a row.
bool sameRow(const KelvoRemoteFileBrowserModel::TreeItem& a, const KelvoRemoteFileBrowserModel::TreeItem& b)
{
    return a.kind == b.kind && a.path() == b.path();
}

} // namespace

KelvoRemoteFileTreeModel::KelvoRemoteFileTreeModel(std::shared_ptr<KelvoRemoteFileBrowserModel> browser, QObject* parent)
    : QAbstractListModel(parent)
    , browser_(std::move(browser))
    , rows_(browser_->visibleTreeItems())
{
    connect(browser_.get(), &KelvoRemoteFileBrowserModel::changed, this, &KelvoRemoteFileTreeModel::refresh);
}

int KelvoRemoteFileTreeModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so a valid parent has no children; the depth of a row matters only for
    // drawing.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant KelvoRemoteFileTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto& row = item(index.row());
    const bool loadMore = row.kind == KelvoRemoteFileBrowserModel::TreeItem::Kind::loadMore;
    const bool busy = loadMore && browser_->loadingDirectories().contains(row.path());
    switch (role) {
    case Qt::DisplayRole:
        return loadMore ? loadMoreText(busy) : QString::fromStdString(row.file->name());
    case kindRole:
        return static_cast<int>(row.kind);
    case pathRole:
        // The path goes out as raw bytes, because a QString could not carry a name that is not
        // valid UTF-8 unchanged.
        return QByteArray(row.path().data(), static_cast<qsizetype>(row.path().size()));
    case busyRole:
        return busy;
    default:
        return {};
    }
}

Qt::ItemFlags KelvoRemoteFileTreeModel::flags(const QModelIndex& index) const
{
    // Rows are buttons, never selected.
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (data(index, busyRole).toBool())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled;
}

QString KelvoRemoteFileTreeModel::loadMoreText(bool busy) { return busy ? "正在加载…" : "加载更多"; }

KelvoRemoteFileRow KelvoRemoteFileTreeModel::fileRow(int row) const
{
    const auto& entry = item(row);
    KelvoRemoteFileRow drawn{*entry.file, entry.depth, browser_->expandedDirectories().contains(entry.path())};
    // Without a status the badge stays empty and the count 0, so the row draws no trailing mark.
    if (browser_->gitStatus()) {
        const KelvoGitStatusIndex& marks = browser_->gitMarks();
        drawn.gitBadge = marks.badge(entry.path());
        if (entry.file->kind == KelvoRemoteFileKind::directory)
            drawn.changedDescendantCount = marks.changedFileCount(entry.path());
    }
    return drawn;
}

// Finds the rows kept at the start and at the end and replaces what lies between. From A B C D to
// A B X D the prefix is 2 and the suffix 1, so row 2 is removed and a new row 2 inserted.
void KelvoRemoteFileTreeModel::refresh()
{
    std::vector<KelvoRemoteFileBrowserModel::TreeItem> next = browser_->visibleTreeItems();
    std::size_t prefix = 0;
    while (prefix < rows_.size() && prefix < next.size() && sameRow(rows_[prefix], next[prefix]))
        ++prefix;
    std::size_t suffix = 0;
    // The suffix may use only rows the prefix left over. From A to A A the prefix is 1 and the
    // suffix must stay 0; counting A twice would make the unsigned removed count wrap around.
    while (suffix < rows_.size() - prefix && suffix < next.size() - prefix
        && sameRow(rows_[rows_.size() - 1 - suffix], next[next.size() - 1 - suffix]))
        ++suffix;
    const int first = static_cast<int>(prefix);
    const std::size_t removed = rows_.size() - prefix - suffix;
    const std::size_t inserted = next.size() - prefix - suffix;
    if (removed > 0) {
        // The last row is inclusive, and rows_ may change only between the begin and end calls, or
        // the view's row count would disagree with the model.
        beginRemoveRows({}, first, first + static_cast<int>(removed) - 1);
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(prefix),
            rows_.begin() + static_cast<std::ptrdiff_t>(prefix + removed));
        endRemoveRows();
    }
    if (inserted > 0) {
        beginInsertRows({}, first, first + static_cast<int>(inserted) - 1);
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(prefix),
            next.begin() + static_cast<std::ptrdiff_t>(prefix),
            next.begin() + static_cast<std::ptrdiff_t>(prefix + inserted));
        endInsertRows();
    }
    // Rows that stayed may carry newer metadata, expansion or Git marks.
    rows_ = std::move(next);
    if (!rows_.empty())
        emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
}

void KelvoRemoteFileTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
    const QModelIndex& index) const
{
    // The cast needs this model to be set on the view directly, with no proxy model between them.
    const auto* model = static_cast<const KelvoRemoteFileTreeModel*>(index.model());
    const QRect rect = option.rect.adjusted(6, 0, -6, 0);
    painter->save();
    // KelvoRemoteFileRow::paint takes its text colour from this pen.
    painter->setPen(option.palette.color(QPalette::Text));
    if (index.data(KelvoRemoteFileTreeModel::kindRole).toInt()
        == static_cast<int>(KelvoRemoteFileBrowserModel::TreeItem::Kind::file)) {
        model->fileRow(index.row()).paint(*painter, rect);
    } else {
        const auto& item = model->item(index.row());
        QColor secondary = option.palette.color(QPalette::Text);
        secondary.setAlphaF(0.6f);
        QFont font = painter->font();
        font.setPixelSize(12);
        painter->setFont(font);
        painter->setPen(secondary);
        // The offsets match a file row: 12 for each level, then 14 for the chevron column. At
        // depth 1 the icon starts 26 to the right of the rect's left edge.
        const int x = rect.left() + static_cast<int>(item.depth) * 12 + 14;
        const QIcon icon = kelvoIcon("ellipsis.circle");
        if (!icon.isNull())
            icon.paint(painter, QRect(x, rect.center().y() - 6, 12, 12));
        painter->drawText(QRect(x + 17, rect.top(), rect.right() - x - 17, rect.height()), Qt::AlignVCenter,
            index.data(Qt::DisplayRole).toString());
    }
    painter->restore();
}

QSize KelvoRemoteFileTreeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The height is the same for every row, as the view's uniform row heights require.
    return {option.rect.width(), KelvoRemoteFileRow::height};
}

} // namespace kelvo
