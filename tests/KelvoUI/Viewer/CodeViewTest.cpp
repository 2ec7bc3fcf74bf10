// What the code view lays out and keeps of long lines and long files.
#include "KelvoApp/UITestEnvironment.h"

#include <KelvoUI/Viewer/KelvoCodeView.h>

#include <QFontMetricsF>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace kelvo {
namespace {

std::unique_ptr<KelvoCodeView> shownView(std::vector<std::string> lines, KelvoSyntaxLanguage language = KelvoSyntaxLanguage::json)
{
    auto view = std::make_unique<KelvoCodeView>(std::move(lines), language);
    view->resize(640, 400);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->viewport()->repaint();
    return view;
}

// A one-line JSON text of about a mebibyte.
std::string longJsonLine()
{
    std::string line = "[";
    while (line.size() < (1u << 20))
        line += "{\"key\":12345,\"name\":\"value\"},";
    line += "0]";
    return line;
}

// Only the pieces of a long line in view are laid out, wherever it is scrolled; the whole line
// is still selected and copied, and a click far along it lands on the character under it.
TEST(CodeViewTest, LaysOutOnlyWhatIsInViewOfALongLine)
{
    const std::string line = longJsonLine();
    auto view = shownView({line});
    const qsizetype bound = 4 * KelvoCodeView::pieceLength;
    EXPECT_GT(view->laidOutLength(), 0);
    EXPECT_LE(view->laidOutLength(), bound);
    EXPECT_FALSE(view->formatsOf(0).empty());

    QScrollBar* across = view->horizontalScrollBar();
    // The whole line can be scrolled to.
    const int advance = view->fontMetrics().horizontalAdvance(QLatin1Char('M'));
    EXPECT_GE(across->maximum() + view->viewport()->width(), static_cast<int>(line.size() - 1) * (advance - 1));
    for (const int value : {across->maximum() / 2, across->maximum(), 0}) {
        across->setValue(value);
        view->viewport()->repaint();
        EXPECT_LE(view->laidOutLength(), bound) << value;
    }

    // Four characters from the middle of the line, clicked just inside their cells.
    const int column = static_cast<int>(line.size()) / 2;
    const qreal cell = QFontMetricsF(view->font()).horizontalAdvance(QLatin1Char('M'));
    across->setValue(static_cast<int>(column * cell) - 100);
    view->viewport()->repaint();
    const auto at = [&](int character) {
        return QPoint(static_cast<int>(std::lround((character + 0.25) * cell)) - across->value(), 5);
    };
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at(column));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at(column));
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, at(column + 4));
    EXPECT_EQ(view->selectedText().toStdString(), line.substr(static_cast<std::size_t>(column), 4));
    EXPECT_LE(view->laidOutLength(), bound);

    view->selectAll();
    EXPECT_EQ(view->selectedText().size(), static_cast<qsizetype>(line.size()));
}

// A mebibyte on one line of each language that colours long lines.
std::string longLine(KelvoSyntaxLanguage language)
{
    if (language == KelvoSyntaxLanguage::json)
        return longJsonLine();
    std::string line = language == KelvoSyntaxLanguage::html ? "" : "# ";
    while (line.size() < (1u << 20))
        line += language == KelvoSyntaxLanguage::html ? "<p class=\"a\">some words</p>" : "some words ";
    return line;
}

// A long line is coloured only a little past what is shown, wherever it is scrolled to; a jump
// to its end is drawn at once with a bounded part coloured, and the rest of its colours come in
// turns of the event loop after it.
TEST(CodeViewTest, ColoursOnlyWhatIsInViewOfALongLine)
{
    for (const auto language : {KelvoSyntaxLanguage::json, KelvoSyntaxLanguage::html, KelvoSyntaxLanguage::markdown}) {
        const std::string line = longLine(language);
        auto view = shownView({line}, language);
        const auto colouredEnd = [&] {
            const auto ranges = view->formatsOf(0);
            return ranges.isEmpty() ? 0 : ranges.back().start + ranges.back().length;
        };
        const int bound = 4 * KelvoCodeView::pieceLength + 2 * static_cast<int>(KelvoSyntaxLineScanner::lookahead);
        EXPECT_GT(colouredEnd(), 0) << language;
        EXPECT_LE(colouredEnd(), bound) << language;
        EXPECT_EQ(view->piecesAwaitingColours(), 0) << language;

        QScrollBar* across = view->horizontalScrollBar();
        across->setValue(across->maximum());
        view->viewport()->repaint();
        EXPECT_LE(colouredEnd(), bound + static_cast<int>(KelvoCodeView::colouredBytesPerPaint)) << language;
        EXPECT_GT(view->piecesAwaitingColours(), 0) << language;
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->piecesAwaitingColours() == 0; })) << language;
        EXPECT_GE(colouredEnd(), static_cast<int>(line.size()) - 2) << language;
    }
}

// Paging through a long file keeps a bounded number of built rows.
TEST(CodeViewTest, PagingThroughALongFileKeepsABoundedNumberOfRows)
{
    std::vector<std::string> lines;
    for (int i = 0; i < 20'000; ++i)
        lines.push_back("{\"line\": " + std::to_string(i) + "}");
    auto view = shownView(lines);
    QScrollBar* down = view->verticalScrollBar();
    while (down->value() < down->maximum()) {
        down->triggerAction(QAbstractSlider::SliderPageStepAdd);
        view->viewport()->repaint();
        ASSERT_LE(view->builtRowCount(), KelvoCodeView::keptRows);
    }
    EXPECT_FALSE(view->formatsOf(static_cast<int>(lines.size()) - 1).empty());
    EXPECT_TRUE(view->formatsOf(0).empty());
    down->setValue(0);
    view->viewport()->repaint();
    EXPECT_FALSE(view->formatsOf(0).empty());
}

} // namespace
} // namespace kelvo
