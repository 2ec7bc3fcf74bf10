/*
 * Builds a waiting page without a parent, so the caller has to take ownership of it; the layout
 * makes the bar and the label its children.
 */
#include <KelvoUI/Style/KelvoProgressPane.h>

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWidget>

namespace kelvo {

QWidget* makeProgressPane(const QString& text, int spinnerWidth)
{
    auto* pane = new QWidget;
    auto* column = new QVBoxLayout(pane);
    auto* spinner = new QProgressBar;
    // Minimum and maximum both at 0 put the bar in its busy mode.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(spinnerWidth);
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    column->addStretch();
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addWidget(label, 0, Qt::AlignHCenter);
    column->addStretch();
    return pane;
}

} // namespace kelvo
