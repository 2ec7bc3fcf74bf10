#include <Tervex/Search/SearchEngine.h>

#include <Tervex/Support/UTF8.h>
#include <Tervex/Terminal/Terminal.h>

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace tervex {

namespace {

constexpr std::u16string_view nonWordCharacters = u" ~!@#$%^&*()+`-=[]{}|\\;:\"',./<>?";

// The text of a line as search compares it: each character canonically decomposed and, unless
// case matters, fully case-folded, so that "Straße" and "STRASSE" meet.
struct FoldedText {
    std::u16string key;
    // Where each character's form begins in the key, then the key's length; empty when each
    // character is one code unit of the key.
    std::vector<std::int32_t> starts;

    std::int32_t keyOffset(std::int64_t character) const
    {
        return starts.empty() ? std::int32_t(character) : starts[std::size_t(character)];
    }
    // The character whose form begins at a key offset, if one does.
    std::optional<std::int64_t> characterAt(std::size_t offset) const
    {
        if (starts.empty())
            return std::int64_t(offset);
        auto found = std::lower_bound(starts.begin(), starts.end(), std::int32_t(offset));
        if (found == starts.end() || *found != std::int32_t(offset))
            return std::nullopt;
        return found - starts.begin();
    }
};

const icu::Normalizer2* decomposition()
{
    static const icu::Normalizer2* nfd = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* instance = icu::Normalizer2::getNFDInstance(status);
        return U_SUCCESS(status) ? instance : nullptr;
    }();
    return nfd;
}

void appendComparisonForm(std::u16string& out, const char16_t* units, std::int32_t length, bool fold)
{
    if (length == 1 && units[0] < 0x80) {
        char16_t unit = units[0];
        out.push_back(fold && unit >= u'A' && unit <= u'Z' ? char16_t(unit + 0x20) : unit);
        return;
    }
    const icu::Normalizer2* nfd = decomposition();
    UChar32 scalar;
    std::int32_t at = 0;
    U16_NEXT(units, at, length, scalar);
    const bool single = at == length;
    if (single && (!nfd || nfd->isInert(scalar)) && (!fold || !u_hasBinaryProperty(scalar, UCHAR_CHANGES_WHEN_CASEFOLDED))) {
        out.append(units, std::size_t(length));
        return;
    }
    icu::UnicodeString form(false, reinterpret_cast<const UChar*>(units), length);
    if (nfd) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString decomposed = nfd->normalize(form, status);
        if (U_SUCCESS(status))
            form = decomposed;
    }
    if (fold)
        form.foldCase(U_FOLD_CASE_DEFAULT);
    out.append(reinterpret_cast<const char16_t*>(form.getBuffer()), std::size_t(form.length()));
}

FoldedText comparisonForm(const SearchLineCache::Entry& line, bool fold)
{
    FoldedText folded;
    const std::u16string& text = line.lineAsString;
    if (std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit < 0x80; })) {
        folded.key = text;
        if (fold)
            std::transform(text.begin(), text.end(), folded.key.begin(),
                [](char16_t unit) { return unit >= u'A' && unit <= u'Z' ? char16_t(unit + 0x20) : unit; });
        return folded;
    }
    const std::int64_t count = line.characterCount();
    folded.key.reserve(text.size());
    folded.starts.reserve(std::size_t(count) + 1);
    for (std::int64_t character = 0; character < count; ++character) {
        folded.starts.push_back(std::int32_t(folded.key.size()));
        std::int32_t from = line.unitIndex(character);
        std::int32_t to = line.unitIndex(character + 1);
        appendComparisonForm(folded.key, text.data() + from, to - from, fold);
    }
    folded.starts.push_back(std::int32_t(folded.key.size()));
    return folded;
}

} // namespace

// The term of one scan, made ready once: its comparison form for plain search, or its compiled
// pattern and matcher, with the work the matcher may still spend.
class SearchEngine::PreparedTerm {
public:
    PreparedTerm(const std::string& term, const SearchOptions& searchOptions)
        : text(term)
        , options(searchOptions)
    {
        std::u16string units = utf8::toUTF16(term);
        if (units.empty() || units.size() > maximumTermLength)
            return;
        if (options.regex)
            compile(units);
        else
            prepare(units);
    }

    ~PreparedTerm()
    {
        if (lineText)
            utext_close(lineText);
    }

    PreparedTerm(const PreparedTerm&) = delete;
    PreparedTerm& operator=(const PreparedTerm&) = delete;

    bool usable() const { return ready && !exhausted; }

    // Points the matcher at a line's text; false when the matcher cannot take it.
    bool attach(const std::u16string& line)
    {
        UErrorCode status = U_ZERO_ERROR;
        lineText = utext_openUChars(lineText, reinterpret_cast<const UChar*>(line.data()), std::int64_t(line.size()), &status);
        if (U_FAILURE(status))
            return false;
        matcher->reset(lineText);
        return true;
    }

    // Ends the scan when the matcher ran out of work or failed otherwise.
    void noteFailure(UErrorCode status)
    {
        if (U_FAILURE(status))
            exhausted = true;
    }

    // The comparison form of the line a plain search looked at last: the rows of one logical
    // line all search its text.
    const FoldedText& comparisonFormOf(std::int64_t row, const SearchLineCache::Entry& line)
    {
        if (foldedRow != row) {
            folded = comparisonForm(line, !options.caseSensitive);
            foldedRow = row;
        }
        return folded;
    }

    // A forward search of a logical line from `from` that gave no result. From a later offset a
    // plain search meets the same first occurrence (or none) again, as long as it starts no later
    // than that occurrence; a pattern without lookbehind can only match anew at its very start.
    struct Miss {
        std::int64_t row;
        std::int64_t from;
        std::optional<std::int64_t> candidate;
    };

    std::string text;
    SearchOptions options;
    std::u16string key;
    std::int64_t length = 0;
    std::unique_ptr<icu::RegexPattern> pattern;
    std::unique_ptr<icu::RegexMatcher> matcher;
    bool lookbehindFree = false;
    std::optional<Miss> miss;

private:
    void prepare(const std::u16string& units)
    {
        auto term = SearchLineCache::Entry::ofText(units);
        key = comparisonForm(term, !options.caseSensitive).key;
        length = term.characterCount();
        ready = true;
    }

    void compile(const std::u16string& units)
    {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        icu::UnicodeString source(false, reinterpret_cast<const UChar*>(units.data()), std::int32_t(units.size()));
        pattern.reset(icu::RegexPattern::compile(source, options.caseSensitive ? 0 : UREGEX_CASE_INSENSITIVE, parseError, status));
        if (U_FAILURE(status) || !pattern)
            return;
        lookbehindFree = std::u16string_view(units).find(u"(?<") == std::u16string_view::npos;
        matcher.reset(pattern->matcher(status));
        if (U_FAILURE(status) || !matcher)
            return;
        matcher->setTimeLimit(regexTimeLimit, status);
        matcher->setMatchCallback(&PreparedTerm::keepMatching, this, status);
        ready = U_SUCCESS(status);
    }

    static UBool U_CALLCONV keepMatching(const void* context, std::int32_t)
    {
        auto* self = const_cast<PreparedTerm*>(static_cast<const PreparedTerm*>(context));
        return ++self->workSpent < regexWorkLimit;
    }

    std::optional<std::int64_t> foldedRow;
    FoldedText folded;
    bool ready = false;
    bool exhausted = false;
    std::int32_t workSpent = 0;
    UText* lineText = nullptr;
};

SearchEngine::SearchEngine(Terminal& terminal, SearchLineCache& lineCache)
    : terminal_(terminal)
    , lineCache_(lineCache)
{
}

SearchEngine::~SearchEngine() = default;

bool SearchEngine::isNonWordCharacter(std::u16string_view character)
{
    return character.size() == 1 && nonWordCharacters.find(character.front()) != std::u16string_view::npos;
}

std::int64_t SearchEngine::rowCount() const
{
    return terminal_.displayBuffer().lines().count();
}

std::optional<SearchResult> SearchEngine::find(const std::string& term, std::int64_t startRow, std::int64_t startCol,
    std::optional<SearchOptions> searchOptions)
{
    if (term.empty() || startCol > terminal_.cols)
        return std::nullopt;
    lineCache_.initLinesCache();
    rowCounts_ = {};
    PreparedTerm prepared(term, searchOptions.value_or(SearchOptions()));
    return scanForward(prepared, startRow, startCol);
}

std::optional<SearchResult> SearchEngine::scanForward(PreparedTerm& prepared, std::int64_t startRow, std::int64_t startCol)
{
    SearchPosition position{startCol, startRow};
    if (auto result = findInLine(prepared, position, false))
        return result;
    for (std::int64_t y = std::max<std::int64_t>(startRow + 1, 0); y < rowCount() && prepared.usable(); ++y) {
        SearchPosition next{0, y};
        if (auto result = findInLine(prepared, next, false))
            return result;
    }
    return std::nullopt;
}

std::vector<SearchResult> SearchEngine::findAll(const std::string& term, SearchOptions searchOptions, std::int64_t limit)
{
    std::vector<SearchResult> results;
    if (term.empty() || limit <= 0)
        return results;
    lineCache_.initLinesCache();
    rowCounts_ = {};
    // One scan for every match: the term and the sums of a long line are made once.
    PreparedTerm prepared(term, searchOptions);
    const std::int64_t cols = std::max<std::int64_t>(terminal_.cols, 1);
    std::int64_t row = 0;
    std::int64_t col = 0;
    while (std::int64_t(results.size()) < limit) {
        auto match = scanForward(prepared, row, col);
        if (!match || (!results.empty() && results.back().row == match->row && results.back().col == match->col))
            break;
        // Matches never overlap, and an empty one still moves the search on by a cell.
        const std::int64_t next = match->row * cols + match->col + std::max<std::int64_t>(match->size, 1);
        row = next / cols;
        col = next % cols;
        results.push_back(std::move(*match));
    }
    return results;
}

std::optional<SearchResult> SearchEngine::findNextWithSelection(const std::string& term, std::optional<SearchOptions> searchOptions,
    const std::optional<std::string>& cachedSearchTerm, const std::optional<SearchSelection>& previousSelection)
{
    if (term.empty())
        return std::nullopt;
    lineCache_.initLinesCache();
    rowCounts_ = {};
    PreparedTerm prepared(term, searchOptions.value_or(SearchOptions()));
    Position start(0, 0);
    if (previousSelection)
        start = cachedSearchTerm == term ? previousSelection->end : previousSelection->start;

    const std::int64_t count = rowCount();
    SearchPosition position{start.col, start.row};
    if (auto result = findInLine(prepared, position, false))
        return result;
    for (std::int64_t y = std::max<std::int64_t>(start.row + 1, 0); y < count && prepared.usable(); ++y) {
        SearchPosition next{0, y};
        if (auto result = findInLine(prepared, next, false))
            return result;
    }
    for (std::int64_t y = 0; y < std::min(start.row, count) && prepared.usable(); ++y) {
        SearchPosition next{0, y};
        if (auto result = findInLine(prepared, next, false))
            return result;
    }
    if (previousSelection) {
        // The part of the starting row before the start.
        SearchPosition again{0, previousSelection->start.row};
        if (auto result = findInLine(prepared, again, false))
            return result;
    }
    return std::nullopt;
}

std::optional<SearchResult> SearchEngine::findPreviousWithSelection(const std::string& term,
    std::optional<SearchOptions> searchOptions, const std::optional<std::string>& cachedSearchTerm,
    const std::optional<SearchSelection>& previousSelection)
{
    if (term.empty())
        return std::nullopt;
    lineCache_.initLinesCache();
    rowCounts_ = {};
    PreparedTerm prepared(term, searchOptions.value_or(SearchOptions()));
    const std::int64_t last = rowCount() - 1;
    SearchPosition position{terminal_.cols, last};
    std::int64_t startRow = last;
    std::optional<SearchResult> result;

    if (previousSelection) {
        position = {previousSelection->start.col, previousSelection->start.row};
        startRow = previousSelection->start.row;
        if (cachedSearchTerm != term) {
            // A changed term may still fit at the selection itself.
            result = findInLine(prepared, position, false);
            if (!result) {
                position = {previousSelection->end.col, previousSelection->end.row};
                startRow = previousSelection->end.row;
            }
        }
    }
    if (!result)
        result = findInLine(prepared, position, true);
    if (!result) {
        // The column only grows, so every logical line reached is searched over its whole text.
        position.startCol = std::max(position.startCol, terminal_.cols);
        for (std::int64_t y = std::min(startRow - 1, last); y >= 0 && !result && prepared.usable(); --y) {
            position.startRow = y;
            result = findInLine(prepared, position, true);
        }
    }
    if (!result && startRow != last) {
        for (std::int64_t y = last; y >= std::max<std::int64_t>(startRow, 0) && !result && prepared.usable(); --y) {
            position.startRow = y;
            result = findInLine(prepared, position, true);
        }
    }
    return result;
}

const SearchLineCache::Entry& SearchEngine::lineAt(std::int64_t row)
{
    if (const auto* cached = lineCache_.getLineFromCache(row))
        return *cached;
    lineCache_.setLineInCache(row, lineCache_.translateBufferLineToStringWithWrap(row, true));
    if (const auto* stored = lineCache_.getLineFromCache(row))
        return *stored;
    // Without a slot for the row the entry lives only as long as this scan needs it.
    uncached_ = std::make_unique<SearchLineCache::Entry>(lineCache_.translateBufferLineToStringWithWrap(row, true));
    return *uncached_;
}

std::optional<SearchResult> SearchEngine::findInLine(PreparedTerm& term, SearchPosition& searchPosition, bool isReverseSearch)
{
    if (!term.usable())
        return std::nullopt;
    auto& lines = terminal_.displayBuffer().lines();
    const std::int64_t count = lines.count();
    if (searchPosition.startRow < 0 || searchPosition.startRow >= count)
        return std::nullopt;

    if (lines[searchPosition.startRow].isWrapped()) {
        if (isReverseSearch) {
            // The caller steps to the row above with a column budget one row wider.
            searchPosition.startCol += terminal_.cols;
            return std::nullopt;
        }
        // Search the logical line from where this row begins in its text.
        const std::int64_t first = logicalLineStart(searchPosition.startRow);
        if (first < 0)
            return std::nullopt;
        searchPosition.startCol += terminal_.cols * (searchPosition.startRow - first);
        searchPosition.startRow = first;
    }

    const std::int64_t row = searchPosition.startRow;
    const SearchLineCache::Entry& line = lineAt(row);
    const std::int64_t s = std::min(bufferColsToStringOffset(row, searchPosition.startCol), line.characterCount());

    // The rows of a wrapped line each search its text again from where they begin; what an
    // earlier row of the same scan found there spares most of that work.
    bool anchoredOnly = false;
    if (!isReverseSearch && term.miss && term.miss->row == row && s >= term.miss->from) {
        if (!term.options.regex && (!term.miss->candidate || s <= *term.miss->candidate))
            return std::nullopt;
        anchoredOnly = term.options.regex && term.lookbehindFree;
    }

    auto match = term.options.regex ? matchRegex(term, line, s, isReverseSearch, anchoredOnly)
                                    : matchPlain(term, row, line, s, isReverseSearch);
    if (!match || (term.options.wholeWord && !isWholeWord(match->offset, line, match->length))) {
        if (!isReverseSearch && !anchoredOnly && (!term.options.regex || !match))
            term.miss = PreparedTerm::Miss{row, s, match ? std::optional(match->offset) : std::nullopt};
        return std::nullopt;
    }

    const auto& offsets = line.lineOffsets;
    const std::size_t k = offsets.size() - 1;
    const std::int64_t m = match->offset;
    const std::int64_t end = m + match->length;
    std::size_t a = 0;
    while (a < k && m >= offsets[a + 1])
        ++a;
    std::size_t b = a;
    // A match ending exactly where a row begins ends at column 0 of that row.
    while (b < k && end >= offsets[b + 1])
        ++b;
    const std::int64_t col = stringLengthToBufferSize(row + std::int64_t(a), m - offsets[a]);
    const std::int64_t endCol = stringLengthToBufferSize(row + std::int64_t(b), end - offsets[b]);
    const std::int64_t size = (endCol - col) + terminal_.cols * std::int64_t(b - a);
    return SearchResult{std::move(match->text), col, row + std::int64_t(a), size};
}

std::optional<SearchEngine::LineMatch> SearchEngine::matchPlain(PreparedTerm& term, std::int64_t row,
    const SearchLineCache::Entry& line, std::int64_t s, bool isReverseSearch)
{
    if (isReverseSearch && s - term.length < 0)
        return std::nullopt;
    const FoldedText& folded = term.comparisonFormOf(row, line);
    const std::u16string_view key = folded.key;
    const std::u16string_view wanted = term.key;
    const std::size_t boundary = std::size_t(folded.keyOffset(s));

    // Occurrences must begin and end where characters do.
    auto accept = [&](std::size_t at) -> std::optional<LineMatch> {
        auto first = folded.characterAt(at);
        if (!first || !folded.characterAt(at + wanted.size()))
            return std::nullopt;
        return LineMatch{*first, term.length, term.text};
    };
    if (!isReverseSearch) {
        for (std::size_t at = key.find(wanted, boundary); at != std::u16string_view::npos; at = key.find(wanted, at + 1)) {
            if (auto match = accept(at))
                return match;
        }
        return std::nullopt;
    }
    if (boundary < wanted.size())
        return std::nullopt;
    for (std::size_t at = key.rfind(wanted, boundary - wanted.size()); at != std::u16string_view::npos;
         at = at == 0 ? std::u16string_view::npos : key.rfind(wanted, at - 1)) {
        if (auto match = accept(at))
            return match;
    }
    return std::nullopt;
}

std::optional<SearchEngine::LineMatch> SearchEngine::matchRegex(PreparedTerm& term, const SearchLineCache::Entry& line,
    std::int64_t s, bool isReverseSearch, bool anchoredOnly)
{
    if (!term.attach(line.lineAsString))
        return std::nullopt;
    icu::RegexMatcher& matcher = *term.matcher;
    const std::int64_t from = line.unitIndex(s);
    const std::int64_t length = std::int64_t(line.lineAsString.size());
    UErrorCode status = U_ZERO_ERROR;
    matcher.region(isReverseSearch ? 0 : from, isReverseSearch ? from : length, status);
    if (U_FAILURE(status))
        return std::nullopt;

    std::optional<std::pair<std::int64_t, std::int64_t>> found;
    if (anchoredOnly) {
        if (matcher.lookingAt(status))
            found = {matcher.start64(status), matcher.end64(status)};
    } else {
        while (matcher.find(status)) {
            found = {matcher.start64(status), matcher.end64(status)};
            if (!isReverseSearch)
                break;
        }
    }
    term.noteFailure(status);
    if (U_FAILURE(status) || !found || found->first == found->second)
        return std::nullopt;

    auto [startUnit, endUnit] = *found;
    const std::int64_t m = line.characterOffset(std::int32_t(startUnit));
    const std::int64_t end = line.characterOffsetRoundingUp(std::int32_t(endUnit));
    std::u16string_view matched(line.lineAsString);
    return LineMatch{m, end - m, utf8::fromUTF16(matched.substr(std::size_t(startUnit), std::size_t(endUnit - startUnit)))};
}

std::int64_t SearchEngine::bufferColsToStringOffset(std::int64_t startRow, std::int64_t cols)
{
    auto& lines = terminal_.displayBuffer().lines();
    const std::int64_t count = lines.count();
    if (startRow < 0 || startRow >= count || cols <= 0)
        return 0;
    auto charactersIn = [&](std::int64_t row, std::int64_t cells) {
        const BufferLine& line = lines[row];
        cells = std::min(cells, line.count());
        std::int64_t characters = 0;
        for (std::int64_t i = 0; i < cells; ++i) {
            if (line[i].width > 0)
                ++characters;
        }
        return characters;
    };
    const std::int64_t width = terminal_.cols;
    if (cols <= width)
        return charactersIn(startRow, cols);

    // Past the first row: whole rows of the logical line, then part of the next one. The sums
    // per row are made once a scan, as every row of a long line asks for them.
    if (rowCounts_.firstRow != startRow) {
        rowCounts_.firstRow = startRow;
        rowCounts_.before.assign(1, 0);
        for (std::int64_t row = startRow; row < count && (row == startRow || lines[row].isWrapped()); ++row) {
            rowCounts_.before.push_back(rowCounts_.before.back() + charactersIn(row, width));
            ++rowsWalked_;
        }
    }
    const auto rowsInLine = std::int64_t(rowCounts_.before.size()) - 1;
    const std::int64_t wholeRows = cols / width;
    if (wholeRows >= rowsInLine)
        return rowCounts_.before.back();
    return rowCounts_.before[std::size_t(wholeRows)] + charactersIn(startRow + wholeRows, cols % width);
}

// The row a wrapped row's logical line begins on, or -1 when it begins above the ring. Every
// row of a long line asks, so the rows this scan already summed answer without a walk.
std::int64_t SearchEngine::logicalLineStart(std::int64_t row) const
{
    const auto rowsInLine = std::int64_t(rowCounts_.before.size()) - 1;
    if (rowCounts_.firstRow >= 0 && row > rowCounts_.firstRow && row < rowCounts_.firstRow + rowsInLine)
        return rowCounts_.firstRow;
    auto& lines = terminal_.displayBuffer().lines();
    while (row >= 0 && lines[row].isWrapped()) {
        --row;
        ++rowsWalked_;
    }
    return row;
}

std::int64_t SearchEngine::stringLengthToBufferSize(std::int64_t row, std::int64_t offset) const
{
    auto& lines = terminal_.displayBuffer().lines();
    if (row < 0 || row >= lines.count() || offset == 0)
        return 0;
    const BufferLine& line = lines[row];
    std::int64_t n = offset;
    for (std::int64_t i = 0; i < n && i < line.count(); ++i) {
        if (line.getWidth(i) == 2 && i + 1 < line.count() && line.getWidth(i + 1) == 0)
            ++n;
    }
    return n;
}

bool SearchEngine::isWholeWord(std::int64_t searchIndex, const SearchLineCache::Entry& line, std::int64_t termLength) const
{
    const std::int64_t after = searchIndex + termLength;
    const bool startsWord = searchIndex == 0 || isNonWordCharacter(character(searchIndex - 1, line).value_or(u""));
    const bool endsWord = after >= line.characterCount() || isNonWordCharacter(character(after, line).value_or(u""));
    return startsWord && endsWord;
}

std::optional<std::u16string_view> SearchEngine::character(std::int64_t at, const SearchLineCache::Entry& line)
{
    if (at < 0 || at >= line.characterCount())
        return std::nullopt;
    const std::int32_t from = line.unitIndex(at);
    return std::u16string_view(line.lineAsString).substr(std::size_t(from), std::size_t(line.unitIndex(at + 1) - from));
}

} // namespace tervex
