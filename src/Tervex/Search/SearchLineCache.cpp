/*
 * Joins the wrapped rows of a logical line into one UTF-16 text and keeps such texts in one slot
 * per buffer row. A search calls initLinesCache first, since that creates the slots; without them
 * lookups return null and stores are dropped. Beside its text an entry carries two maps, from
 * joined row to character and from character to code unit, so a match found in units can be traced
 * back to characters and rows. Building a text does not store it; that takes a separate call to
 * setLineInCache.
 */
#include <Tervex/Search/SearchLineCache.h>

#include <Tervex/Screen/CharData.h>
#include <Tervex/Screen/CharacterBreaks.h>
#include <Tervex/Support/UTF8.h>
#include <Tervex/Terminal/Terminal.h>

#include <unicode/ustring.h>

#include <algorithm>
#include <chrono>

namespace tervex {

namespace {

// Seconds from the Unix epoch to 1 January 2001 UTC.
constexpr double referenceDateOffset = 978307200.0;

} // namespace

SearchLineCache::Entry SearchLineCache::Entry::ofText(std::u16string text)
{
    Entry entry;
    entry.characterStarts = CharacterBreaks::characterStarts(text);
    // The closing length is added only to a list that has starts, because an empty list is the
    // sign that units and characters coincide.
    if (!entry.characterStarts.empty())
        entry.characterStarts.push_back(std::int32_t(text.size()));
    entry.lineAsString = std::move(text);
    entry.lineOffsets.push_back(0);
    return entry;
}

// The closing length makes the list one longer than the characters: starts {0, 1, 3, 4} mean three
// characters in four units.
std::int64_t SearchLineCache::Entry::characterCount() const
{
    return characterStarts.empty() ? std::int64_t(lineAsString.size()) : std::int64_t(characterStarts.size()) - 1;
}

std::int32_t SearchLineCache::Entry::unitIndex(std::int64_t characterOffset) const
{
    // Clamping lets the count itself stand for the end of the text: with starts {0, 1, 3, 4},
    // offset 2 gives unit 3, and 3 or more gives 4.
    characterOffset = std::clamp<std::int64_t>(characterOffset, 0, characterCount());
    return characterStarts.empty() ? std::int32_t(characterOffset) : characterStarts[std::size_t(characterOffset)];
}

std::int64_t SearchLineCache::Entry::characterOffset(std::int32_t unit) const
{
    if (characterStarts.empty())
        return std::clamp<std::int64_t>(unit, 0, characterCount());
    // The first start beyond the unit follows the character that holds it: in {0, 1, 3, 4}, unit 2
    // gives character 1 and the end, 4, gives 3.
    auto after = std::upper_bound(characterStarts.begin(), characterStarts.end(), unit);
    return std::max<std::int64_t>(0, (after - characterStarts.begin()) - 1);
}

std::int64_t SearchLineCache::Entry::characterOffsetRoundingUp(std::int32_t unit) const
{
    if (characterStarts.empty())
        return std::clamp<std::int64_t>(unit, 0, characterCount());
    // Differs from characterOffset only inside a character: in {0, 1, 3, 4}, unit 2 gives 2 here,
    // while unit 3 gives 2 in both.
    return std::lower_bound(characterStarts.begin(), characterStarts.end(), unit) - characterStarts.begin();
}

double SearchLineCache::referenceDateNow()
{
    auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceEpoch).count() - referenceDateOffset;
}

SearchLineCache::SearchLineCache(Terminal& terminal, Clock clock)
    : terminal_(terminal)
    , clock_(std::move(clock))
{
}

void SearchLineCache::initLinesCache()
{
    const double now = clock_();
    const auto count = std::size_t(terminal_.displayBuffer().lines().count());
    // Age counts from the last preparation, not from creation, so steady searching keeps the
    // texts: prepared at 100 and 110, they survive a call at 124 but not a first one at 125. A
    // changed row count drops them because slots are indexed by row.
    if (linesCache_ && (now - lastAccessTimestamp_ >= linesCacheTimeToLive || linesCache_->size() != count))
        linesCache_.reset();
    if (!linesCache_)
        linesCache_.emplace(count);
    lastAccessTimestamp_ = now;
}

void SearchLineCache::invalidate()
{
    linesCache_.reset();
    lastAccessTimestamp_ = 0;
}

// Null means no slots, a row out of range or a slot not yet filled. The pointer lasts until that
// slot is replaced or the slots are dropped.
const SearchLineCache::Entry* SearchLineCache::getLineFromCache(std::int64_t row) const
{
    if (!linesCache_ || row < 0 || row >= std::int64_t(linesCache_->size()))
        return nullptr;
    return (*linesCache_)[std::size_t(row)].get();
}

void SearchLineCache::setLineInCache(std::int64_t row, Entry entry)
{
    if (!linesCache_ || row < 0 || row >= std::int64_t(linesCache_->size()))
        return;
    (*linesCache_)[std::size_t(row)] = std::make_unique<Entry>(std::move(entry));
}

SearchLineCache::Entry SearchLineCache::translateBufferLineToStringWithWrap(std::int64_t lineIndex, bool trimRight) const
{
    Buffer& buffer = terminal_.displayBuffer();
    auto& lines = buffer.lines();
    // Only clusters need the terminal's table; a cell's own code reads the same either way.
    const CharacterProvider provider = [this](const CharData& cell) -> std::optional<std::string> {
        if (cell.code <= CharData::maxRune)
            return std::nullopt;
        std::string text;
        for (char32_t scalar : terminal_.getCharacter(cell))
            utf8::append(text, scalar);
        return text;
    };

    Entry entry;
    entry.lineOffsets.push_back(0);
    bool onePerUnit = true;
    for (std::int64_t i = lineIndex; i >= 0 && i < lines.count(); ++i) {
        const BufferLine& line = lines[i];
        const BufferLine* next = i + 1 < lines.count() ? &lines[i + 1] : nullptr;
        const bool continues = next && next->isWrapped();

        // Only the last row may be trimmed; blanks at the end of a continued row stand between its
        // text and the next row's.
        std::string utf8 = buffer.translateBufferLineToString(i, continues ? false : trimRight, 0, -1, true, provider);
        // One byte replaces one byte, so no offset moves.
        std::replace(utf8.begin(), utf8.end(), '\0', ' ');
        std::u16string part = utf8::toUTF16(utf8);
        std::vector<std::int32_t> starts = CharacterBreaks::characterStarts(part);

        // A wide character that did not fit at the row's end left an empty cell there; the text
        // runs on without it. The right half of a wide character is not such a cell.
        const std::int64_t lastIndex = std::max<std::int64_t>(line.count() - 1, 0);
        const CharData& last = line[lastIndex];
        const bool lastIsRightHalf = lastIndex > 0 && line.getWidth(lastIndex - 1) == 2;
        // The blank is dropped only if the next row really opens with a wide character. In 80
        // columns of plain text, that leaves 79 characters from this row, and the next row's
        // offset is 79.
        if (continues && last.code == 0 && last.width <= 1 && !lastIsRightHalf && next->getWidth(0) == 2 && !part.empty()) {
            if (starts.empty()) {
                part.pop_back();
            } else {
                part.resize(std::size_t(starts.back()));
                starts.pop_back();
            }
        }

        const auto base = std::int32_t(entry.lineAsString.size());
        // The list is started only at the first row that needs it. Rows before it had one unit per
        // character, so their starts are simply 0 to base - 1.
        if (!starts.empty() && onePerUnit) {
            onePerUnit = false;
            for (std::int32_t unit = 0; unit < base; ++unit)
                entry.characterStarts.push_back(unit);
        }
        if (!onePerUnit) {
            if (starts.empty()) {
                for (std::int32_t unit = 0; unit < std::int32_t(part.size()); ++unit)
                    entry.characterStarts.push_back(base + unit);
            } else {
                for (std::int32_t start : starts)
                    entry.characterStarts.push_back(base + start);
            }
        }
        // Counted after the blank is dropped, so the next row's offset matches the joined text.
        const std::int64_t characters = starts.empty() ? std::int64_t(part.size()) : std::int64_t(starts.size());
        entry.lineAsString += part;
        if (!continues)
            break;
        entry.lineOffsets.push_back(entry.lineOffsets.back() + characters);
    }
    // Closes the list so that the offset just past the last character also has a unit.
    if (!onePerUnit)
        entry.characterStarts.push_back(std::int32_t(entry.lineAsString.size()));
    return entry;
}

} // namespace tervex
