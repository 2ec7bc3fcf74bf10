#pragma once

#include <KelvoApp/Model/KelvoHostProfile.h>

#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;
class QGridLayout;
class QStackedLayout;

namespace kelvo {

class KelvoEmptyState;

// The page shown when nothing else is: "添加第一台主机" while no host is saved, otherwise
// "连接全览", a grid with one card per host that selects it.
class KelvoConnectionsOverview : public QWidget {
    Q_OBJECT

public:
    explicit KelvoConnectionsOverview(std::function<void(const KelvoUUID&)> selectHost, QWidget* parent = nullptr);

    void setHosts(const std::vector<KelvoHostProfile>& hosts);

    bool showsEmptyState() const;
    const std::vector<QAbstractButton*>& cards() const { return cards_; }
    // Columns of at least 240 points with 14 between them that fit the width.
    static int columnCount(int width);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOutCards();

    std::function<void(const KelvoUUID&)> selectHost_;
    QStackedLayout* states_;
    KelvoEmptyState* empty_;
    QWidget* gridPage_;
    QGridLayout* grid_;
    std::vector<QAbstractButton*> cards_;
    int columns_ = 0;
};

} // namespace kelvo
