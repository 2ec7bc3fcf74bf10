#include <Tervex/Screen/GraphemeBreak.h>
#include <Tervex/Screen/UnicodeUtil.h>
#include <Tervex/Support/UTF8.h>
#include <Tervex/Terminal/Terminal.h>

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tervex {

namespace {

constexpr char32_t zeroWidthJoiner = 0x200D;
constexpr char32_t textPresentation = 0xFE0E;
constexpr char32_t emojiPresentation = 0xFE0F;
constexpr char32_t replacementCharacter = 0xFFFD;

// True when every byte is printable ASCII (0x20 to 0x7E); DEL takes the general path,
// which drops it, so a run prints the same whatever else it contains.
bool isPlainAscii(std::span<const std::uint8_t> run)
{
    const std::uint8_t* data = run.data();
    std::size_t i = 0;
    const std::size_t end = run.size();
#if defined(__SSE2__)
    const __m128i tilde = _mm_set1_epi8(0x7E);
    while (i + 16 <= end) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(chunk, tilde), tilde)) != 0xFFFF)
            return false;
        i += 16;
    }
#endif
    for (; i < end; ++i)
        if (data[i] > 0x7E)
            return false;
    return true;
}

// Blocks of wide text without combining marks, where the class lookup can be skipped.
bool hasNoCombiningClass(char32_t c)
{
    return (c >= 0x3400 && c < 0xA000) || (c >= 0xAC00 && c < 0xD7A4) || (c >= 0x20000 && c < 0x3FFFE);
}

// Wide characters of those blocks: after one of them, the next cannot join it or what came
// before, so it takes a cell pair of its own.
bool isPlainWide(char32_t c)
{
    return c <= 0xFFFF && hasNoCombiningClass(c) && UnicodeUtil::columnWidth(c) == 2;
}

// The scalar a well-formed UTF-8 sequence of two to four bytes starts `bytes` with, and its
// length; none when it is ASCII, ill-formed or cut short.
std::optional<std::pair<char32_t, std::size_t>> decodeMultiByte(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty() || bytes[0] < 0xC2 || bytes[0] > 0xF4)
        return std::nullopt;
    const int n = bytes[0] >= 0xF0 ? 4 : bytes[0] >= 0xE0 ? 3
                                                          : 2;
    if (bytes.size() < std::size_t(n))
        return std::nullopt;
    char32_t v = bytes[0] & (0x7F >> n);
    for (int i = 1; i < n; ++i) {
        if ((bytes[std::size_t(i)] & 0xC0) != 0x80)
            return std::nullopt;
        v = (v << 6) | (bytes[std::size_t(i)] & 0x3F);
    }
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < smallest[n] || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF)
        return std::nullopt;
    return std::pair{v, std::size_t(n)};
}

// Scalars that join whatever cluster comes before them.
bool extendsAnyCluster(char32_t c)
{
    return c == zeroWidthJoiner || UnicodeUtil::isVariationSelector(c) || UnicodeUtil::isEmojiModifier(c)
        || (c >= 0x300 && !hasNoCombiningClass(c) && GraphemeBreakTable::hasCombiningClass(c));
}

// Scalars that join this cluster in particular.
bool extendsCluster(const std::u32string& cluster, char32_t c)
{
    return (!cluster.empty() && cluster.back() == zeroWidthJoiner)
        || (UnicodeUtil::isRegionalIndicator(c) && cluster.size() == 1 && UnicodeUtil::isRegionalIndicator(cluster[0]));
}

} // namespace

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
    if (run.size() == 1 && printOneAscii(run[0])) {
        updateRange(target, target.y());
        return;
    }
    bool translating = charset_ && !charset_->empty();
    if (!translating && readingBuffer_.putbackBuffer.empty() && isPlainAscii(run)) {
        updateRange(target, target.y());
        auto written = target.insertAsciiRun(run, curAttr, payloadResolver_);
        if (static_cast<std::size_t>(written) == run.size()) {
            updateRange(target, target.y());
            return;
        }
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
        std::uint8_t b = readingBuffer_.getNext();
        int n = UnicodeUtil::expectedSizeFromFirstByte(b);
        if (n == 1 || n == -1) {
            if (b <= 0x7E && charset_) {
                if (auto found = charset_->find(b); found != charset_->end() && !found->second.empty()) {
                    insertRunCharacter(code(std::u32string(1, utf8::decodeFirst(found->second).value_or(std::pair{U'\uFFFD', 1}).first)), 1);
                    continue;
                }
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
        if (isPlainWide(v))
            printWideRun();
    }
    updateRange(target, target.y());
    readingBuffer_.done();
}

// Words between emoji or accented letters: printable ASCII never joins a cluster, so a stretch
// of it is written a row at a time, as handlePrint does with a run of nothing else.
bool Terminal::printAsciiStretch()
{
    Bytes unread = readingBuffer_.unreadRun();
    std::size_t length = 0;
    while (length < unread.size() && unread[length] >= 0x20 && unread[length] < 0x7F)
        ++length;
    if (length < 2)
        return false;
    auto written = static_cast<std::size_t>(buffer->insertAsciiRun(unread.first(length), curAttr, runPayloadResolver_));
    readingBuffer_.skip(written);
    // Insert mode, or the edge without wraparound: the rest a cell at a time.
    for (; written < length; ++written)
        insertRunCharacter(readingBuffer_.getNext(), 1);
    return true;
}

void Terminal::printWideRun()
{
    std::array<std::uint16_t, 256> codes;
    for (;;) {
        Bytes bytes = readingBuffer_.unreadRun();
        std::size_t n = 0;
        std::size_t at = 0;
        while (n < codes.size() && at + 3 <= bytes.size() && (bytes[at] & 0xF0) == 0xE0 && (bytes[at + 1] & 0xC0) == 0x80
            && (bytes[at + 2] & 0xC0) == 0x80) {
            char32_t v = char32_t(bytes[at] & 0x0F) << 12 | char32_t(bytes[at + 1] & 0x3F) << 6 | (bytes[at + 2] & 0x3F);
            if (!isPlainWide(v))
                break;
            codes[n++] = static_cast<std::uint16_t>(v);
            at += 3;
        }
        if (n == 0)
            return;
        readingBuffer_.skip(at);
        buffer->insertWideRun(std::span<const std::uint16_t>(codes.data(), n), curAttr, runPayloadResolver_);
        if (n < codes.size())
            return;
    }
}

void Terminal::printCodePoint(char32_t c)
{
    int w = UnicodeUtil::columnWidth(c);
    if (w < 0)
        return;
    bool regionalIndicator = UnicodeUtil::isRegionalIndicator(c);
    if (options.regionalIndicatorWidth == RegionalIndicatorWidth::narrow && w == 2 && regionalIndicator)
        w = 1;
    const BufferLine& line = buffer->lines()[buffer->yBase() + buffer->y()];
    const std::int64_t target = combiningTarget(line);
    bool joins = w == 0 || extendsAnyCluster(c);
    if (!joins && target >= 0) {
        // Only a cluster can end with a joiner: a lone one never gets a cell of its own.
        const CharData& previous = line[target];
        if (previous.code > CharData::maxRune) {
            const std::u32string* cluster = clusters_.lookup(previous.code);
            joins = cluster && extendsCluster(*cluster, c);
        } else {
            joins = regionalIndicator && isValidScalar(previous.code) && UnicodeUtil::isRegionalIndicator(static_cast<char32_t>(previous.code));
        }
    }
    if (joins && target >= 0 && mergeIntoPrevious(target, c))
        return;
    if (w == 0)
        return;
    if (isPlainWide(c))
        insertRunCharacter(static_cast<std::int32_t>(c), static_cast<std::int8_t>(w));
    else
        printCluster(c, static_cast<std::int8_t>(w));
}

// The scalars after `first` in the run that the merges would join to it one at a time are
// taken with it and the cell is written once, as those merges would leave it; then the same for
// the clusters that follow. Anything the merges treat specially beyond widening, and anything
// that could join a cluster already written, is left to the general path.
void Terminal::printCluster(char32_t first, std::int8_t width)
{
    const bool narrowRegionalIndicators = options.regionalIndicatorWidth == RegionalIndicatorWidth::narrow;
    for (;;) {
        auto [used, shownWidth] = gatherCluster(first, width);
        const std::u32string& cluster = clusterScratch_;
        const bool written = insertRunCharacter(code(cluster), width);
        if (!written)
            return; // nothing written at the edge: the rest joins whatever is before, one at a time
        readingBuffer_.skip(used);
        Buffer& target = *buffer;
        if (shownWidth != width && target.x() < cols)
            widenCell(target.lines()[target.yBase() + target.y()], target.x() - 1);

        auto next = decodeMultiByte(readingBuffer_.unreadRun());
        if (!next)
            return;
        auto [c, length] = *next;
        int w = UnicodeUtil::columnWidth(c);
        if (w < 1 || isPlainWide(c) || extendsAnyCluster(c) || extendsCluster(cluster, c))
            return;
        if (narrowRegionalIndicators && w == 2 && UnicodeUtil::isRegionalIndicator(c))
            w = 1;
        readingBuffer_.skip(length);
        first = c;
        width = static_cast<std::int8_t>(w);
    }
}

// Collects into clusterScratch_ `first` and the scalars after it in the run that join it; gives
// the bytes taken and the width the cell shows once widened.
std::pair<std::size_t, std::int8_t> Terminal::gatherCluster(char32_t first, std::int8_t width)
{
    Bytes rest = readingBuffer_.unreadRun();
    std::u32string& cluster = clusterScratch_;
    cluster.assign(1, first);
    GraphemeBreaker breaker;
    breaker.breaksBefore(first);
    const bool narrowRegionalIndicators = options.regionalIndicatorWidth == RegionalIndicatorWidth::narrow;
    std::int8_t shownWidth = width;
    std::size_t used = 0;
    while (used < rest.size()) {
        auto decoded = decodeMultiByte(rest.subspan(used));
        if (!decoded)
            break;
        auto [c, length] = *decoded;
        const int w = UnicodeUtil::columnWidth(c);
        if (w < 0 || !(w == 0 || extendsAnyCluster(c) || extendsCluster(cluster, c)))
            break;
        std::int8_t widthAfter = shownWidth;
        if (c == textPresentation || c == emojiPresentation) {
            if (!UnicodeUtil::isEmojiVs16Base(cluster.back())) {
                used += length; // the selector is dropped
                continue;
            }
            if (c == textPresentation && shownWidth == 2)
                break;
            if (c == emojiPresentation)
                widthAfter = 2;
        } else if (narrowRegionalIndicators && UnicodeUtil::isRegionalIndicator(c) && shownWidth == 1) {
            widthAfter = 2;
        }
        // A full cell is left to the merges, which drop what joins it.
        if (cluster.size() >= GraphemeClusterTable::maxScalars || breaker.breaksBefore(c))
            break;
        cluster.push_back(c);
        shownWidth = widthAfter;
        used += length;
    }
    return {used, shownWidth};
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
    return buffer->insertCharacter(code, width, curAttr, runPayloadResolver_);
}

std::int32_t Terminal::code(const std::u32string& cluster)
{
    // A lone scalar is its own code, whatever its plane: only clusters take a table key.
    if (cluster.size() == 1)
        return static_cast<std::int32_t>(cluster[0]);
    if (cluster == U"\r\n")
        return 10;
    auto key = clusters_.intern(cluster, [this](const std::function<void(std::int32_t)>& mark) {
        forEachLiveCell([&](const CharData& cell) {
            if (cell.code > CharData::maxRune)
                mark(cell.code);
        });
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
