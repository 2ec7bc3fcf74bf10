#pragma once

// Qt first: moc cannot read the standard comparison header when it comes first.
#include <QScrollArea>

#include <functional>
#include <string>
#include <vector>

class QGridLayout;

namespace kelvo {

// What the home overview shows: one card per shell and per open project, and the actions of
// the empty sections. Built anew by the page on each change.
struct KelvoHostOverviewContent {
    using Action = std::function<void()>;
    struct Card {
        QString title;
        QString symbol;
        QColor symbolColor;
        // The state word beside the title; empty for projects.
        QString state;
        QString detail;
        QString footer;
        Action open;
        Action detach;
        Action remove;
    };
    std::vector<Card> shells;
    std::vector<Card> projects;
    Action createShell;
    Action openFolder;
};

// The home tab of a host page: a "Terminal" and a "Files" section of cards in grids of columns
// at least 260 points wide, each with an empty state that creates the first item.
class KelvoHostOverview : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int minimumColumnWidth = 260;
    static constexpr int spacing = 12;

    explicit KelvoHostOverview(QWidget* parent = nullptr);

    void setContent(KelvoHostOverviewContent content);
    static int columnCount(int width);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Section {
        QGridLayout* grid;
        std::vector<QWidget*> cells;
    };
    void fill(Section& section, const std::vector<KelvoHostOverviewContent::Card>& cards, const QString& emptyTitle,
        const QString& emptySymbol, const QString& buttonTitle, const KelvoHostOverviewContent::Action& action);
    void layoutCells(Section& section);
    QWidget* addSection(const QString& title, const QString& subtitle, Section& section);

    QWidget* column_;
    Section shells_;
    Section projects_;
    int columns_ = 1;
};

} // namespace kelvo
