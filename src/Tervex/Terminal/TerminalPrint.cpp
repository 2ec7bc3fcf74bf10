#include <Tervex/Parser/ByteScans.h>
#include <Tervex/Screen/GraphemeBreak.h>
#include <Tervex/Screen/ScalarProperties.h>
#include <Tervex/Screen/UnicodeUtil.h>
#include <Tervex/Support/UTF8.h>
#include <Tervex/Terminal/Terminal.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include <endian.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tervex {

namespace {

constexpr char32_t zeroWidthJoiner = 0x200D;
constexpr char32_t textPresentation = 0xFE0E;
constexpr char32_t emojiPresentation = 0xFE0F;
constexpr char32_t replacementCharacter = 0xFFFD;

// How many bytes `bytes` starts with that are printable ASCII (0x20 to 0x7E), sixteen at a time
// where the run holds them: words between emoji are short, and a byte-by-byte scan of each costs
// more than writing it.
std::size_t printableAsciiPrefix(std::span<const std::uint8_t> bytes)
{
    const std::uint8_t* data = bytes.data();
    std::size_t i = 0;
    const std::size_t end = bytes.size();
#if defined(__SSE2__)
    const __m128i tilde = _mm_set1_epi8(0x7E);
    const __m128i unitSeparator = _mm_set1_epi8(0x1F);
    while (i + 16 <= end) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const int atMostTilde = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(chunk, tilde), tilde));
        const int control = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(chunk, unitSeparator), chunk));
        const unsigned printable = unsigned(atMostTilde & ~control) & 0xFFFFu;
        if (printable != 0xFFFFu)
            return i + std::size_t(__builtin_ctz(~printable));
        i += 16;
    }
#endif
    while (i < end && data[i] >= 0x20 && data[i] < 0x7F)
        ++i;
    return i;
}

// Whether the byte at `at` is printable ASCII, which joins no cluster before it.
bool wordFollows(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return at < bytes.size() && bytes[at] >= 0x20 && bytes[at] < 0x7F;
}

// One well-formed UTF-8 sequence of two to four bytes at the start of `bytes`: its scalar and
// length, or length 0 when the bytes start with ASCII, something ill-formed or a cut sequence.
struct MultiByte {
    char32_t scalar = 0;
    std::size_t length = 0;
};

// Four bytes read as one word where the run holds them, the three- and four-byte forms each
// checked with one mask; the lengths tested one by one, CJK's first, and inlined into the reader:
// a loop over the length, or a call, costs more than the decoding itself.
[[gnu::always_inline]] inline MultiByte decodeMultiByte(const std::uint8_t* bytes, std::size_t available)
{
    if (available >= 4) {
        std::uint32_t word;
        std::memcpy(&word, bytes, sizeof word);
        word = le32toh(word);
        if ((word & 0xC0C0F0) == 0x8080E0) {
            const char32_t v = (word & 0x0F) << 12 | (word & 0x3F00) >> 2 | (word & 0x3F0000) >> 16;
            if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))
                return {};
            return {v, 3};
        }
        if ((word & 0xC0C0C0F8) == 0x808080F0) {
            const char32_t v = (word & 0x07) << 18 | (word & 0x3F00) << 4 | (word & 0x3F0000) >> 10 | (word & 0x3F000000) >> 24;
            if (v < 0x10000 || v > 0x10FFFF)
                return {};
            return {v, 4};
        }
    }
    const std::uint32_t lead = bytes[0];
    // Nonzero when the byte is no continuation byte.
    auto misfit = [&](std::size_t i) { return (bytes[i] & 0xC0u) ^ 0x80u; };
    if (lead >= 0xE0 && lead < 0xF0) {
        if (available < 3 || (misfit(1) | misfit(2)))
            return {};
        const char32_t v = (lead & 0x0F) << 12 | char32_t(bytes[1] & 0x3F) << 6 | (bytes[2] & 0x3F);
        if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))
            return {};
        return {v, 3};
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (available < 4 || (misfit(1) | misfit(2) | misfit(3)))
            return {};
        const char32_t v = (lead & 0x07) << 18 | char32_t(bytes[1] & 0x3F) << 12 | char32_t(bytes[2] & 0x3F) << 6 | (bytes[3] & 0x3F);
        if (v < 0x10000 || v > 0x10FFFF)
            return {};
        return {v, 4};
    }
    if (lead >= 0xC2 && lead < 0xE0) {
        if (available < 2 || misfit(1))
            return {};
        return {(lead & 0x1F) << 6 | (bytes[1] & 0x3F), 2};
    }
    return {};
}

// The sequence at `offset` of `run`; none at its end.
[[gnu::always_inline]] inline MultiByte decodeAt(std::span<const std::uint8_t> run, std::size_t offset)
{
    return offset < run.size() ? decodeMultiByte(run.data() + offset, run.size() - offset) : MultiByte{};
}

// The scalar at `offset` as decodeAt gives it, or, unless a character set translates ASCII, a
// printable ASCII byte that a multi-byte scalar follows (a letter its accents may join): a scalar
// of one byte, so that a run of clusters goes on through accented letters. ASCII before ASCII is
// a word, which the general path takes.
[[gnu::always_inline]] inline MultiByte decodeClusterStartAt(std::span<const std::uint8_t> run, std::size_t offset, bool translating)
{
    const MultiByte scalar = decodeAt(run, offset);
    if (scalar.length == 0 && !translating && offset + 1 < run.size() && run[offset] >= 0x20 && run[offset] < 0x7F
        && run[offset + 1] >= 0x80)
        return {run[offset], 1};
    return scalar;
}

// Whether `next` joins a cluster by the print path's rules: zero width, a joiner, after U+200D,
// or a regional indicator after a lone one.
bool joinsCluster(ScalarProperties next, bool afterJoiner, bool afterLoneRegionalIndicator)
{
    return next.joinsAnyCluster() || (afterJoiner && next.width() >= 0) || (afterLoneRegionalIndicator && next.isRegionalIndicator());
}

// Whether a cluster ends with U+200D, and whether it is a lone regional indicator.
bool endsWithJoiner(const std::u32string& cluster)
{
    return !cluster.empty() && cluster.back() == zeroWidthJoiner;
}

bool isLoneRegionalIndicator(const std::u32string& cluster)
{
    return cluster.size() == 1 && UnicodeUtil::isRegionalIndicator(cluster[0]);
}

// A scalar that begins a cluster of its own unless something joins it: no regional indicator.
bool isPlainScalar(ScalarProperties properties)
{
    constexpr std::uint16_t plainMask = ScalarProperties::beginsClusterBit | ScalarProperties::regionalIndicatorBit;
    return (properties.bits & plainMask) == ScalarProperties::beginsClusterBit;
}

// Emoji and flags, which text repeats as clusters: the recent clusters are asked before the
// scalar after them is decoded.
bool mayBeginKnownCluster(ScalarProperties properties)
{
    return properties.breakEntry().breakClass() == GraphemeBreakClass::extendedPictographic || properties.isRegionalIndicator();
}

// The bytes of a scalar's UTF-8 form.
std::size_t utf8Length(char32_t scalar)
{
    return 1 + std::size_t(scalar >= 0x80) + std::size_t(scalar >= 0x800) + std::size_t(scalar >= 0x10000);
}

} // namespace

// The multi-byte scalars a run starts with, one at a time: each is decoded and looked up once,
// when the one before it is taken.
class Terminal::ScalarReader {
public:
    // Reads `bytes` from `at` on, a place where a scalar begins or the bytes end.
    ScalarReader(std::span<const std::uint8_t> bytes, const ScalarPropertyTable& table, std::size_t at = 0)
        : bytes_(bytes)
        , table_(table)
        , at_(at)
    {
        decode();
    }

    // False at the first byte that does not begin a well-formed multi-byte sequence; there the
    // properties are none (no width, nothing joined or begun).
    bool atScalar() const { return next_.length != 0; }
    char32_t scalar() const { return next_.scalar; }
    ScalarProperties properties() const { return properties_; }
    // Bytes of the run before the scalar at hand.
    std::size_t offset() const { return at_; }
    [[gnu::always_inline]] void advance()
    {
        at_ += next_.length;
        decode();
    }
    // The bytes from the scalar at hand on, and the whole run.
    std::span<const std::uint8_t> rest() const { return bytes_.subspan(at_); }
    std::span<const std::uint8_t> run() const { return bytes_; }
    const ScalarPropertyTable& table() const { return table_; }
    std::size_t length() const { return next_.length; }
    // Goes on at `offset`, a place where a scalar began or the run ends.
    [[gnu::always_inline]] void moveTo(std::size_t offset)
    {
        at_ = offset;
        decode();
    }
    // Goes on at `offset`, where `scalar` with `properties` was decoded already.
    void moveTo(std::size_t offset, MultiByte scalar, ScalarProperties properties)
    {
        at_ = offset;
        next_ = scalar;
        properties_ = properties;
    }

private:
    [[gnu::always_inline]] void decode()
    {
        next_ = decodeAt(bytes_, at_);
        properties_ = next_.length != 0 ? table_.of(next_.scalar) : ScalarProperties{};
    }

    std::span<const std::uint8_t> bytes_;
    const ScalarPropertyTable& table_;
    std::size_t at_ = 0;
    MultiByte next_;
    ScalarProperties properties_;
};

void Terminal::ReadingBuffer::prepare(Bytes run)
{
    rest = run;
    count = putbackBuffer.size() + run.size();
    idx = 0;
}

std::uint8_t Terminal::ReadingBuffer::getNext()
{
    std::uint8_t byte = idx < putbackBuffer.size() ? putbackBuffer[idx] : rest[idx - putbackBuffer.size()];
    ++idx;
    return byte;
}

void Terminal::ReadingBuffer::putback(std::uint8_t byte)
{
    std::vector<std::uint8_t> held{byte};
    while (hasNext())
        held.push_back(getNext());
    putbackBuffer = std::move(held);
    rest = {};
}

void Terminal::ReadingBuffer::done()
{
    if (idx < putbackBuffer.size())
        putbackBuffer.erase(putbackBuffer.begin(), putbackBuffer.begin() + static_cast<std::ptrdiff_t>(idx));
    else
        putbackBuffer.clear();
    rest = {};
}

void Terminal::handlePrint(Bytes run)
{
    Buffer& target = *buffer;
    // Full-screen programs print single characters between cursor moves.
    if (run.size() == 1 && readingBuffer_.putbackBuffer.empty() && printOneAscii(run[0])) {
        updateRange(target, target.y());
        return;
    }
    bool translating = charset_ && !charset_->empty();
    if (!translating && readingBuffer_.putbackBuffer.empty() && isPlainAscii(run)) {
        // Most runs are a line or less without a link: one row, one mark.
        if (!activeHyperlink && target.insertAsciiRunInRow(run, curAttr)) {
            updateRange(target, target.y());
            return;
        }
        printPlainAscii(run);
        return;
    }
    printRunGeneral(run);
}

// Printable ASCII that wraps, meets the edge, is inserted or links: as many rows as it takes.
void Terminal::printPlainAscii(Bytes run)
{
    Buffer& target = *buffer;
    updateRange(target, target.y());
    auto written = target.insertAsciiRun(run, curAttr, payloadResolver_);
    if (static_cast<std::size_t>(written) == run.size()) {
        updateRange(target, target.y());
        return;
    }
    printRunGeneral(run);
}

void Terminal::printRunGeneral(Bytes run)
{
    Buffer& target = *buffer;
    runPayload_.reset();
    readingBuffer_.prepare(run);
    updateRange(target, target.y());
    const bool translating = charset_ && !charset_->empty();
    while (readingBuffer_.hasNext()) {
        if (!translating && printAsciiStretch())
            continue;
        // A well-formed scalar of the run itself, as most lines of other text begin, is decoded at
        // once; a cut or ill-formed one is read byte by byte below.
        if (const Bytes unread = readingBuffer_.unreadRun(); !unread.empty() && unread[0] >= 0x80) {
            if (const MultiByte scalar = decodeMultiByte(unread.data(), unread.size()); scalar.length != 0) {
                readingBuffer_.skip(scalar.length);
                printCodePoint(scalar.scalar);
                continue;
            }
        }
        std::uint8_t b = readingBuffer_.getNext();
        int n = UnicodeUtil::expectedSizeFromFirstByte(b);
        if (n == 1 || n == -1) {
            if (b <= 0x7E && charset_) {
                if (auto found = charset_->find(b); found != charset_->end() && !found->second.empty()) {
                    insertRunCharacter(code(std::u32string(1, utf8::decodeFirst(found->second).value_or(std::pair{U'\uFFFD', 1}).first)), 1);
                    continue;
                }
            }
            // Printable ASCII joins nothing before it, but what follows may join it.
            if (b >= 0x20 && b < 0x7F) {
                printClusters(b, 1);
                continue;
            }
            int w = UnicodeUtil::columnWidth(b);
            if (w >= 1)
                insertRunCharacter(b, static_cast<std::int8_t>(w));
            continue;
        }
        if (readingBuffer_.bytesLeft() < static_cast<std::size_t>(n - 1)) {
            readingBuffer_.putback(b);
            return;
        }
        char32_t v = b & (0x7F >> n);
        bool valid = true;
        for (int i = 1; i < n; ++i) {
            std::uint8_t c = readingBuffer_.getNext();
            if ((c & 0xC0) != 0x80)
                valid = false;
            v = (v << 6) | (c & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!valid || v < smallest[n] || !isValidScalar(v)) {
            int w = UnicodeUtil::columnWidth(b);
            if (w >= 1)
                insertRunCharacter(b, static_cast<std::int8_t>(w));
            continue;
        }
        printCodePoint(v);
    }
    updateRange(target, target.y());
    readingBuffer_.done();
}

// Words between emoji or accented letters: printable ASCII never joins a cluster, so a stretch
// of it is written a row at a time, as handlePrint does with a run of nothing else.
bool Terminal::printAsciiStretch()
{
    Bytes unread = readingBuffer_.unreadRun();
    // Asked before every character of other text: most often it begins no stretch at all.
    if (unread.empty() || unread[0] < 0x20 || unread[0] >= 0x7F)
        return false;
    // The run's last byte, most often the space after a line's last word or emoji: nothing in the
    // run joins it, and what a later run brings joins it where it stands.
    if (unread.size() == 1) {
        printWord(unread);
        return true;
    }
    const std::size_t length = printableAsciiPrefix(unread);
    if (length < 2)
        return false;
    // The last letter before other text begins a cluster that what follows may join, unless what
    // follows is a scalar that begins a cluster of its own (an emoji, a CJK character between
    // words): then the letter goes with the others and that scalar begins the clusters after them.
    const bool clusterFollows = length < unread.size() && unread[length] >= 0x80;
    MultiByte alone;
    ScalarProperties aloneProperties;
    if (clusterFollows) {
        alone = decodeMultiByte(unread.data() + length, unread.size() - length);
        constexpr std::uint16_t plainMask = ScalarProperties::beginsClusterBit | ScalarProperties::regionalIndicatorBit;
        aloneProperties = alone.length != 0 ? ScalarPropertyTable::shared().of(alone.scalar) : ScalarProperties{};
        if ((aloneProperties.bits & plainMask) != ScalarProperties::beginsClusterBit)
            alone = {};
    }
    // A cluster that a word follows is known by its bytes, or stands alone, and is written at once.
    const RecentClusters::Known* known = clusterFollows ? knownClusterBeforeWord(unread, length) : nullptr;
    if (clusterFollows && !known && alone.length == 0)
        known = knownClusterBeforeWord(unread, length - 1);
    const auto aloneWidth = static_cast<std::int8_t>(aloneProperties.width());
    std::optional<RecentClusters::Known> aloneBeforeWord;
    if (!known && alone.length != 0 && (aloneWidth == 1 || aloneWidth == 2) && wordFollows(unread, length + alone.length))
        known = &aloneBeforeWord.emplace(RecentClusters::Gathered{static_cast<std::int32_t>(alone.scalar), aloneWidth, false, false, 0},
            alone.scalar, static_cast<std::uint8_t>(alone.length), aloneWidth, false);
    const std::size_t plain = known ? length - (known->first < 0x80) : clusterFollows && alone.length == 0 ? length - 1
                                                                                                           : length;
    printWord(unread.first(plain));
    if (known) {
        readingBuffer_.skip(known->firstLength);
        printClusterNothingJoins(*known);
    } else if (alone.length != 0) {
        readingBuffer_.skip(alone.length);
        printClusters(alone.scalar, static_cast<std::int8_t>(aloneProperties.width()));
    } else if (clusterFollows) {
        printClusters(readingBuffer_.getNext(), 1);
    }
    return true;
}

// A word from the unread run, as a row of cells: most often on the cursor's row as it stands.
void Terminal::printWord(Bytes word)
{
    if (!activeHyperlink && buffer->insertAsciiRunInRow(word, curAttr)) {
        readingBuffer_.skip(word.size());
        return;
    }
    auto written = static_cast<std::size_t>(buffer->insertAsciiRun(word, curAttr, runPayloads()));
    readingBuffer_.skip(written);
    // Insert mode, or the edge without wraparound: the rest a cell at a time.
    for (; written < word.size(); ++written)
        insertRunCharacter(readingBuffer_.getNext(), 1);
}

void Terminal::printCodePoint(char32_t c)
{
    const ScalarProperties properties = ScalarPropertyTable::shared().of(c);
    int w = properties.width();
    if (w < 0)
        return;
    bool regionalIndicator = properties.isRegionalIndicator();
    if (options.regionalIndicatorWidth == RegionalIndicatorWidth::narrow && w == 2 && regionalIndicator)
        w = 1;
    const BufferLine& line = buffer->lines()[buffer->yBase() + buffer->y()];
    const std::int64_t target = combiningTarget(line);
    bool joins = properties.joinsAnyCluster();
    if (!joins && target >= 0) {
        // Only a cluster can end with a joiner: a lone one never gets a cell of its own.
        const CharData& previous = line[target];
        if (previous.code > CharData::maxRune) {
            const std::u32string* cluster = clusters_.lookup(previous.code);
            joins = cluster && joinsCluster(properties, endsWithJoiner(*cluster), isLoneRegionalIndicator(*cluster));
        } else {
            joins = regionalIndicator && isValidScalar(previous.code) && UnicodeUtil::isRegionalIndicator(static_cast<char32_t>(previous.code));
        }
    }
    if (joins && target >= 0 && mergeIntoPrevious(target, c))
        return;
    if (w == 0)
        return;
    printClusters(c, static_cast<std::int8_t>(w));
}

// Cells waiting to be written a row at a time, each with the place in the run after its first
// scalar: where the general path goes on when the cell does not fit at the edge. A wide cell may
// be one widened in place, whose continuation takes the cell's own attribute. Emoji text mixes
// wide cells with narrow accented letters; a row of one width is written the quicker way.
struct Terminal::PendingCells {
    static constexpr std::size_t capacity = 128;
    std::array<std::int32_t, capacity> codes;
    std::array<std::size_t, capacity> restartAt;
    // Each cell's width (1 or 2), stored unasked: a store costs less than asking whether it is needed.
    std::array<std::int8_t, capacity> widths;
    std::int64_t columns = 0;
    // Read only while `anyWidened`, and cleared when it is set, so that plain cells store nothing.
    std::array<bool, capacity> widenedInPlace;
    std::size_t count = 0;
    bool anyWidened = false;

    bool hasRoomFor() const { return count < capacity; }
    // Widths are 1 or 2: the cells are all of one width where their columns are one or two a cell.
    bool mixedWidths() const { return columns != std::int64_t(count) && columns != 2 * std::int64_t(count); }
    void add(std::int32_t code, std::int8_t cellWidth, std::size_t restart)
    {
        codes[count] = code;
        widths[count] = cellWidth;
        restartAt[count] = restart;
        columns += cellWidth;
        ++count;
    }
    void clear()
    {
        count = 0;
        columns = 0;
        anyWidened = false;
    }
    void addWidened(std::int32_t code, std::size_t restart)
    {
        if (!std::exchange(anyWidened, true))
            widenedInPlace.fill(false);
        widenedInPlace[count] = true;
        add(code, 2, restart);
    }
};

// The recent cluster at `at` of `bytes` that printable ASCII follows, so that nothing joins it
// (unless it ends with U+200D), or none.
const RecentClusters::Known* Terminal::knownClusterBeforeWord(Bytes bytes, std::size_t at) const
{
    const bool narrowRegionalIndicators = options.regionalIndicatorWidth == RegionalIndicatorWidth::narrow;
    const RecentClusters::Known* known
        = recentClusters_.findAt(bytes, at, RecentClusters::stampOf(clusters_.epoch(), narrowRegionalIndicators));
    return known && !known->gathered.endsWithJoiner && wordFollows(bytes, at + known->length()) ? known : nullptr;
}

// A cluster that nothing joins, with its first scalar read: written as the run of clusters would
// leave it, and its other bytes read where it fits.
void Terminal::printClusterNothingJoins(const RecentClusters::Known& cluster)
{
    const RecentClusters::Gathered& taken = cluster.gathered;
    // Most often it fits on the cursor's row as it stands.
    const bool widened = taken.shownWidth != cluster.firstWidth;
    if (!activeHyperlink && (taken.shownWidth == 1 || taken.shownWidth == 2)
        && buffer->insertCellInRow(taken.code, taken.shownWidth, curAttr, widened)) {
        readingBuffer_.skip(taken.length);
        return;
    }
    PendingCells pending;
    if (!widened)
        pending.add(taken.code, cluster.firstWidth, 0);
    else if (!printWidenedCluster(pending, taken.code, cluster.firstWidth, 0))
        return;
    if (flush(pending))
        readingBuffer_.skip(taken.length);
}

// The cluster `first` begins and the clusters after it in the run, each taken with the scalars
// that the merges would join to it one at a time and written as those merges would leave it;
// a cluster of one scalar that nothing joins goes into a row of cells written at once. Anything
// the merges treat specially beyond widening, and anything that could join a cluster already
// written, is left to the general path.
void Terminal::printClusters(char32_t first, std::int8_t width)
{
    const ScalarPropertyTable& table = ScalarPropertyTable::shared();
    const bool narrowRegionalIndicators = options.regionalIndicatorWidth == RegionalIndicatorWidth::narrow;
    ScalarProperties properties = table.of(first);
    // An emoji read from the run itself, just before the unread bytes, is read again with them:
    // the loop of known clusters then finds it by its bytes too, from the first cluster on.
    const std::size_t firstLength = utf8Length(first);
    const bool knownFromFirst = first >= 0x80 && mayBeginKnownCluster(properties) && readingBuffer_.readOfRun() >= firstLength;
    if (knownFromFirst)
        readingBuffer_.stepBack(firstLength);
    ScalarReader next(readingBuffer_.unreadRun(), table, knownFromFirst ? firstLength : 0);
    PendingCells pending;
    // The keys of cells waiting to be written are live for a sweep of the cluster table.
    struct Waiting {
        const PendingCells*& cells;
        ~Waiting() { cells = nullptr; }
    } waiting{pendingCells_};
    pendingCells_ = &pending;
    std::size_t firstEnd = next.offset();
    // A run that begins with a word's last letter (a flag after a space, say) counts it.
    int clustersTaken = first < 0x80 ? 0 : 1;
    for (bool known = knownFromFirst;;) {
        if (std::exchange(known, false)) {
            const LoneScalars taken = takeKnownClusters(next, pending, first, properties, width, firstEnd);
            if (taken == LoneScalars::didNotFit)
                return;
            if (taken == LoneScalars::ended) {
                if (flush(pending))
                    readingBuffer_.skip(next.offset());
                return;
            }
        }
        std::int32_t cell = static_cast<std::int32_t>(first);
        bool widened = false;
        bool afterJoiner = false;
        bool loneRegionalIndicator = properties.isRegionalIndicator();
        if (joinsCluster(next.properties(), false, loneRegionalIndicator)) {
            const RecentClusters::Gathered gathered = gatheredCluster(next, first, properties, width);
            widened = gathered.shownWidth != width;
            cell = gathered.code;
            afterJoiner = gathered.endsWithJoiner;
            loneRegionalIndicator = gathered.loneRegionalIndicator;
        }
        if (widened) {
            if (!printWidenedCluster(pending, cell, width, firstEnd))
                return;
        } else {
            if (!pending.hasRoomFor() && !flush(pending))
                return;
            pending.add(cell, width, firstEnd);
            // The loop of lone scalars is a call of its own: asked only where one follows.
            if (cell == static_cast<std::int32_t>(first) && isPlainScalar(next.properties())) {
                const LoneScalars taken = takeLoneScalars(next, pending, first, properties, width, firstEnd);
                if (taken == LoneScalars::didNotFit)
                    return;
                if (taken == LoneScalars::joinedNext)
                    continue;
            }
        }

        // A letter that accents follow begins the next cluster here, as it would in a run of its own.
        const MultiByte letter = next.atScalar() || afterJoiner ? MultiByte{} : decodeClusterStartAt(next.run(), next.offset(), translating_);
        if (letter.length == 1) {
            first = letter.scalar;
            properties = table.of(first);
            width = 1;
            next.moveTo(next.offset() + 1);
            firstEnd = next.offset();
            ++clustersTaken;
            continue;
        }
        if (!next.properties().beginsCluster() || afterJoiner || (next.properties().isRegionalIndicator() && loneRegionalIndicator)) {
            if (flush(pending))
                readingBuffer_.skip(next.offset());
            return;
        }
        first = next.scalar();
        properties = next.properties();
        width = static_cast<std::int8_t>(properties.width());
        if (narrowRegionalIndicators && width == 2 && properties.isRegionalIndicator())
            width = 1;
        next.advance();
        firstEnd = next.offset();
        // From the second emoji on, a run of emoji goes on in a loop of its own. Between words a
        // run holds one or two clusters, for which starting the loop costs more than it saves.
        known = ++clustersTaken >= 2 && mayBeginKnownCluster(properties);
    }
}

// The commonest text, scalars that each begin a cluster and are no regional indicator: each is
// taken as soon as the one after it shows that it stands alone. One that something joins is left
// in `first` for the caller. A call of its own, with the reader's place in locals, which stay in
// registers: inlined into the general loop, they lived in memory.
Terminal::LoneScalars Terminal::takeLoneScalars(ScalarReader& next, PendingCells& pending, char32_t& first,
    ScalarProperties& properties, std::int8_t& width, std::size_t& firstEnd)
{
    const std::span<const std::uint8_t> run = next.run();
    const ScalarPropertyTable& table = next.table();
    std::size_t at = next.offset();
    MultiByte scalar{next.scalar(), next.length()};
    ScalarProperties p = next.properties();
    while (isPlainScalar(p)) {
        const auto w = static_cast<std::int8_t>(p.width());
        const std::size_t end = at + scalar.length;
        const MultiByte after = decodeAt(run, end);
        const ScalarProperties afterProperties = after.length != 0 ? table.of(after.scalar) : ScalarProperties{};
        if (afterProperties.joinsAnyCluster()) {
            first = scalar.scalar;
            properties = p;
            width = w;
            firstEnd = end;
            next.moveTo(end, after, afterProperties);
            return LoneScalars::joinedNext;
        }
        if (!pending.hasRoomFor() && !flush(pending))
            return LoneScalars::didNotFit;
        pending.add(static_cast<std::int32_t>(scalar.scalar), w, end);
        at = end;
        scalar = after;
        p = afterProperties;
    }
    next.moveTo(at, scalar, p);
    return LoneScalars::ended;
}

// A run of emoji and flags as it goes on, with the accented letters among them. A cluster seen
// lately is known by its bytes, without decoding them, and taken once what follows shows that
// nothing joins it: the next cluster known by its bytes, or the scalar there decoded. A scalar
// standing alone is taken once the scalar after it shows that nothing joins it, and known by its
// bytes from then on. The reader's place is kept in locals, which stay in registers, where the
// general loop's reader lives in memory. A cluster to gather, or a scalar that is no emoji, is
// left in `first` for the caller with `next` at its end (`joinedNext`); where the clusters end,
// `next` is at the scalar that ends them.
Terminal::LoneScalars Terminal::takeKnownClusters(ScalarReader& next, PendingCells& pending,
    char32_t& first, ScalarProperties& properties, std::int8_t& width, std::size_t& firstEnd)
{
    const ScalarPropertyTable& table = next.table();
    const bool narrowRegionalIndicators = options.regionalIndicatorWidth == RegionalIndicatorWidth::narrow;
    // Nothing here interns a cluster, so no key is freed while the loop runs.
    const std::uint64_t stamp = RecentClusters::stampOf(clusters_.epoch(), narrowRegionalIndicators);
    recentClusters_.use(stamp);
    const std::span<const std::uint8_t> run = next.run();
    const bool translating = translating_;
    const auto shownAlone = [&](ScalarProperties scalar) {
        const auto shown = static_cast<std::int8_t>(scalar.width());
        return narrowRegionalIndicators && shown == 2 && scalar.isRegionalIndicator() ? std::int8_t(1) : shown;
    };
    // The cluster at `start`: known by its bytes, or else its first scalar `c` up to `end`, with
    // the scalar after it decoded as `n`.
    char32_t c = first;
    ScalarProperties p = properties;
    std::int8_t w = width;
    std::size_t end = firstEnd;
    std::size_t start = end - utf8Length(c);
    const RecentClusters::Known* known = recentClusters_.findAt(run, start);
    MultiByte n{next.scalar(), next.length()};
    ScalarProperties np = next.properties();
    for (;;) {
        if (known) {
            known = takeKnownStretch(run, pending, start, known);
            const RecentClusters::Gathered& taken = known->gathered;
            const std::size_t after = start + known->length();
            // What follows: the end of the clusters, a cluster known by its bytes, or the scalar there.
            bool clustersEnd = after >= run.size();
            const RecentClusters::Known* following = nullptr;
            bool joined = false;
            if (!clustersEnd && run[after] < 0x80) {
                // A letter joins only a cluster that ends with U+200D; accents may join it in turn.
                joined = taken.endsWithJoiner;
                clustersEnd = translating || after + 1 >= run.size() || run[after + 1] < 0x80;
                if (!clustersEnd && !(following = recentClusters_.findAt(run, after))) {
                    n = {run[after], 1};
                    np = table.of(run[after]);
                }
            } else if (!clustersEnd) {
                if ((following = recentClusters_.findAt(run, after))) {
                    // (It begins with a scalar that begins a cluster of its own.)
                    joined = taken.endsWithJoiner || (taken.loneRegionalIndicator && following->firstIsRegionalIndicator);
                } else {
                    n = decodeAt(run, after);
                    np = n.length != 0 ? table.of(n.scalar) : ScalarProperties{};
                    joined = joinsCluster(np, taken.endsWithJoiner, taken.loneRegionalIndicator);
                }
            }
            if (joined) {
                // Gathered again by the caller, with what joins it.
                c = known->first;
                p = table.of(c);
                w = known->firstWidth;
                end = start + known->firstLength;
                break;
            }
            const std::size_t restart = start + known->firstLength;
            if (taken.shownWidth != known->firstWidth) {
                // Room for both cells before the edge, as most often: a wide cell with the others.
                if (pending.hasRoomFor() && buffer->fitsAtCursor(pending.columns + 2))
                    pending.addWidened(taken.code, restart);
                else if (!printWidenedCluster(pending, taken.code, known->firstWidth, restart))
                    return LoneScalars::didNotFit;
            } else {
                if (!pending.hasRoomFor() && !flush(pending))
                    return LoneScalars::didNotFit;
                pending.add(taken.code, known->firstWidth, restart);
            }
            if (clustersEnd) {
                next.moveTo(after);
                return LoneScalars::ended;
            }
            start = after;
            if ((known = following))
                continue;
            if (!np.beginsCluster() || (np.isRegionalIndicator() && taken.loneRegionalIndicator)) {
                next.moveTo(after, n, np);
                return LoneScalars::ended;
            }
        } else {
            if (joinsCluster(np, false, p.isRegionalIndicator()))
                break;
            if (p.beginsCluster()) {
                const std::span<const std::uint8_t> alone = run.subspan(start, end - start);
                const RecentClusters::Gathered gathered{static_cast<std::int32_t>(c), w, false, p.isRegionalIndicator(), 0};
                recentClusters_.remember(alone, end < run.size() ? run[end] : 0,
                    {gathered, c, static_cast<std::uint8_t>(end - start), w, p.isRegionalIndicator()}, stamp);
            }
            if (!pending.hasRoomFor() && !flush(pending))
                return LoneScalars::didNotFit;
            pending.add(static_cast<std::int32_t>(c), w, end);
            if (!np.beginsCluster() || (np.isRegionalIndicator() && p.isRegionalIndicator())) {
                next.moveTo(end, n, np);
                return LoneScalars::ended;
            }
            start = end;
            if ((known = recentClusters_.findAt(run, start)))
                continue;
        }
        // The scalar at `start`, decoded, begins the next cluster; the scalar after it is decoded too.
        c = n.scalar;
        p = np;
        w = shownAlone(np);
        end = start + n.length;
        if (n.length != 1 && !mayBeginKnownCluster(p))
            break;
        n = decodeClusterStartAt(run, end, translating);
        np = n.length != 0 ? table.of(n.scalar) : ScalarProperties{};
    }
    first = c;
    properties = p;
    width = w;
    firstEnd = end;
    next.moveTo(end);
    return LoneScalars::joinedNext;
}

// The commonest stretch of a run of emoji: clusters known by their bytes one after another, each
// taken once the next one is known too and joins nothing before it. Stops at the first cluster
// from `start` whose next one is not known, or that does not fit as it is, and answers it, with
// `start` at it. The state lives in locals, which stay in registers: in the general loop,
// where stores of cell widths may change any memory, it is read back from memory for each cluster.
const RecentClusters::Known* Terminal::takeKnownStretch(Bytes run, PendingCells& pending, std::size_t& start, const RecentClusters::Known* known)
{
    const std::uint8_t* bytes = run.data();
    const std::size_t size = run.size();
    const bool letters = !translating_;
    std::size_t at = start;
    std::size_t count = pending.count;
    std::int64_t columns = pending.columns;
    for (; count < PendingCells::capacity; ++count) {
        const RecentClusters::Gathered& taken = known->gathered;
        const std::size_t after = at + known->length();
        // A letter after a cluster begins a known one only where accents follow it.
        if (after >= size || (bytes[after] < 0x80 && (!letters || after + 1 >= size || bytes[after + 1] < 0x80)))
            break;
        const RecentClusters::Known* following = recentClusters_.findAt(run, after);
        if (!following || taken.endsWithJoiner || (taken.loneRegionalIndicator && following->firstIsRegionalIndicator))
            break;
        const std::int8_t width = taken.shownWidth;
        if (width != known->firstWidth) {
            // Widened in place: a wide cell where both of its cells fit before the edge.
            if (!buffer->fitsAtCursor(columns + 2))
                break;
            if (!std::exchange(pending.anyWidened, true))
                pending.widenedInPlace.fill(false);
            pending.widenedInPlace[count] = true;
        }
        pending.codes[count] = taken.code;
        pending.widths[count] = width;
        pending.restartAt[count] = at + known->firstLength;
        columns += width;
        at = after;
        known = following;
    }
    pending.count = count;
    pending.columns = columns;
    start = at;
    return known;
}

// The recent cluster that `first` begins with the bytes from `next` on. `next` reads the unread
// run from where the reading buffer stands while clusters are taken, so where the first scalar's
// bytes come just before those, as they do unless they were put back from an earlier feed, it is
// found by them, without encoding it again.
[[gnu::always_inline]] inline const RecentClusters::Gathered* Terminal::recentCluster(const ScalarReader& next, char32_t first,
    bool narrowRegionalIndicators) const
{
    const std::size_t firstLength = utf8Length(first);
    const std::size_t readUpTo = readingBuffer_.readOfRun() + next.offset();
    if (readUpTo < firstLength)
        return recentClusters_.find(first, next.rest(), clusters_.epoch(), narrowRegionalIndicators);
    const RecentClusters::Known* known = recentClusters_.findAt(readingBuffer_.rest, readUpTo - firstLength, firstLength,
        RecentClusters::stampOf(clusters_.epoch(), narrowRegionalIndicators));
    return known && known->gathered.length != 0 ? &known->gathered : nullptr;
}

// Inline: text repeats its clusters, and a call costs a fair part of finding one again.
[[gnu::always_inline]] inline RecentClusters::Gathered Terminal::gatheredCluster(ScalarReader& next, char32_t first,
    ScalarProperties properties, std::int8_t width)
{
    const bool narrowRegionalIndicators = options.regionalIndicatorWidth == RegionalIndicatorWidth::narrow;
    const std::size_t start = next.offset();
    if (const RecentClusters::Gathered* known = recentCluster(next, first, narrowRegionalIndicators)) {
        // Gathering the same scalars ends where they end unless the scalar after them joins.
        next.moveTo(start + known->length);
        if (!joinsCluster(next.properties(), known->endsWithJoiner, known->loneRegionalIndicator))
            return *known;
        next.moveTo(start);
    }
    return gatherNewCluster(next, first, properties, width);
}

// The cluster at `next` gathered scalar by scalar, and kept among the recent ones.
RecentClusters::Gathered Terminal::gatherNewCluster(ScalarReader& next, char32_t first, ScalarProperties properties, std::int8_t width)
{
    const bool narrowRegionalIndicators = options.regionalIndicatorWidth == RegionalIndicatorWidth::narrow;
    const std::size_t start = next.offset();
    const std::span<const std::uint8_t> bytes = next.rest();
    RecentClusters::Gathered gathered;
    gathered.shownWidth = gatherCluster(next, first, properties, width);
    const std::u32string& cluster = clusterScratch_;
    gathered.code = code(cluster);
    gathered.endsWithJoiner = endsWithJoiner(cluster);
    gathered.loneRegionalIndicator = isLoneRegionalIndicator(cluster);
    const std::size_t length = next.offset() - start;
    std::array<std::uint8_t, RecentClusters::maxBytes + 4> whole;
    const std::size_t firstLength = RecentClusters::encode(first, whole.data());
    // A full table shows a new cluster as the replacement character until keys are freed. Only a
    // cluster whose first scalar joins nothing before it is known by its bytes wherever they stand.
    if (firstLength + length <= RecentClusters::maxBytes && gathered.code != static_cast<std::int32_t>(replacementCharacter)
        && properties.beginsCluster()) {
        gathered.length = static_cast<std::uint8_t>(length);
        std::copy_n(bytes.begin(), length, whole.begin() + std::ptrdiff_t(firstLength));
        const RecentClusters::Known known{gathered, first, static_cast<std::uint8_t>(firstLength), width, properties.isRegionalIndicator()};
        recentClusters_.remember(std::span(whole.data(), firstLength + length), bytes.empty() ? 0 : bytes[0], known,
            RecentClusters::stampOf(clusters_.epoch(), narrowRegionalIndicators));
    }
    return gathered;
}

// Collects into clusterScratch_ `first` and the scalars after it that join it, taking them from
// `next`; gives the width the cell shows once widened.
std::int8_t Terminal::gatherCluster(ScalarReader& next, char32_t first, ScalarProperties properties, std::int8_t width)
{
    std::u32string& cluster = clusterScratch_;
    cluster.assign(1, first);
    GraphemeBreaker breaker;
    breaker.breaksBefore(properties.breakEntry());
    const bool narrowRegionalIndicators = options.regionalIndicatorWidth == RegionalIndicatorWidth::narrow;
    ScalarProperties last = properties;
    std::int8_t shownWidth = width;
    for (; next.atScalar(); next.advance()) {
        const char32_t c = next.scalar();
        const ScalarProperties p = next.properties();
        const bool loneRegionalIndicator = cluster.size() == 1 && last.isRegionalIndicator();
        if (!joinsCluster(p, endsWithJoiner(cluster), loneRegionalIndicator))
            break;
        std::int8_t widthAfter = shownWidth;
        if (c == textPresentation || c == emojiPresentation) {
            if (!last.isEmojiVs16Base())
                continue; // the selector is dropped
            if (c == textPresentation && shownWidth == 2)
                break;
            if (c == emojiPresentation)
                widthAfter = 2;
        } else if (narrowRegionalIndicators && p.isRegionalIndicator() && shownWidth == 1) {
            widthAfter = 2;
        }
        // A full cell is left to the merges, which drop what joins it.
        if (cluster.size() >= GraphemeClusterTable::maxScalars || breaker.breaksBefore(p.breakEntry()))
            break;
        cluster.push_back(c);
        last = p;
        shownWidth = widthAfter;
    }
    return shownWidth;
}

// Writes the pending cells; false when one did not fit at the edge, with the run read up to the
// end of that cell's first scalar, as the general path would have left it.
bool Terminal::flush(PendingCells& pending)
{
    if (pending.count == 0)
        return true;
    const std::size_t count = pending.count;
    const bool* widened = pending.anyWidened ? pending.widenedInPlace.data() : nullptr;
    const std::span<const std::int32_t> codes(pending.codes.data(), count);
    const bool mixed = pending.mixedWidths();
    const std::int8_t width = pending.columns == std::int64_t(count) ? 1 : 2; // where they are all of one
    const std::int64_t columns = pending.columns;
    pending.clear();
    const std::size_t written = mixed ? buffer->insertMixedCells(codes, pending.widths.data(), columns, curAttr, runPayloads(), widened)
                                      : buffer->insertCells(codes, width, curAttr, runPayloads(), widened);
    if (written == count)
        return true;
    readingBuffer_.skip(pending.restartAt[written]);
    return false;
}

// A cluster that a presentation selector or a second regional indicator widens: written at its
// first scalar's width and widened in place, as the merge does, where a cell follows. Where it
// lands with room for both cells before the edge, that is a wide cell, written with the others.
bool Terminal::printWidenedCluster(PendingCells& pending, std::int32_t key, std::int8_t width, std::size_t restartAt)
{
    if (!pending.hasRoomFor() && !flush(pending))
        return false;
    if (buffer->fitsAtCursor(pending.columns + 2)) {
        pending.addWidened(key, restartAt);
        return true;
    }
    if (!flush(pending))
        return false;
    if (!insertRunCharacter(key, width)) {
        readingBuffer_.skip(restartAt); // the rest joins whatever is before, one at a time
        return false;
    }
    Buffer& target = *buffer;
    if (target.x() < cols)
        widenCell(target.lines()[target.yBase() + target.y()], target.x() - 1);
    return true;
}

void Terminal::widenCell(BufferLine& line, std::int64_t col)
{
    CharData cell = line[col];
    cell.width = 2;
    line.set(col, cell);
    CharData continuation(cell.attribute, 0, 0);
    continuation.setSemanticContent(cell.semanticContent());
    continuation.setPayload(cell.payload);
    line.set(col + 1, continuation);
    buffer->setX(buffer->x() + 1);
}

bool Terminal::mergeIntoPrevious(std::int64_t col, char32_t c)
{
    Buffer& target = *buffer;
    BufferLine& line = target.lines()[target.yBase() + target.y()];
    CharData cell = line[col];
    std::int32_t old = cell.width;
    std::u32string cluster = getCharacter(cell);
    std::u32string merged = cluster + c;
    if (!isSingleGraphemeCluster(merged))
        return false;
    if (cluster.size() >= GraphemeClusterTable::maxScalars)
        return true; // the cell keeps what it has; the rest of the cluster is dropped

    auto widen = [&] {
        updateCharData(cell, merged, 2);
        line.set(col, cell);
        widenCell(line, col);
    };

    if (c == textPresentation || c == emojiPresentation) {
        if (cluster.empty() || !UnicodeUtil::isEmojiVs16Base(cluster.back()))
            return true; // the selector is dropped
        if (c == emojiPresentation) {
            if (old != 2 && col + 1 < cols)
                widen();
            else
                updateCharData(cell, merged, old);
        } else {
            updateCharData(cell, merged, 1);
            if (old == 2 && target.x() > 0)
                target.setX(target.x() - 1);
        }
    } else if (options.regionalIndicatorWidth == RegionalIndicatorWidth::narrow && UnicodeUtil::isRegionalIndicator(c) && old == 1
        && col + 1 < cols) {
        widen();
    } else {
        updateCharData(cell, merged, old);
    }
    line.set(col, cell);
    updateRange(target, target.y());
    return true;
}

std::int64_t Terminal::combiningTarget(const BufferLine& line) const
{
    std::int64_t col = buffer->x() - 1;
    if (col < 0)
        return -1;
    col = std::min(col, line.count() - 1);
    while (col >= 1 && line[col].width == 0)
        --col;
    if (line[col].width < 1 || line[col].code == 0)
        return -1;
    return col;
}

// Cells and clusters.

CharData Terminal::makeCharData(const Attribute& attribute, std::int32_t code, std::int8_t size) const
{
    return CharData(attribute, code, size);
}

CharData Terminal::makeCharData(const Attribute& attribute, const std::u32string& cluster, std::int8_t size)
{
    return CharData(attribute, code(cluster), size);
}

CharData Terminal::makeCharDataScalar(const Attribute& attribute, char32_t scalar, std::int8_t size) const
{
    return CharData::fromScalar(attribute, scalar, size);
}

void Terminal::updateCharData(CharData& cell, const std::u32string& cluster, std::int32_t size)
{
    cell.setValue(code(cluster), size);
}

void Terminal::updateCharData(CharData& cell, std::int32_t value, std::int32_t size) const
{
    cell.setValue(value, size);
}

void Terminal::insertCharacter(const CharData& cell)
{
    buffer->insertCharacter(cell, payloadResolver_);
}

bool Terminal::insertRunCharacter(std::int32_t code, std::int8_t width)
{
    return buffer->insertCharacter(code, width, curAttr, runPayloads());
}

std::int32_t Terminal::code(const std::u32string& cluster)
{
    // A lone scalar is its own code, whatever its plane: only clusters take a table key.
    if (cluster.size() == 1)
        return static_cast<std::int32_t>(cluster[0]);
    if (cluster.size() == 2 && cluster == U"\r\n")
        return 10;
    if (auto recent = clusters_.recentKey(cluster))
        return *recent;
    auto key = clusters_.intern(cluster, [this](const std::function<void(std::int32_t)>& mark) {
        forEachLiveCell([&](const CharData& cell) {
            if (cell.code > CharData::maxRune)
                mark(cell.code);
        });
        if (pendingCells_)
            for (std::size_t i = 0; i < pendingCells_->count; ++i)
                if (pendingCells_->codes[i] > CharData::maxRune)
                    mark(pendingCells_->codes[i]);
    });
    // A table full of live clusters shows further new ones as the replacement character.
    return key.value_or(static_cast<std::int32_t>(replacementCharacter));
}

std::u32string Terminal::character(std::int32_t value) const
{
    if (value > CharData::maxRune) {
        const std::u32string* cluster = clusters_.lookup(value);
        return cluster ? *cluster : U" ";
    }
    if (!isValidScalar(value))
        return U" ";
    return std::u32string(1, static_cast<char32_t>(value));
}

} // namespace tervex
