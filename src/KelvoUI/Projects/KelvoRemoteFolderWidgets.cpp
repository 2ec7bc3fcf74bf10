/*
 * Builds the parts of a folder page: compact flat buttons, a breadcrumb row that scrolls without
 * bars, and a loading pane. The caller's layout is the only record of the row:
 * makeBreadcrumbScroller installs it, clearBreadcrumbs empties it, addBreadcrumb appends to it and
 * breadcrumbButtons reads it back.
 */
#include <KelvoUI/Projects/KelvoRemoteFolderWidgets.h>

#include <KelvoUI/Style/KelvoPlainText.h>
#include <KelvoUI/Style/KelvoProgressPane.h>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

namespace kelvo {

namespace {

class KelvoPlainButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    // A 50 px label with a 16 px icon gives 50 + 16 + 4 + 2 * 4 = 78 px; the height stays the
    // style's.
    QSize sizeHint() const override
    {
        constexpr int padding = 4;
        int label = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text());
        if (!icon().isNull())
            label += iconSize().width() + (label > 0 ? padding : 0);
        return {label + 2 * padding, QPushButton::sizeHint().height()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

} // namespace

QPushButton* makePlainButton(const QString& text)
{
    auto* button = new KelvoPlainButton(text);
    button->setFlat(true);
    return button;
}

QScrollArea* makeBreadcrumbScroller(QHBoxLayout* crumbs, int height)
{
    auto* holder = new QWidget;
    crumbs->setContentsMargins(0, 0, 0, 0);
    crumbs->setSpacing(5);
    // The holder takes ownership of the layout, which must be set before setWidget for the scroll
    // area to show it properly.
    holder->setLayout(crumbs);
    auto* scroller = new QScrollArea;
    scroller->setWidget(holder);
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setFixedHeight(height);
    return scroller;
}

void clearBreadcrumbs(QHBoxLayout* crumbs)
{
    while (QLayoutItem* item = crumbs->takeAt(0)) {
        // A layout item doesn't own its widget, so both are released; deleteLater lets a crumb
        // finish its own click handler first.
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
}

QPushButton* addBreadcrumb(QHBoxLayout* crumbs, const std::string& title, bool first, QFont::Weight weight)
{
    if (!first)
        crumbs->addWidget(new QLabel("›"));
    QPushButton* crumb = makePlainButton(plainTextForMnemonicLabel(QString::fromStdString(title)));
    QFont font = crumb->font();
    font.setPixelSize(13);
    font.setWeight(weight);
    crumb->setFont(font);
    crumbs->addWidget(crumb);
    return crumb;
}

std::vector<QPushButton*> breadcrumbButtons(const QHBoxLayout* crumbs)
{
    std::vector<QPushButton*> buttons;
    for (int i = 0; i < crumbs->count(); ++i) {
        // The cast yields null for the "›" labels and for items without a widget, so both are
        // skipped.
        auto* button = qobject_cast<QPushButton*>(crumbs->itemAt(i)->widget());
        if (button)
            buttons.push_back(button);
    }
    return buttons;
}

QWidget* makeFolderLoadingPane(int spinnerWidth) { return makeProgressPane("正在读取目录…", spinnerWidth); }

} // namespace kelvo
