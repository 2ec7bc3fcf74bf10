#pragma once

#include <KelvoUI/Tabs/KelvoTerminalTabItem.h>

#include <QColor>
#include <QWidget>

namespace kelvo {

class KelvoTopBarButton;

// One tab of the strip: a click target with a status mark, its title cut to one line, a claim
// button on read-only tabs and a close button over its trailing end.
class KelvoTerminalTab : public QWidget {
    Q_OBJECT

public:
    explicit KelvoTerminalTab(QWidget* parent = nullptr);

    void setItem(const KelvoTerminalTabItem& item, bool selected, const QString& closeHelp, bool offersClaim);
    const KelvoTerminalTabItem& item() const { return item_; }
    bool isSelected() const { return selected_; }

    // The narrowest the tab gets: paddings, mark, gaps, an ellipsis and the reserved room.
    int minimumContentWidth() const;
    // The title as drawn at the current width.
    QString displayedTitle() const;
    // `hoverTitle` when present, even empty; otherwise the title.
    QString helpText() const;
    // How the tab's shell ended ("exited", or "exited " and its code), drawn after the title;
    // empty while it runs.
    QString endedStatus() const;

    KelvoTopBarButton* claimButton() const { return claim_; }
    KelvoTopBarButton* closeButton() const { return close_; }

    static QColor statusColor(const QString& status, const QColor& secondary);
    static int reservedRoom(const KelvoTerminalTabItem& item) { return item.readOnly ? 40 : 18; }

signals:
    void selectRequested();
    void closeRequested();
    void claimRequested();
    void menuRequested(const QPoint& globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int markWidth() const;
    int titleRoom() const;
    int endedStatusWidth() const;
    void placeButtons();

    KelvoTerminalTabItem item_;
    bool selected_ = false;
    bool pressed_ = false;
    KelvoTopBarButton* claim_;
    KelvoTopBarButton* close_;
};

} // namespace kelvo
