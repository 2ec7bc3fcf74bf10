#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <cstdint>

class QLabel;

namespace tervex {

class BufferLine;
class Terminal;
class TerminalView;

// A developer's overlay over a terminal view: the cursor and viewport counters of the active
// buffer in a status line, and every slot of the buffer's line ring as text, one row per slot,
// with its ring index, its storage position and markers for the first shown row (D) and the
// first screen row (B). The view refreshes it after every display update.
class TerminalDebugView : public QWidget {
public:
    TerminalDebugView(const QRect& frame, TerminalView& terminalView);

    TerminalView& terminalView() const { return terminalView_; }
    const QFont& debugFont() const { return font_; }
    double rowHeight() const { return height_; }
    QString statusText() const;
    // Marks the view for drawing and rewrites the status line.
    void refresh();
    // The cells of a line as text, a space for an empty cell; "<empty>" without a line.
    QString getDebugString(const BufferLine* line, std::int64_t cols, const QString& prefix = {}) const;
    // Both texts of ring slot `index`: the storage slot, then the ring's line at that index.
    QString rowText(std::int64_t index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TerminalView& terminalView_;
    Terminal& terminal_;
    QFont font_;
    double height_ = 0;
    QLabel* dbg_;
};

} // namespace tervex
