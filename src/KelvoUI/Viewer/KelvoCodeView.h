#pragma once

#include <KelvoApp/Text/KelvoSyntaxLanguage.h>
#include <KelvoApp/Text/KelvoSyntaxLineScanner.h>

#include <QAbstractScrollArea>
#include <QTextLayout>
#include <QTimer>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvo {

// Numbered, coloured, selectable lines that never wrap. The numbers sit in a gutter of their
// own, so a selection takes the text only. Scrolling reports the 0-based top line. A row is
// coloured only when it comes into view and only as far along as is shown, and only the pieces
// of it in view are laid out, so a long file or a long line costs only what is looked at; rows
// far from the view are dropped. A paint colours a bounded number of bytes: what it could not
// colour is drawn plain and coloured in bounded turns of the event loop after it.
class KelvoCodeView : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr int numberWidth = 46;
    static constexpr int numberSpacing = 12;
    static constexpr int minimumRowHeight = 20;
    // A line is laid out in pieces of about this many UTF-16 units.
    static constexpr int pieceLength = 512;
    // Built rows kept at least, whatever the height of the view.
    static constexpr int keptRows = 256;
    // Bytes of lines a paint colours at most, and each turn after it.
    static constexpr std::size_t colouredBytesPerPaint = 32768;
    static constexpr std::size_t colouredBytesPerTurn = 262144;

    KelvoCodeView(std::vector<std::string> lines, KelvoSyntaxLanguage language, QWidget* parent = nullptr);
    ~KelvoCodeView() override;

    int lineCount() const { return static_cast<int>(lines_.size()); }
    // Every line, joined by line feeds.
    QString text() const;
    int topVisibleLine() const;
    void showLineAtTop(int line);
    // How many rows are coloured and held now.
    int builtRowCount() const { return static_cast<int>(rows_.size()); }
    // The UTF-16 units of the laid out pieces held now.
    qsizetype laidOutLength() const;
    // Laid out pieces drawn plain until their colours are known.
    int piecesAwaitingColours() const;
    // The colours of a line as far as they are known; none until its row has been built.
    QList<QTextLayout::FormatRange> formatsOf(int line) const;

    QString selectedText() const;
    void selectAll();
    void copy() const;

signals:
    void topVisibleLineChanged(int line);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Gutter;
    // A place in the text: a line and a UTF-16 offset in it.
    struct Position {
        int line = 0;
        int column = 0;
        auto operator<=>(const Position&) const = default;
    };
    // A line cut into pieces at fixed UTF-16 offsets; a piece is coloured and laid out only
    // once it is drawn or hit. Pieces stand at the x their characters' cells give, measured as
    // far along as has been asked.
    struct Piece {
        std::unique_ptr<QTextLayout> layout;
        bool coloured = false;
    };
    struct Row {
        QString text;
        KelvoSyntaxLineScanner colours;
        std::vector<int> starts; // of each piece, then the text's length
        std::vector<qreal> offsets; // x of the pieces measured so far, then the row's width once all are
        std::map<int, Piece> pieces;
        std::list<int>::iterator place;
    };

    Row& row(int line);
    Row buildRow(int line) const;
    QTextLayout& piece(Row& built, int index);
    int pieceAt(Row& built, qreal x);
    // Measures the pieces of a row up to and including the one at `index`.
    void measureTo(Row& built, std::size_t index);
    void paintRow(QPainter& painter, Row& built, int line, qreal y);
    int lastShownLine() const;
    void colourPiecesInView();
    int rowHeight() const { return rowHeight_; }
    Position positionAt(QPoint point);
    void paintGutter(QPaintEvent* event);
    void updateScrollRanges();
    void reportTopLine();

    std::vector<std::string> lines_;
    KelvoSyntaxLanguage language_;
    Gutter* gutter_;
    std::vector<QTextCharFormat> formats_;
    std::unordered_map<int, Row> rows_;
    std::list<int> recentRows_; // most recently used first
    int rowHeight_ = minimumRowHeight;
    qreal cellWidth_ = 0;
    int contentWidth_ = 0;
    int reportedTopLine_ = -1;
    // Bytes the paint under way may still colour.
    std::size_t paintColourBudget_ = 0;
    QTimer colourTimer_;
    Position anchor_;
    Position cursor_;
};

} // namespace kelvo
