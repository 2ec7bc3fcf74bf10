/*
 * Builds a placeholder page as one column, held in the vertical middle by an equal stretch at each
 * end. A small private widget paints the symbol, while the description and the button are created
 * only when the caller gives them.
 */
#include <KelvoUI/Style/KelvoEmptyState.h>

#include <KelvoUI/Style/KelvoSymbol.h>
#include <KelvoUI/Style/KelvoTheme.h>

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvo {

namespace {

class SymbolMark : public QWidget {
public:
    SymbolMark(const QString& symbol, QWidget* parent)
        : QWidget(parent)
        , symbol_(symbol)
    {
        setFixedSize(56, 56);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The symbol takes 40 of the 56 units, which leaves 8 on each side. The colour is read at
        // each paint, so a changed palette shows.
        paintKelvoSymbol(painter, symbol_, QRectF(rect()), 40, palette().color(QPalette::PlaceholderText), 2.2);
    }

private:
    QString symbol_;
};

} // namespace

KelvoEmptyState::KelvoEmptyState(const QString& symbol, const QString& title, const QString& description,
    std::optional<Action> action, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    column->addWidget(new SymbolMark(symbol, this), 0, Qt::AlignHCenter);
    auto* heading = new QLabel(title, this);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    if (!description.isEmpty()) {
        auto* text = new QLabel(description, this);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        text->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(text);
    }
    // Without an action button_ stays null, and button() returns that.
    if (action) {
        button_ = new QPushButton(action->title, this);
        button_->setDefault(true);
        // The callback is copied into the connection because `action` ends with the constructor.
        // It must hold a function: calling an empty std::function throws.
        connect(button_, &QPushButton::clicked, this, [run = action->run] { run(); });
        column->addWidget(button_, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
}

} // namespace kelvo
