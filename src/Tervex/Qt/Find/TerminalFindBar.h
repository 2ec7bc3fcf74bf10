#pragma once

#include <Tervex/Search/SearchEngine.h>

#include <QFrame>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace tervex {

// The floating bar in which the user types a search term and steps through the matches. It
// searches nothing itself: it reports what the user does through its callbacks, and places
// itself at the top trailing corner of its parent.
class TerminalFindBar : public QFrame {
    Q_OBJECT

public:
    explicit TerminalFindBar(QWidget* parent = nullptr);

    std::function<void(const QString&)> onSearchChanged;
    std::function<void()> onFindNext;
    std::function<void()> onFindPrevious;
    std::function<void()> onClose;
    std::function<void(SearchOptions)> onOptionsChanged;

    QString searchText() const;
    // Replaces the field's text without reporting an edit.
    void setSearchText(const QString& text);
    SearchOptions options() const;
    // Focuses the field with its text selected, so that typing replaces it.
    void focus();
    // "index/total" beside the field; nothing for no term.
    void setMatchSummary(std::optional<std::pair<std::int64_t, std::int64_t>> summary);
    QLabel* matchCountLabel() const { return matchCountLabel_; }

    QLineEdit* searchField() const { return searchField_; }
    QToolButton* previousButton() const { return previousButton_; }
    QToolButton* nextButton() const { return nextButton_; }
    QToolButton* closeButton() const { return closeButton_; }
    QCheckBox* caseSensitiveButton() const { return caseSensitiveButton_; }
    QCheckBox* regexButton() const { return regexButton_; }
    QCheckBox* wholeWordButton() const { return wholeWordButton_; }

    static constexpr int margin = 8;
    static constexpr int maximumWidth = 520;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void placeInParent();
    static void call(const std::function<void()>& callback);

    QLineEdit* searchField_;
    QLabel* matchCountLabel_;
    QToolButton* previousButton_;
    QToolButton* nextButton_;
    QToolButton* closeButton_;
    QCheckBox* caseSensitiveButton_;
    QCheckBox* regexButton_;
    QCheckBox* wholeWordButton_;
};

} // namespace tervex
