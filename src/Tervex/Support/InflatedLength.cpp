#include <Tervex/Support/InflatedLength.h>

#include <Tervex/Support/Adler32.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

namespace tervex {

namespace {

constexpr unsigned longestCode = 15;
// Codes up to this long are found by one look-up, longer ones a bit at a time.
constexpr unsigned fastBits = 10;
constexpr std::size_t historyBytes = 32768;
constexpr std::size_t longestMatch = 258;
// Matches are copied in pieces of up to 32 bytes, two at a time, which may write past the match.
constexpr std::size_t copySlack = 64;
// The history and the output after it, whose Adler-32 is taken before the history moves down.
constexpr std::size_t windowBytes = historyBytes + (512 << 10);

constexpr std::array<std::uint16_t, 29> lengthBase{3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67,
    83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> lengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5,
    5, 0};
constexpr std::array<std::uint16_t, 30> distanceBase{1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513,
    769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> distanceExtra{0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10,
    11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the lengths of its code-length code.
constexpr std::array<std::uint8_t, 19> codeLengthOrder{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The input's bits, lowest first, loaded eight bytes at a time while eight are left. Past the
// end it reads zeros and counts them, so that a stream which uses them is found cut off.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> input)
        : next(input.data())
        , end(input.data() + input.size())
    {
    }

    // At least 56 bits buffered; false once bits past the end have been used.
    bool refill()
    {
        if (end - next < 8)
            return refillTail();
        std::uint64_t word;
        std::memcpy(&word, next, 8);
        if constexpr (std::endian::native == std::endian::big)
            word = __builtin_bswap64(word);
        bits |= word << count;
        next += (63 - count) >> 3;
        count |= 56;
        return true;
    }
    std::uint64_t peek() const { return bits; }
    void drop(unsigned n)
    {
        bits >>= n;
        count -= n;
    }
    unsigned take(unsigned n)
    {
        const auto value = unsigned(bits & ((std::uint64_t(1) << n) - 1));
        drop(n);
        return value;
    }
    bool overran() const { return padding * 8 > count; }
    // The input from the next whole byte on; none when bits past its end have been used.
    std::optional<std::span<const std::uint8_t>> alignedRest()
    {
        drop(count % 8);
        if (overran())
            return std::nullopt;
        return std::span<const std::uint8_t>(next - (count / 8 - padding), end);
    }
    void restartAt(const std::uint8_t* at)
    {
        next = at;
        bits = 0;
        count = 0;
        padding = 0;
    }

private:
    bool refillTail()
    {
        if (overran())
            return false;
        for (; count <= 56; count += 8) {
            std::uint64_t byte = 0;
            if (next < end)
                byte = *next++;
            else
                ++padding;
            bits |= byte << count;
        }
        return true;
    }

    const std::uint8_t* next;
    const std::uint8_t* end;
    std::uint64_t bits = 0;
    unsigned count = 0;
    unsigned padding = 0;
};

enum class CodeKind { codeLengths,
    literals,
    distances };

class HuffmanCode {
public:
    static constexpr unsigned invalid = 0xFFFF;

    // The canonical code of `lengths`, refused as zlib refuses it: over-subscribed, or with
    // codes left unused unless it is a single one-bit code or, for distances, has no code at all.
    bool build(std::span<const std::uint8_t> lengths, CodeKind kind)
    {
        counts.fill(0);
        fast.fill(0);
        for (const std::uint8_t length : lengths)
            ++counts[length];
        counts[0] = 0;
        int left = 1;
        unsigned longest = 0;
        for (unsigned length = 1; length <= longestCode; ++length) {
            left = 2 * left - counts[length];
            if (left < 0)
                return false;
            if (counts[length] != 0)
                longest = length;
        }
        if (longest == 0)
            return kind == CodeKind::distances;
        if (left > 0 && (kind == CodeKind::codeLengths || longest != 1))
            return false;
        std::array<std::uint16_t, longestCode + 2> offsets{};
        for (unsigned length = 1; length <= longestCode; ++length)
            offsets[length + 1] = std::uint16_t(offsets[length] + counts[length]);
        for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol)
            if (lengths[symbol] != 0)
                symbols[offsets[lengths[symbol]]++] = std::uint16_t(symbol);
        fillFastTable();
        return true;
    }

    // The next symbol, or `invalid` where the bits begin no code.
    unsigned decode(BitReader& reader) const
    {
        const std::uint16_t entry = fast[reader.peek() & (fast.size() - 1)];
        if (entry == 0)
            return decodeLong(reader);
        reader.drop(entry & 15);
        return entry >> 4;
    }

private:
    // Each code of up to fastBits, bits reversed as they arrive, at every index that begins with it.
    void fillFastTable()
    {
        unsigned code = 0;
        std::size_t index = 0;
        for (unsigned length = 1; length <= fastBits; ++length, code <<= 1)
            for (unsigned k = 0; k < counts[length]; ++k, ++code, ++index) {
                unsigned reversed = 0;
                for (unsigned bit = 0; bit < length; ++bit)
                    reversed |= (code >> bit & 1) << (length - 1 - bit);
                const auto entry = std::uint16_t(symbols[index] << 4 | length);
                for (std::size_t at = reversed; at < fast.size(); at += std::size_t(1) << length)
                    fast[at] = entry;
            }
    }

    unsigned decodeLong(BitReader& reader) const
    {
        std::uint64_t bits = reader.peek();
        int code = 0;
        int first = 0;
        int index = 0;
        for (unsigned length = 1; length <= longestCode; ++length, bits >>= 1) {
            code |= int(bits & 1);
            const int count = counts[length];
            if (code - count < first) {
                reader.drop(length);
                return symbols[std::size_t(index + code - first)];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return invalid;
    }

    std::array<std::uint16_t, 1 << fastBits> fast{};
    std::array<std::uint16_t, longestCode + 1> counts{};
    std::array<std::uint16_t, 288> symbols{};
};

struct FixedCodes {
    HuffmanCode literals;
    HuffmanCode distances;
};

// Lengths 286 and 287 and distances 30 and 31 have codes here, which no stream may use.
const FixedCodes& fixedCodes()
{
    static const FixedCodes codes = [] {
        std::array<std::uint8_t, 288> literals{};
        std::fill(literals.begin(), literals.begin() + 144, 8);
        std::fill(literals.begin() + 144, literals.begin() + 256, 9);
        std::fill(literals.begin() + 256, literals.begin() + 280, 7);
        std::fill(literals.begin() + 280, literals.end(), 8);
        std::array<std::uint8_t, 32> distances{};
        distances.fill(5);
        FixedCodes made;
        made.literals.build(literals, CodeKind::literals);
        made.distances.build(distances, CodeKind::distances);
        return made;
    }();
    return codes;
}

using Chunk = std::array<std::uint8_t, 32>;

// 32 bytes of the pattern that repeats every `distance` (under 16) bytes from `from` on.
Chunk repeatingChunk(const std::uint8_t* from, std::size_t distance)
{
    Chunk bytes;
    std::uint64_t word = 0;
    switch (distance) {
    case 1:
        word = from[0] * 0x0101010101010101u;
        break;
    case 2: {
        std::uint16_t pair;
        std::memcpy(&pair, from, 2);
        word = pair * 0x0001000100010001u;
        break;
    }
    case 4: {
        std::uint32_t quad;
        std::memcpy(&quad, from, 4);
        word = quad * 0x0000000100000001u;
        break;
    }
    case 8:
        std::memcpy(&word, from, 8);
        break;
    default:
        std::copy_n(from, distance, bytes.begin());
        for (std::size_t n = distance; n < bytes.size(); ++n)
            bytes[n] = bytes[n - distance];
        return bytes;
    }
    for (std::size_t n = 0; n < bytes.size(); n += 8)
        std::memcpy(bytes.data() + n, &word, 8);
    return bytes;
}

// Writes `length` bytes from `distance` back and overwrites up to copySlack bytes after them.
std::uint8_t* copyMatch(std::uint8_t* out, std::size_t distance, std::size_t length)
{
    std::uint8_t* const end = out + length;
    const std::uint8_t* from = out - distance;
    if (distance >= 32) {
        for (; out < end; out += 32, from += 32)
            std::memcpy(out, from, 32);
    } else if (distance >= 16) {
        for (; out < end; out += 16, from += 16)
            std::memcpy(out, from, 16);
    } else {
        // Overlapping: the pattern is stored a whole number of its periods apart, two at a time.
        const Chunk chunk = repeatingChunk(from, distance);
        const std::size_t step = chunk.size() - chunk.size() % distance;
        for (; out < end; out += 2 * step) {
            std::memcpy(out, chunk.data(), chunk.size());
            std::memcpy(out + step, chunk.data(), chunk.size());
        }
    }
    return end;
}

class Inflater {
public:
    Inflater(std::span<const std::uint8_t> input, DeflateWrapping wrapping, std::uint64_t limit)
        : reader(input)
        , wrapping(wrapping)
        , limit(limit)
        , window(std::make_unique_for_overwrite<std::uint8_t[]>(windowBytes + copySlack))
        , start(window.get())
        , out(start)
        , summed(start)
    {
        setMark();
    }

    std::optional<std::uint64_t> run()
    {
        if (wrapping == DeflateWrapping::zlib && !header())
            return std::nullopt;
        for (bool last = false; !last;) {
            if (!reader.refill())
                return std::nullopt;
            last = reader.take(1) != 0;
            if (!block(reader.take(2)))
                return std::nullopt;
        }
        if (produced() > limit || (wrapping == DeflateWrapping::zlib && !trailer()))
            return std::nullopt;
        return produced();
    }

private:
    // Deflate, a window of at most 32 KiB, the check, and no preset dictionary.
    bool header()
    {
        reader.refill();
        const unsigned method = reader.take(8);
        const unsigned flags = reader.take(8);
        return !reader.overran() && (method & 15) == 8 && method >> 4 <= 7 && (method << 8 | flags) % 31 == 0
            && (flags & 0x20) == 0;
    }

    bool trailer()
    {
        if (out > summed)
            adler.update({summed, out});
        const auto rest = reader.alignedRest();
        if (!rest || rest->size() < 4)
            return false;
        const std::span<const std::uint8_t> sum = *rest;
        return (std::uint32_t(sum[0]) << 24 | std::uint32_t(sum[1]) << 16 | std::uint32_t(sum[2]) << 8 | sum[3]) == adler.value();
    }

    bool block(unsigned type)
    {
        switch (type) {
        case 0: return stored();
        case 1: return codes(fixedCodes().literals, fixedCodes().distances);
        case 2: return dynamic();
        default: return false;
        }
    }

    bool stored()
    {
        const auto rest = reader.alignedRest();
        if (!rest || rest->size() < 4)
            return false;
        const std::span<const std::uint8_t> in = *rest;
        const unsigned length = in[0] | unsigned(in[1]) << 8;
        if ((length ^ (in[2] | unsigned(in[3]) << 8)) != 0xFFFF || in.size() - 4 < length)
            return false;
        for (std::span<const std::uint8_t> bytes = in.subspan(4, length); !bytes.empty();) {
            if (out >= mark && !makeRoom())
                return false;
            const std::size_t piece = std::min(bytes.size(), std::size_t(start + windowBytes - out));
            std::memcpy(out, bytes.data(), piece);
            out += piece;
            bytes = bytes.subspan(piece);
        }
        reader.restartAt(in.data() + 4 + length);
        return true;
    }

    bool dynamic()
    {
        if (!reader.refill())
            return false;
        const unsigned literalCount = reader.take(5) + 257;
        const unsigned distanceCount = reader.take(5) + 1;
        const unsigned lengthCount = reader.take(4) + 4;
        if (literalCount > 286 || distanceCount > 30)
            return false;
        HuffmanCode lengthCode;
        std::array<std::uint8_t, 286 + 30> lengths{};
        const auto all = std::span<std::uint8_t>(lengths).first(literalCount + distanceCount);
        if (!readCodeLengthCode(lengthCount, lengthCode) || !readLengths(lengthCode, all) || lengths[256] == 0)
            return false;
        if (!literals.build(all.first(literalCount), CodeKind::literals)
            || !distances.build(all.subspan(literalCount), CodeKind::distances))
            return false;
        return codes(literals, distances);
    }

    bool readCodeLengthCode(unsigned count, HuffmanCode& lengthCode)
    {
        std::array<std::uint8_t, codeLengthOrder.size()> lengths{};
        for (unsigned n = 0; n < count; ++n) {
            if (!reader.refill())
                return false;
            lengths[codeLengthOrder[n]] = std::uint8_t(reader.take(3));
        }
        return lengthCode.build(lengths, CodeKind::codeLengths);
    }

    // The literal and distance lengths in one run, which a repeat may cross but not pass.
    bool readLengths(const HuffmanCode& lengthCode, std::span<std::uint8_t> lengths)
    {
        for (std::size_t n = 0; n < lengths.size();) {
            if (!reader.refill())
                return false;
            const unsigned symbol = lengthCode.decode(reader);
            if (symbol < 16) {
                lengths[n++] = std::uint8_t(symbol);
                continue;
            }
            if (symbol == 16 && n == 0)
                return false;
            const std::uint8_t value = symbol == 16 ? lengths[n - 1] : 0;
            const unsigned repeat = symbol == 16 ? 3 + reader.take(2) : symbol == 17 ? 3 + reader.take(3)
                                                                                     : 11 + reader.take(7);
            if (n + repeat > lengths.size())
                return false;
            std::fill_n(lengths.begin() + std::ptrdiff_t(n), repeat, value);
            n += repeat;
        }
        return true;
    }

    // Kept in locals while it runs, which the output's byte stores cannot be taken to change.
    bool codes(const HuffmanCode& literalCode, const HuffmanCode& distanceCode)
    {
        BitReader bits = reader;
        std::uint8_t* at = out;
        const bool ended = codesFrom(bits, at, literalCode, distanceCode);
        reader = bits;
        out = at;
        return ended;
    }

    bool codesFrom(BitReader& bits, std::uint8_t*& at, const HuffmanCode& literalCode, const HuffmanCode& distanceCode)
    {
        std::uint8_t* const begin = start;
        for (const std::uint8_t* until = mark;;) {
            if (at >= until) {
                out = at;
                if (!makeRoom())
                    return false;
                at = out;
                until = mark;
            }
            if (!bits.refill())
                return false;
            const unsigned symbol = literalCode.decode(bits);
            if (symbol < 256) {
                *at++ = std::uint8_t(symbol);
                continue;
            }
            if (symbol == 256)
                return !bits.overran();
            const unsigned lengthCode = symbol - 257;
            if (lengthCode >= lengthBase.size())
                return false;
            const std::size_t length = lengthBase[lengthCode] + bits.take(lengthExtra[lengthCode]);
            const unsigned distanceSymbol = distanceCode.decode(bits);
            if (distanceSymbol >= distanceBase.size())
                return false;
            const std::size_t distance = distanceBase[distanceSymbol] + bits.take(distanceExtra[distanceSymbol]);
            if (distance > std::size_t(at - begin))
                return false;
            at = copyMatch(at, distance, length);
        }
    }

    std::uint64_t produced() const { return slid + std::uint64_t(out - start); }

    // Output from `mark` on has passed the limit or needs the history moved down first.
    void setMark()
    {
        const std::uint64_t untilLimit = limit - slid;
        mark = start + (untilLimit < windowBytes - longestMatch ? untilLimit + 1 : windowBytes - longestMatch);
    }

    bool makeRoom()
    {
        if (produced() > limit)
            return false;
        if (std::size_t(out - start) >= windowBytes - longestMatch) {
            if (wrapping == DeflateWrapping::zlib)
                adler.update({summed, out});
            std::memmove(start, out - historyBytes, historyBytes);
            slid += std::uint64_t(out - start) - historyBytes;
            out = summed = start + historyBytes;
        }
        setMark();
        return true;
    }

    BitReader reader;
    const DeflateWrapping wrapping;
    const std::uint64_t limit;
    std::unique_ptr<std::uint8_t[]> window;
    std::uint8_t* const start;
    std::uint8_t* out;
    // Output from here on is not in the Adler-32 yet.
    std::uint8_t* summed;
    std::uint8_t* mark = nullptr;
    // Bytes moved out of the window.
    std::uint64_t slid = 0;
    Adler32 adler;
    HuffmanCode literals;
    HuffmanCode distances;
};

} // namespace

std::optional<std::uint64_t> inflatedLength(std::span<const std::uint8_t> stream, DeflateWrapping wrapping, std::uint64_t limit)
{
    return Inflater(stream, wrapping, limit).run();
}

} // namespace tervex
