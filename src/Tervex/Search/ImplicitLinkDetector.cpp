#include <Tervex/Search/ImplicitLinkDetector.h>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace tervex {

namespace {

std::u16string assemblePattern()
{
    const std::u16string schemes = u"https?://|mailto:|ftp://|file:|ssh:|git://|ssh://|tel:|magnet:|ipfs://|ipns://|gemini://|gopher://|news:";
    const std::u16string ipv6Host = uR"((?:\[[:0-9a-fA-F]+\](?::[0-9]+)?))";
    const std::u16string urlChar = uR"([\w\-.~:/?#@!$&*+,;=%])";
    const std::u16string pathChar = uR"([\w\-.~:\/?#@!$&*+;=%])";
    const std::u16string urlEnd = uR"((?<![,.]))";
    const std::u16string noFinalColon = uR"((?<!:))";
    const std::u16string spacesToEnd = uR"((?: +(?= *$))?)";
    const std::u16string dotAhead = uR"((?=[\w\-.~:\/?#@!$&*+;=%]*\.))";
    const std::u16string noDotAhead = uR"((?![\w\-.~:\/?#@!$&*+;=%]*\.))";
    const std::u16string spacedParts = uR"((?:(?<!:) (?!\w+:\/\/)[\w\-.~:\/?#@!$&*+;=%]*[\/.])*)";
    const std::u16string spacedWords = uR"((?:(?<!:) (?!\w+:\/\/)[\w\-.~:\/?#@!$&*+;=%]+)*)";
    const std::u16string bracketedWord = uR"((?:[\(\[]\w*[\)\]]))";
    const std::u16string pathStart = uR"((?:\.\.\/|\.\/|(?<!\w)~\/|(?:[\w][\w\-.]*\/)*(?<!\w)\$[A-Za-z_]\w*\/|\.[\w][\w\-.]*\/|(?<![\w~\/])\/(?!\/)))";
    const std::u16string relativeStart = uR"((?<!\w)[\w][\w\-.]*\/)";

    auto url = u"(?:" + schemes + u")" + u"(?:" + ipv6Host + u"|" + urlChar + u"(?:" + bracketedWord + u")?)" + u"+" + urlEnd;
    auto path = pathStart + u"(?:" + dotAhead + pathChar + u"+" + spacedParts + noFinalColon + spacesToEnd + u"|"
        + noDotAhead + pathChar + u"+" + spacedWords + noFinalColon + spacesToEnd + u")";
    auto relative = dotAhead + relativeStart + pathChar + u"+" + spacedParts + noFinalColon + spacesToEnd;
    return url + u"|" + path + u"|" + relative;
}

// Compiled once; matchers are made per run because they are not shareable.
const icu::RegexPattern* implicitLinkRegex()
{
    static std::once_flag once;
    static std::unique_ptr<icu::RegexPattern> compiled;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError error;
        const auto& text = ImplicitLinkDetector::pattern();
        icu::UnicodeString source(false, text.data(), int32_t(text.size()));
        compiled.reset(icu::RegexPattern::compile(source, 0, error, status));
        if (U_FAILURE(status))
            compiled.reset();
    });
    return compiled.get();
}

struct Match {
    std::int32_t start;
    std::int32_t end;
};

// Matches in text order; a run that hits the time limit ends the list.
template <class Visit>
void forEachMatch(const icu::UnicodeString& text, Visit visit)
{
    const auto* regex = implicitLinkRegex();
    if (!regex)
        return;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(regex->matcher(text, status));
    if (U_FAILURE(status))
        return;
    matcher->setTimeLimit(ImplicitLinkDetector::matchTimeLimit, status);
    while (matcher->find(status) && U_SUCCESS(status)) {
        Match match{matcher->start(status), matcher->end(status)};
        if (U_FAILURE(status) || visit(match))
            return;
    }
}

bool isContinuationCharacter(const std::string& text)
{
    static const std::string allowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#[]@!$&*+,;=%()";
    if (text.empty())
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return allowed.find(c) != std::string::npos && c != '\0'; });
}

bool isWhitespace(const std::string& text)
{
    if (text.empty())
        return false;
    UChar32 first;
    std::int32_t i = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, std::int32_t(text.size()), first);
    return first >= 0 && u_isUWhiteSpace(first);
}

// Appends UTF-8 text without building a string per cell; answers the code units added.
std::int32_t appendText(icu::UnicodeString& out, const std::string& text)
{
    auto before = out.length();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t i = 0;
    auto length = std::int32_t(text.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        out.append(c < 0 ? UChar32(0xFFFD) : c);
    }
    return out.length() - before;
}

std::string toUTF8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

const std::u16string& ImplicitLinkDetector::pattern()
{
    static const std::u16string assembled = assemblePattern();
    return assembled;
}

ImplicitLinkDetector::ImplicitLinkDetector(std::int64_t cols, CellCharacter characterOf)
    : cols_(cols)
    , characterOf_(characterOf ? std::move(characterOf) : CellCharacter([](const CharData& cell) { return cell.getCharacter(); }))
{
}

std::string ImplicitLinkDetector::cellText(const CharData& cell) const
{
    auto text = characterOf_(cell);
    if (text.empty() || text == std::string(1, '\0'))
        return " ";
    return text;
}

std::int64_t ImplicitLinkDetector::usableWidth(BufferLine& line) const
{
    return std::min(cols_, line.count());
}

std::int64_t ImplicitLinkDetector::trimmedEnd(BufferLine& line) const
{
    return std::min(usableWidth(line), line.getTrimmedLength());
}

std::optional<LinkMatch> ImplicitLinkDetector::implicitLinkMatch(const Position& position, Buffer& buffer) const
{
    auto map = buildImplicitLineMap(position, buffer);
    if (!map || !implicitLinkRegex())
        return std::nullopt;

    std::optional<LinkMatch> found;
    forEachMatch(map->text, [&](const Match& match) {
        if (match.end - match.start < 1 || suppressDollarPrefixedMatch(match.start, map->text))
            return false;
        auto first = map->cellOfUnit[std::size_t(match.start)];
        auto last = map->cellOfUnit[std::size_t(match.end - 1)];
        std::map<std::int64_t, ColumnRange> spans;
        std::optional<ColumnRange> target;
        bool hit = false;
        auto widen = [](std::optional<ColumnRange>& span, std::int64_t lo, std::int64_t hi) {
            if (!span)
                span = ColumnRange{lo, hi};
            else
                span = ColumnRange{std::min(span->lowerBound, lo), std::max(span->upperBound, hi)};
        };
        for (auto i = first; i <= last; ++i) {
            const auto& cell = map->cells[i];
            auto cellEnd = cell.col + std::max<std::int64_t>(1, cell.width);
            auto it = spans.find(cell.row);
            if (it == spans.end())
                spans.emplace(cell.row, ColumnRange{cell.col, cellEnd});
            else
                it->second = ColumnRange{std::min(it->second.lowerBound, cell.col), std::max(it->second.upperBound, cellEnd)};
            if (cell.row == map->targetRow) {
                widen(target, cell.col, cellEnd);
                if (map->targetCol >= cell.col && map->targetCol < cellEnd)
                    hit = true;
            }
        }
        if (!hit || !target || target->isEmpty())
            return false;
        LinkMatch result{toUTF8(map->text.tempSubStringBetween(match.start, match.end)), map->targetRow, *target, false, {}};
        for (const auto& [row, span] : spans)
            result.rowRanges.push_back({row, span});
        found = std::move(result);
        return true;
    });
    return found;
}

std::optional<ImplicitLinkDetector::LineMap> ImplicitLinkDetector::buildImplicitLineMap(const Position& position, Buffer& buffer) const
{
    auto& lines = buffer.lines();
    auto row = position.row;
    if (row < 0 || row >= lines.count())
        return std::nullopt;
    auto& targetLine = lines[row];
    auto width = usableWidth(targetLine);
    if (width <= 0)
        return std::nullopt;
    auto targetCol = std::max<std::int64_t>(0, std::min(position.col, width - 1));
    if (targetCol > 0 && targetLine[targetCol].code == 0 && targetLine[targetCol - 1].width == 2)
        --targetCol;

    // Joining stops this many rows either side, so a huge wrapped line costs no more than a screen.
    auto reach = std::max<std::int64_t>(1, maxGroupCells / std::max<std::int64_t>(1, cols_) / 2);
    auto limitStart = std::max<std::int64_t>(0, row - reach);
    auto limitEnd = std::min(lines.count() - 1, row + reach);

    auto start = row;
    while (start > limitStart && lines[start].isWrapped())
        --start;
    auto end = row;
    while (end < limitEnd && lines[end + 1].isWrapped())
        ++end;
    if (start == row && end == row) {
        if (auto group = heuristicImplicitGroup(row, limitStart, limitEnd, buffer)) {
            start = group->first;
            end = group->second;
        }
    }

    LineMap map{{}, {}, {}, row, targetCol};
    bool targetInside = false;
    for (auto r = start; r <= end; ++r) {
        auto& line = lines[r];
        auto trimmed = trimmedEnd(line);
        if (usableWidth(line) <= 0 || trimmed <= 0)
            continue;
        auto first = isImplicitContinuationRow(r, start, buffer) ? firstNonWhitespaceColumn(line, trimmed) : 0;
        if (first >= trimmed)
            continue;
        if (r == row)
            targetInside = targetCol >= first && targetCol < trimmed;
        for (auto c = first; c < trimmed; ++c) {
            if (c > 0 && line[c].code == 0 && line[c - 1].width == 2)
                continue;
            auto units = appendText(map.text, cellText(line[c]));
            map.cellOfUnit.insert(map.cellOfUnit.end(), std::size_t(units), map.cells.size());
            map.cells.push_back({r, c, std::max<std::int64_t>(1, line[c].width)});
        }
    }
    if (map.text.isEmpty() || map.cells.empty() || !targetInside)
        return std::nullopt;
    return map;
}

bool ImplicitLinkDetector::isImplicitContinuationRow(std::int64_t row, std::int64_t startRow, Buffer& buffer) const
{
    if (row <= startRow)
        return false;
    return buffer.lines()[row].isWrapped() || canJoinImplicitRows(row - 1, row, buffer);
}

std::optional<std::pair<std::int64_t, std::int64_t>> ImplicitLinkDetector::heuristicImplicitGroup(std::int64_t row,
    std::int64_t limitStart, std::int64_t limitEnd, Buffer& buffer) const
{
    auto start = row;
    while (start > limitStart && canJoinImplicitRows(start - 1, start, buffer))
        --start;
    auto end = row;
    while (end < limitEnd && canJoinImplicitRows(end, end + 1, buffer))
        ++end;
    if (start == row && end == row)
        return std::nullopt;
    return std::make_pair(start, end);
}

bool ImplicitLinkDetector::canJoinImplicitRows(std::int64_t upper, std::int64_t lower, Buffer& buffer) const
{
    auto upperInfo = linkRowEdgeInfo(upper, buffer);
    if (!upperInfo)
        return false;
    auto lowerInfo = linkRowEdgeInfo(lower, buffer);
    if (!lowerInfo)
        return false;
    if (upperInfo->lastCol < std::max<std::int64_t>(0, cols_ - std::max<std::int64_t>(2, cols_ / 5)))
        return false;
    if (!isContinuationCharacter(upperInfo->lastChar) || !isContinuationCharacter(lowerInfo->firstChar))
        return false;
    return seamContainsImplicitLink(upper, lower, upperInfo->lastCol, lowerInfo->firstCol, buffer);
}

std::optional<ImplicitLinkDetector::RowEdgeInfo> ImplicitLinkDetector::linkRowEdgeInfo(std::int64_t row, Buffer& buffer) const
{
    if (row < 0 || row >= buffer.lines().count())
        return std::nullopt;
    auto& line = buffer.lines()[row];
    auto trimmed = trimmedEnd(line);
    if (usableWidth(line) <= 0 || trimmed <= 0)
        return std::nullopt;
    auto visible = [&](std::int64_t col) {
        auto character = linkCharacterAt(line, col);
        return character && !isWhitespace(*character) ? character : std::nullopt;
    };
    for (std::int64_t first = 0; first < trimmed; ++first) {
        auto firstChar = visible(first);
        if (!firstChar)
            continue;
        for (auto last = trimmed - 1; last >= first; --last) {
            if (auto lastChar = visible(last))
                return RowEdgeInfo{first, *firstChar, last, *lastChar};
        }
    }
    return std::nullopt;
}

bool ImplicitLinkDetector::seamContainsImplicitLink(std::int64_t upper, std::int64_t lower, std::int64_t upperLastCol,
    std::int64_t lowerFirstCol, Buffer& buffer) const
{
    auto& lines = buffer.lines();
    if (!implicitLinkRegex() || upper < 0 || upper >= lines.count() || lower < 0 || lower >= lines.count())
        return false;
    auto& upperLine = lines[upper];
    auto upperEnd = std::min(usableWidth(upperLine), upperLastCol + 1);
    if (upperEnd <= 0)
        return false;
    auto upperText = implicitLineSegmentText(upperLine, std::max<std::int64_t>(0, upperEnd - seamColumns), upperEnd);
    if (upperText.isEmpty())
        return false;
    auto& lowerLine = lines[lower];
    auto limit = trimmedEnd(lowerLine);
    if (lowerFirstCol >= limit)
        return false;
    auto lowerText = implicitLineSegmentText(lowerLine, lowerFirstCol, std::min(limit, lowerFirstCol + seamColumns));
    if (lowerText.isEmpty())
        return false;

    auto seam = upperText.length();
    auto joined = upperText + lowerText;
    bool crosses = false;
    forEachMatch(joined, [&](const Match& match) {
        crosses = match.start < seam && seam < match.end && !suppressDollarPrefixedMatch(match.start, joined);
        return crosses;
    });
    return crosses;
}

icu::UnicodeString ImplicitLinkDetector::implicitLineSegmentText(BufferLine& line, std::int64_t startCol, std::int64_t endCol) const
{
    auto start = std::max<std::int64_t>(0, startCol);
    auto end = std::min(line.count(), endCol);
    icu::UnicodeString text;
    for (auto c = start; c < end; ++c) {
        if (c > 0 && line[c].code == 0 && line[c - 1].width == 2)
            continue;
        appendText(text, cellText(line[c]));
    }
    return text;
}

std::optional<std::string> ImplicitLinkDetector::linkCharacterAt(BufferLine& line, std::int64_t col) const
{
    if (col < 0 || col >= line.count())
        return std::nullopt;
    if (line[col].code != 0)
        return characterOf_(line[col]);
    if (col >= 1 && line[col - 1].width == 2 && line[col - 1].code != 0)
        return characterOf_(line[col - 1]);
    return std::nullopt;
}

std::int64_t ImplicitLinkDetector::firstNonWhitespaceColumn(BufferLine& line, std::int64_t lineLimit) const
{
    if (lineLimit < 1)
        return 0;
    for (std::int64_t col = 0; col < lineLimit && col < line.count(); ++col) {
        if (line[col].code != 0 && !isWhitespace(characterOf_(line[col])))
            return col;
    }
    return lineLimit;
}

bool ImplicitLinkDetector::suppressDollarPrefixedMatch(std::int32_t start, const icu::UnicodeString& text)
{
    return start > 0 && text.charAt(start - 1) == u'$';
}

} // namespace tervex
