#pragma once

#include <KelvoUI/Projects/KelvoRemoteFileBrowserModel.h>
#include <KelvoUI/Projects/KelvoRemoteFileRow.h>

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <memory>
#include <vector>

namespace kelvo {

// The flattened rows of a file browser for a QTreeView: file rows and load-more rows. Each
// change of the browser is applied as one removal and one insertion around the rows that
// stayed, so the view keeps its scroll position while pages arrive.
class KelvoRemoteFileTreeModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        kindRole = Qt::UserRole + 1, // TreeItem::Kind as int
        pathRole, // the remote path bytes, as a QByteArray
        busyRole, // load-more row whose folder is loading
    };

    explicit KelvoRemoteFileTreeModel(std::shared_ptr<KelvoRemoteFileBrowserModel> browser, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const KelvoRemoteFileBrowserModel::TreeItem& item(int row) const { return rows_.at(static_cast<std::size_t>(row)); }
    // The drawing of a file row, with the expansion and the Git marks of this moment.
    KelvoRemoteFileRow fileRow(int row) const;
    static QString loadMoreText(bool busy);

    void refresh();

private:
    std::shared_ptr<KelvoRemoteFileBrowserModel> browser_;
    std::vector<KelvoRemoteFileBrowserModel::TreeItem> rows_;
};

// Draws the rows of a KelvoRemoteFileTreeModel, 22 points high.
class KelvoRemoteFileTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace kelvo
