#pragma once

#include <Tervex/Screen/Position.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tervex {

class Buffer;
class Terminal;

// The text selection of one terminal's display buffer: two ring positions, whether it is shown,
// and how it grows (by characters, words or rows). Holds no text; the selected text is read from
// the buffer on demand. Every change is reported through the delegate's selectionChanged().
// Used from the terminal's thread only.
class SelectionService {
public:
    enum class SelectionMode { character,
        word,
        row };
    using Anchor = std::pair<Position, Position>;
    using CharacterTest = std::function<bool(const std::u32string&)>;

    static constexpr char32_t nullChar = U'\0';

    // Registers itself with the terminal, which keeps it only weakly.
    explicit SelectionService(Terminal& terminal);
    ~SelectionService();
    SelectionService(const SelectionService&) = delete;
    SelectionService& operator=(const SelectionService&) = delete;

    Terminal& terminal() const { return *terminal_; }
    void setTerminal(Terminal& terminal) { terminal_ = &terminal; }

    // Follows rows top..bottom (ring rows) that moved up by `lines` (down when negative); a
    // selection that cannot move whole is dropped.
    void adjustForInPlaceScroll(std::int64_t top, std::int64_t bottom, std::int64_t lines);
    // Drops a selection touched by a scroll that moved only the columns left..right.
    void invalidateForColumnRestrictedScroll(std::int64_t top, std::int64_t bottom, std::int64_t left, std::int64_t right);

    bool active() const { return active_; }
    void setActive(bool value);
    void setActiveAndNotify();

    bool hasSelectionRange() const { return hasSelectionRange_; }
    void setHasSelectionRange(bool value) { hasSelectionRange_ = value; }
    Position start() const { return start_; }
    void setStart(Position value);
    Position end() const { return end_; }
    void setEnd(Position value);
    bool isMultiLine() const { return start_.row != end_.row; }

    // Operations taking (row, col) take a screen row; the others take ring positions.
    void startSelection(std::int64_t row, std::int64_t col);
    void startSelection();
    Position clamp(const Buffer& buffer, Position position) const;
    void setSelection(Position start, Position end);
    void setSoftStart(std::int64_t row, std::int64_t col);
    void setSoftStart(Position bufferPosition);
    void shiftExtend(std::int64_t row, std::int64_t col);
    void shiftExtend(Position bufferPosition);
    void pivotExtend(std::int64_t row, std::int64_t col);
    void pivotExtend(Position bufferPosition);
    void dragExtend(std::int64_t row, std::int64_t col);
    void dragExtend(Position bufferPosition);
    void selectAll();
    void select(std::int64_t row);
    void selectNone();

    // Double click: a word, a run of spaces or empty cells, or a bracketed expression.
    void selectWordOrExpression(Position at, Buffer& buffer);
    void simpleScanSelection(Position from, Buffer& buffer, const CharacterTest& includeFunc);
    void balancedSearchForward(Position from, Buffer& buffer);
    void balancedSearchBackward(Position from, Buffer& buffer);
    // The column where a run of like characters ends on the position's row: the leftmost one
    // for a negative direction, one past the last otherwise.
    Position extendToWordBoundary(Position position, Buffer& buffer, std::int64_t direction);

    // The display buffer's text between the ends; does not look at active().
    std::string getSelectedText() const;
    std::string debugDescription() const;

    // Letters, numbers, ".", "_" and "-": what a word is made of.
    static bool isWordCharacter(const std::u32string& character);
    static bool isLetterOrNumber(const std::u32string& character);

    std::optional<Position> pivot = Position(0, 0);
    std::optional<Anchor> wordSelectionAnchor;
    std::optional<std::int64_t> rowSelectionAnchor;
    bool selectingRows = false;
    SelectionMode selectionMode = SelectionMode::character;

    // The slot the terminal reads this service through; it holds null once the service is gone.
    std::shared_ptr<SelectionService* const> handle() const { return slot_; }

private:
    void notify();
    Buffer& displayBuffer() const;
    std::pair<Position, Position> ordered() const;
    std::u32string character(Position at, Buffer& buffer) const;
    Position walk(Position from, std::int64_t direction) { return extendToWordBoundary(from, displayBuffer(), direction); }
    void extendRowSelection(std::int64_t through);
    void setRowSelection(std::int64_t from, std::int64_t through);

    Terminal* terminal_;
    bool active_ = false;
    bool hasSelectionRange_ = false;
    Position start_;
    Position end_;
    std::shared_ptr<SelectionService*> slot_;
};

} // namespace tervex
