// Shell-integration prompt groups: which line the active group starts on, and what rows are.
#include <Tervex/Screen/Buffer.h>

#include <algorithm>

namespace tervex {

namespace {

bool isOriginKind(SemanticPromptKind kind)
{
    return kind == SemanticPromptKind::initial || kind == SemanticPromptKind::secondary;
}

std::optional<std::uint64_t> firstMarkGroup(const BufferLine& line, SemanticPromptKind kind)
{
    for (const auto& mark : line.semanticMarks()) {
        if (mark.kind == kind)
            return mark.group;
    }
    return std::nullopt;
}

} // namespace

// Opens a group but sets no mark. The origin mark has to be set afterwards, so that it carries the
// new ID; until the line has such a mark, semanticPromptStartRow does not accept it as the start.
void Buffer::beginSemanticPromptGroup(std::int64_t originRow)
{
    if (originRow < 0 || originRow >= lines_->count())
        return;
    // Skips 0 when the counter wraps, because 0 means no group in the checks further down.
    if (++semanticGroupCounter_ == 0)
        semanticGroupCounter_ = 1;
    activeSemanticGroupID = semanticGroupCounter_;
    semanticPromptStartLine_ = lines_->lineAt(originRow);
    semanticPromptStartRowCache_ = originRow;
}

// The line pointer decides and the cached row is merely a hint, as rows shift when lines are added
// or rewrapped. Tries the hint, then a search for the line, then another line of the active group.
// It can therefore change the stored start even though it looks like a getter.
std::optional<std::int64_t> Buffer::semanticPromptStartRow()
{
    if (!semanticPromptStartLine_)
        return std::nullopt;
    const BufferLine* start = semanticPromptStartLine_.get();
    const std::int64_t cache = semanticPromptStartRowCache_;
    if (cache >= 0 && cache < lines_->count() && &(*lines_)[cache] == start && lineCarriesOriginMark(*start))
        return cache;

    // Counts the lookups that the cached row could not answer.
    ++semanticPromptRowScanCount;
    if (auto found = findRow(cache, [start](const BufferLine& line) { return &line == start; });
        found && lineCarriesOriginMark(*start)) {
        semanticPromptStartRowCache_ = *found;
        return found;
    }

    // Reached when the line has left the ring or has lost its origin mark. If no other line opens
    // the active group, the start is forgotten and later calls return at once.
    auto rebound = findSemanticPromptRebindRow();
    if (!rebound) {
        semanticPromptStartLine_.reset();
        return std::nullopt;
    }
    semanticPromptStartLine_ = lines_->lineAt(*rebound);
    semanticPromptStartRowCache_ = *rebound;
    return rebound;
}

// Searches outwards from the hint, so the cost grows with the distance the line has moved. With 10
// rows and a hint of 4 the order is 4, 5, 3, 6, 2 and so on; a hint outside the ring is clamped to
// its nearest end.
std::optional<std::int64_t> Buffer::findRow(std::int64_t near, const std::function<bool(const BufferLine&)>& test)
{
    const std::int64_t n = lines_->count();
    if (n <= 0)
        return std::nullopt;
    const std::int64_t s = std::clamp<std::int64_t>(near, 0, n - 1);
    std::int64_t down = s;
    std::int64_t up = s + 1;
    while (down >= 0 || up < n) {
        if (down >= 0) {
            if (test((*lines_)[down]))
                return down;
            --down;
        }
        if (up < n) {
            if (test((*lines_)[up]))
                return up;
            ++up;
        }
    }
    return std::nullopt;
}

// Prefers the closest opening mark at or above the cursor, and looks below it only when there is
// none.
std::optional<std::int64_t> Buffer::findSemanticPromptRebindRow()
{
    const std::int64_t n = lines_->count();
    if (n == 0)
        return std::nullopt;
    const std::int64_t c = std::clamp<std::int64_t>(yBase_ + y_, 0, n - 1);
    for (std::int64_t row = c; row >= 0; --row) {
        if (rowHasGroupOpeningMark(row))
            return row;
    }
    for (std::int64_t row = c + 1; row < n; ++row) {
        if (rowHasGroupOpeningMark(row))
            return row;
    }
    return std::nullopt;
}

// Unlike lineCarriesOriginMark, this also requires the mark to belong to the active group.
bool Buffer::rowHasGroupOpeningMark(std::int64_t row)
{
    const auto& marks = (*lines_)[row].semanticMarks();
    return std::any_of(marks.begin(), marks.end(),
        [this](const SemanticMark& m) { return isOriginKind(m.kind) && m.group == activeSemanticGroupID; });
}

// The group is not compared, so a mark left by an earlier group is enough.
bool Buffer::lineCarriesOriginMark(const BufferLine& line)
{
    const auto& marks = line.semanticMarks();
    return std::any_of(marks.begin(), marks.end(), [](const SemanticMark& m) { return isOriginKind(m.kind); });
}

bool Buffer::canReuseSemanticGroup(std::int64_t atRow)
{
    if (semanticInput != SemanticInputState::prompt && semanticInput != SemanticInputState::armed)
        return false;
    if (atRow < 0 || atRow >= lines_->count())
        return false;
    // Must come before the pointer comparison, because this call may bind semanticPromptStartLine_
    // to another line.
    const auto start = semanticPromptStartRow();
    return start && semanticPromptStartLine_.get() == &(*lines_)[atRow] && rowHasGroupOpeningMark(atRow);
}

// Only the start line is dropped. The group ID stays, so marks set after this still carry it.
void Buffer::clearSemanticPromptGroup()
{
    semanticPromptStartLine_.reset();
}

void Buffer::setSemanticMark(SemanticPromptKind kind, std::int64_t row, std::int64_t column)
{
    if (row < 0 || row >= lines_->count())
        return;
    auto& line = (*lines_)[row];
    // A line without cells has no valid column, and std::clamp is undefined when its upper bound
    // is below the lower one.
    if (line.count() == 0)
        return;
    line.setSemanticMark(kind, std::clamp<std::int64_t>(column, 0, line.count() - 1), activeSemanticGroupID);
}

std::vector<SemanticPromptAnchor> Buffer::semanticPromptMarks(std::int64_t row)
{
    std::vector<SemanticPromptAnchor> anchors;
    if (row < 0 || row >= lines_->count())
        return anchors;
    const auto& line = (*lines_)[row];
    if (line.count() == 0)
        return anchors;
    // Clamped again on reading, since a line may have become shorter after the mark was set:
    // column 70 on a line of 60 cells is reported as 59.
    for (const auto& mark : line.semanticMarks())
        anchors.push_back({Position(std::clamp<std::int64_t>(mark.column, 0, line.count() - 1), row), mark.kind});
    return anchors;
}

// An initial mark wins over a secondary one, whatever their order on the line. The column is
// returned as stored, and whether the line is still in the ring is not checked.
std::optional<Buffer::SemanticOrigin> Buffer::rawSemanticOrigin() const
{
    if (!semanticPromptStartLine_)
        return std::nullopt;
    for (auto kind : {SemanticPromptKind::initial, SemanticPromptKind::secondary}) {
        for (const auto& mark : semanticPromptStartLine_->semanticMarks()) {
            if (mark.kind == kind)
                return SemanticOrigin{semanticPromptStartLine_, kind, mark.column};
        }
    }
    return std::nullopt;
}

// The cached row is left alone; the next semanticPromptStartRow call finds that it does not match
// and searches for the line.
void Buffer::reassignSemanticOrigin(BufferLinePtr line)
{
    semanticPromptStartLine_ = std::move(line);
}

std::optional<Position> Buffer::activeSemanticPromptOrigin()
{
    // Resolves the start first, so that rawSemanticOrigin reads a line known to be in the ring.
    const auto row = semanticPromptStartRow();
    if (!row)
        return std::nullopt;
    const auto& line = (*lines_)[*row];
    if (line.count() == 0)
        return std::nullopt;
    const auto origin = rawSemanticOrigin();
    if (!origin)
        return std::nullopt;
    return Position(std::clamp<std::int64_t>(origin->column, 0, line.count() - 1), *row);
}

// A secondary mark counts as an origin only on the row where the active group starts; elsewhere it
// merely joins a group.
std::optional<std::uint64_t> Buffer::originMarkGroup(std::int64_t row, std::optional<std::int64_t> activeOrigin)
{
    const auto& line = (*lines_)[row];
    if (auto group = firstMarkGroup(line, SemanticPromptKind::initial))
        return group;
    if (activeOrigin && row == *activeOrigin)
        return firstMarkGroup(line, SemanticPromptKind::secondary);
    return std::nullopt;
}

std::optional<std::uint64_t> Buffer::joiningMarkGroup(std::int64_t row)
{
    for (const auto& mark : (*lines_)[row].semanticMarks()) {
        if (mark.kind != SemanticPromptKind::initial && mark.group != 0)
            return mark.group;
    }
    return std::nullopt;
}

// A row's own marks decide first. Without any, the walk goes up to the nearest marked row: soft
// wraps pass freely, while each hard line must name a group and all of them must agree. If row 7
// wraps from row 6, and row 6 is a hard continuation of group 3, then a group 3 mark on row 5
// makes row 7 a continuation and a group 4 mark gives nothing.
std::optional<SemanticPromptKind> Buffer::semanticRowKind(std::int64_t row)
{
    if (row < 0 || row >= lines_->count())
        return std::nullopt;
    const auto active = semanticPromptStartRow();
    if (originMarkGroup(row, active))
        return SemanticPromptKind::initial;
    if (joiningMarkGroup(row))
        return SemanticPromptKind::continuation;

    std::optional<std::uint64_t> seen;
    for (std::int64_t r = row; r > 0; --r) {
        const auto& line = (*lines_)[r];
        if (!line.isWrapped()) {
            const auto group = line.semanticHardContinuationGroup();
            if (!group || (seen && *seen != *group))
                return std::nullopt;
            seen = group;
        }
        auto above = originMarkGroup(r - 1, active);
        if (!above)
            above = joiningMarkGroup(r - 1);
        if (above) {
            // With soft wraps alone in between, no group was named, so whatever group stands above
            // is accepted.
            if (!seen || *above == *seen)
                return SemanticPromptKind::continuation;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool Buffer::rowContinuesActiveGroupHard(std::int64_t row)
{
    if (row < 0 || row >= lines_->count() || activeSemanticGroupID == 0)
        return false;
    // An empty optional never equals a plain ID, so rows without a group fall through to the mark
    // check.
    if ((*lines_)[row].semanticHardContinuationGroup() == activeSemanticGroupID)
        return true;
    return joiningMarkGroup(row) == activeSemanticGroupID;
}

// Finds the last secondary prompt of the active group at or before p, falling back to the group's
// origin. With such marks at row 11 column 0 and row 12 column 4, a position at row 12 column 2
// yields row 11.
std::optional<Position> Buffer::semanticPromptRelativeOrigin(const Position& p)
{
    const auto origin = activeSemanticPromptOrigin();
    if (!origin)
        return std::nullopt;
    if (p.row < origin->row)
        return origin;
    Position answer = *origin;
    const std::int64_t last = std::min(p.row, lines_->count() - 1);
    for (std::int64_t row = origin->row; row <= last; ++row) {
        for (const auto& mark : (*lines_)[row].semanticMarks()) {
            if (mark.kind == SemanticPromptKind::secondary && mark.group == activeSemanticGroupID
                && (row < p.row || p.col >= mark.column))
                answer = Position(mark.column, row);
        }
    }
    return answer;
}

// Compares addresses, not contents, so a copy of a line is not found.
std::optional<std::int64_t> Buffer::absoluteRow(const BufferLine& line)
{
    return findRow(semanticPromptStartRowCache_, [&line](const BufferLine& candidate) { return &candidate == &line; });
}

// Resets prompt and input cells but leaves output cells as they are. Each cell is a copy, so a
// change takes effect only through the write back.
void Buffer::clearStaleSemanticCells(BufferLine& line)
{
    for (std::int64_t col = 0; col < line.count(); ++col) {
        CharData cell = line[col];
        const auto content = cell.semanticContent();
        if (content.isPrompt() || content == SemanticContent::input()) {
            cell.setSemanticContent(SemanticContent::none());
            line.set(col, cell);
        }
    }
}

} // namespace tervex
