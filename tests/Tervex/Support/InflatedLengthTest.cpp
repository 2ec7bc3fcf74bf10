/*
 * Compares the length that inflatedLength finds for a DEFLATE or zlib stream with what zlib itself
 * finds, including which streams are refused. Small bit-writing helpers build streams that a
 * compressor would not make, such as impossible codes and repeats past the end; zlib's own
 * compressor supplies the long, ordinary ones. Both kinds pass through expectAgreesWithZlib, which
 * also tries limits at and just under the length. The recorded fuzz seeds are compared directly,
 * each with its own limit, and the Adler-32 sum is checked separately against zlib's.
 */
#include <Tervex/Support/Adler32.h>
#include <Tervex/Support/InflatedLength.h>

#include "ZlibInflation.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tervex {
namespace {

// The largest value, so that no stream here is refused for its length.
constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

using Bytes = std::vector<std::uint8_t>;

// Bits as a DEFLATE stream packs them: fields lowest bit first, Huffman codes highest bit first.
class BitWriter {
public:
    // Appends the low count bits of value, starting a new byte whenever the last one is full. For
    // example, put(1, 1).put(1, 2) writes the bits 1, 1, 0 and gives the byte 0x03.
    BitWriter& put(unsigned value, unsigned count)
    {
        for (unsigned n = 0; n < count; ++n, ++used) {
            if (used % 8 == 0)
                bytes.push_back(0);
            bytes.back() |= std::uint8_t((value >> n & 1) << (used % 8));
        }
        return *this;
    }
    // Writes one bit at a time from the top, because put would reverse a code: code(1, 5) writes
    // four zeros and then a one.
    BitWriter& code(unsigned value, unsigned length)
    {
        for (unsigned n = length; n > 0; --n)
            put(value >> (n - 1) & 1, 1);
        return *this;
    }
    // Counts the rest of the last byte as used, so the next bit opens a new byte. The skipped bits
    // stay zero, and nothing changes when the end is already on a byte boundary.
    BitWriter& align()
    {
        used = unsigned(bytes.size() * 8);
        return *this;
    }
    // Needed for stored blocks, whose length fields and data start on a byte boundary after the
    // three header bits. More bits can follow, since the count is brought up to the new size.
    BitWriter& raw(const Bytes& more)
    {
        align();
        bytes.insert(bytes.end(), more.begin(), more.end());
        used = unsigned(bytes.size() * 8);
        return *this;
    }
    Bytes bytes;

private:
    // Bits written so far, skipped ones included; it has to keep in step with bytes, because put
    // takes the place in the last byte from it.
    unsigned used = 0;
};

// The canonical codes of a code's lengths.
std::vector<unsigned> canonicalCodes(const Bytes& lengths)
{
    // Lengths have to be below 16, the longest being 15. Whether they form a possible code is not
    // checked, because some tests pass too many short ones on purpose.
    std::array<unsigned, 16> counts{};
    for (const std::uint8_t length : lengths)
        ++counts[length];
    // Symbols of length 0 have no code and must not push up the first one-bit code.
    counts[0] = 0;
    std::array<unsigned, 16> next{};
    // Finds the first code of each length. Lengths 1, 2, 2 give 0 for one bit and (0 + 1) << 1 = 2
    // for two bits, so the three symbols get 0, 10 and 11.
    for (unsigned length = 1, code = 0; length < 16; ++length) {
        code = (code + counts[length - 1]) << 1;
        next[length] = code;
    }
    std::vector<unsigned> codes(lengths.size());
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol)
        if (lengths[symbol] != 0)
            codes[symbol] = next[lengths[symbol]]++;
    return codes;
}

// A fixed block's literal, length or end code.
void fixedSymbol(BitWriter& bits, unsigned symbol)
{
    // The four ranges have codes of 8, 9, 7 and 8 bits. 'a' is 97 and becomes 0x30 + 97 = 0x91 in
    // eight bits; the end symbol 256 becomes seven zeros. A length symbol's extra bits and its
    // distance are left to the caller.
    if (symbol < 144)
        bits.code(0x30 + symbol, 8);
    else if (symbol < 256)
        bits.code(0x190 + symbol - 144, 9);
    else if (symbol < 280)
        bits.code(symbol - 256, 7);
    else
        bits.code(0xC0 + symbol - 280, 8);
}

// Starts with the last-block bit and block type 1. No end code is added, so a caller lists 256
// itself, uses ended, or leaves it out to test a block that does not end.
BitWriter fixedBlock(std::initializer_list<unsigned> symbols)
{
    BitWriter bits;
    bits.put(1, 1).put(1, 2);
    for (const unsigned symbol : symbols)
        fixedSymbol(bits, symbol);
    return bits;
}

// The bits with a fixed block's end code after them.
Bytes ended(BitWriter bits)
{
    fixedSymbol(bits, 256);
    return bits.bytes;
}

// A code-length symbol with its extra bits.
struct LengthSymbol {
    unsigned symbol;
    unsigned extra = 0;
};

// Complete: 0 to 12 in four bits, 13 to 18 in five.
Bytes defaultCodeLengthCode()
{
    // The shares add up to exactly one: 13 codes of 1/16 and 6 of 1/32 make 26/32 + 6/32.
    Bytes lengths(19, 4);
    std::fill(lengths.begin() + 13, lengths.end(), 5);
    return lengths;
}

// Spells out each length as its own symbol, without the repeat symbols 16 to 18, so lengths may be
// 15 at most.
std::vector<LengthSymbol> literally(const Bytes& lengths)
{
    std::vector<LengthSymbol> symbols;
    for (const std::uint8_t length : lengths)
        symbols.push_back({length});
    return symbols;
}

// A last dynamic block's header: counts, the code-length code (all 19) and the lengths it codes.
BitWriter dynamicHeader(unsigned literalCount, unsigned distanceCount, const Bytes& codeLengthCode,
    const std::vector<LengthSymbol>& symbols)
{
    // The order in which DEFLATE sends the lengths of the code-length code; the reader assigns
    // them by position.
    static constexpr std::array<unsigned, 19> order{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    BitWriter bits;
    // The counts are stored less their minimum of 257, 1 and 4, so 287 literal lengths are sent as
    // 30. The block carries the last-block bit and type 2.
    bits.put(1, 1).put(2, 2).put(literalCount - 257, 5).put(distanceCount - 1, 5).put(19 - 4, 4);
    for (const unsigned symbol : order)
        bits.put(codeLengthCode[symbol], 3);
    const std::vector<unsigned> codes = canonicalCodes(codeLengthCode);
    for (const LengthSymbol& length : symbols) {
        bits.code(codes[length.symbol], codeLengthCode[length.symbol]);
        // Extra bits of the repeat symbols 16, 17 and 18. Symbol 18 stands for 11 to 138 zeros, so
        // {18, 97 - 11} gives 97 zeros.
        static constexpr std::array<unsigned, 3> extraBits{2, 3, 7};
        if (length.symbol >= 16)
            bits.put(length.extra, extraBits[length.symbol - 16]);
    }
    return bits;
}

// A dynamic block with these literal and distance lengths, then these literal/length symbols.
Bytes dynamicBlock(const Bytes& literalLengths, const Bytes& distanceLengths, std::initializer_list<unsigned> symbols)
{
    // The two sets of lengths travel as one sequence, which is why a repeat can run from one into
    // the other.
    Bytes all = literalLengths;
    all.insert(all.end(), distanceLengths.begin(), distanceLengths.end());
    BitWriter bits = dynamicHeader(unsigned(literalLengths.size()), unsigned(distanceLengths.size()), defaultCodeLengthCode(),
        literally(all));
    const std::vector<unsigned> codes = canonicalCodes(literalLengths);
    // Writes bare codes: no extra bits and no distance follow a length symbol.
    for (const unsigned symbol : symbols)
        bits.code(codes[symbol], literalLengths[symbol]);
    return bits.bytes;
}

// Literal lengths for 257 symbols with these set.
Bytes literalLengths(std::initializer_list<std::pair<unsigned, std::uint8_t>> set, std::size_t count = 257)
{
    // 257 is the smallest count the header can express and just reaches the end symbol, 256.
    // Symbols in the set have to be below the count.
    Bytes lengths(count, 0);
    for (const auto& [symbol, length] : set)
        lengths[symbol] = length;
    return lengths;
}

// The checksum is passed in, not computed, so that a test can give a wrong one; it follows the
// data with its highest byte first. An empty output has the checksum 1.
Bytes zlibWrapped(const Bytes& deflate, std::uint32_t adler)
{
    Bytes stream{0x78, 0x01};
    stream.insert(stream.end(), deflate.begin(), deflate.end());
    for (int shift = 24; shift >= 0; shift -= 8)
        stream.push_back(std::uint8_t(adler >> shift));
    return stream;
}

// A negative windowBits makes a raw stream and a positive one a zlib stream, so callers derive the
// wrapping from its sign.
Bytes compressed(const Bytes& data, int level, int strategy, int windowBits, int memLevel = 8)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, memLevel, strategy), Z_OK);
    // Sized by zlib's own bound, so that a single call with Z_FINISH can complete the stream.
    Bytes out(deflateBound(&z, uLong(data.size())) + 64);
    // zlib declares its input pointer without const but does not write through it.
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::optional<std::uint64_t> ours(const Bytes& stream, bool wrapped, std::uint64_t limit = unlimited)
{
    return inflatedLength(stream, wrapped ? DeflateWrapping::zlib : DeflateWrapping::raw, limit);
}

// Each answer with its limit, and with the limit one under the length and at it.
void expectAgreesWithZlib(const Bytes& stream, bool wrapped, const std::string& name)
{
    // zlib's answer is the reference, whether a length or a refusal; streams that both refuse
    // agree too.
    const auto length = zlibInflatedLength(stream, wrapped, unlimited);
    EXPECT_EQ(ours(stream, wrapped), length) << name;
    if (length) {
        EXPECT_EQ(ours(stream, wrapped, *length), length) << name;
        // For a length of 0, one less would wrap round to the largest value and set no limit.
        if (*length > 0) {
            EXPECT_EQ(ours(stream, wrapped, *length - 1), std::nullopt) << name;
        }
    }
}

TEST(InflatedLengthTest, CraftedStreamsAreJudgedAsZlibJudgesThem)
{
    const Bytes abc{'a', 'b', 'c'};
    // One bit each for 'a' and the end: 'a' is the lower symbol and gets 0, the end gets 1.
    const Bytes lengthsAB = literalLengths({{'a', 1}, {256, 1}});
    struct Case {
        const char* name;
        Bytes stream;
        std::optional<std::uint64_t> length;
    } cases[] = {
        {"stored", BitWriter().put(1, 1).put(0, 2).raw({3, 0, 0xFC, 0xFF, 'a', 'b', 'c'}).bytes, 3},
        {"empty stored, then fixed", BitWriter().put(0, 1).put(0, 2).raw({0, 0, 0xFF, 0xFF}).put(1, 1).put(1, 2).code(0, 7).bytes, 0},
        {"stored length and its complement differ", BitWriter().put(1, 1).put(0, 2).raw({3, 0, 0xFC, 0xFE, 'a', 'b', 'c'}).bytes,
            std::nullopt},
        {"stored block cut off", BitWriter().put(1, 1).put(0, 2).raw({5, 0, 0xFA, 0xFF, 'a', 'b', 'c'}).bytes, std::nullopt},
        {"stored header cut off", BitWriter().put(1, 1).put(0, 2).raw({5, 0, 0xFA}).bytes, std::nullopt},
        {"block type 3", BitWriter().put(1, 1).put(3, 2).put(0, 16).bytes, std::nullopt},
        {"fixed literal", fixedBlock({'a', 256}).bytes, 1},
        {"fixed length code 286", fixedBlock({'a', 286, 256}).bytes, std::nullopt},
        {"fixed length code 287", fixedBlock({'a', 287, 256}).bytes, std::nullopt},
        {"fixed distance code 30", ended(fixedBlock({'a', 257}).code(30, 5)), std::nullopt},
        {"fixed distance code 31", ended(fixedBlock({'a', 257}).code(31, 5)), std::nullopt},
        {"distance past the start", ended(fixedBlock({'a', 257}).code(1, 5)), std::nullopt},
        {"distance to the start", ended(fixedBlock({'a', 'b', 257}).code(1, 5)), 5},
        {"match before any output", ended(fixedBlock({257}).code(0, 5)), std::nullopt},
        // 227 and 31 extra bits: 258 by the longer way, which zlib takes.
        {"length 258 by code 284", ended(fixedBlock({'a', 284}).put(31, 5).code(0, 5)), 259},
        {"no end of block", fixedBlock({'a', 'b'}).bytes, std::nullopt},
        {"no last block", BitWriter().put(0, 1).put(1, 2).code(0, 7).bytes, std::nullopt},
        {"empty input", {}, std::nullopt},
        {"dynamic", dynamicBlock(lengthsAB, {1}, {'a', 'a', 256}), 2},
        {"dynamic, 287 literal lengths", dynamicBlock(literalLengths({{'a', 1}, {256, 2}, {286, 2}}, 287), {1}, {'a', 256}),
            std::nullopt},
        {"dynamic, 31 distance lengths", dynamicBlock(lengthsAB, [] { Bytes d(31, 0); d[0] = d[30] = 1; return d; }(), {'a', 256}),
            std::nullopt},
        {"code-length code over-subscribed", dynamicHeader(257, 1, Bytes(19, 1), {}).bytes, std::nullopt},
        {"code-length code incomplete", [] { Bytes c = defaultCodeLengthCode(); c[18] = 0; return dynamicHeader(257, 1, c, {}).bytes; }(),
            std::nullopt},
        {"code-length code of one one-bit code",
            [] { Bytes c(19, 0); c[1] = 1; return dynamicHeader(257, 1, c, {}).bytes; }(), std::nullopt},
        {"code-length code empty", dynamicHeader(257, 1, Bytes(19, 0), {}).bytes, std::nullopt},
        {"repeat with nothing before it", dynamicHeader(257, 1, defaultCodeLengthCode(), {{16, 0}}).bytes, std::nullopt},
        {"zeros past the lengths",
            dynamicHeader(257, 1, defaultCodeLengthCode(), {{18, 127}, {18, 127}}).bytes, std::nullopt},
        // The last literal length repeated past the one distance length.
        {"a repeat past the lengths",
            [] {
                // The literal lengths are full after 97 zeros, 'a', 138 and 20 zeros and the end:
                // 97 + 1 + 138 + 20 + 1 = 257. Symbol 16 with no extra repeats the last length
                // three times, but only one distance length is left.
                BitWriter b = dynamicHeader(257, 1, defaultCodeLengthCode(), {{18, 97 - 11}, {1}, {18, 127}, {18, 158 - 138 - 11}, {1}, {16, 0}});
                // 'a' and the end, so that a reader which accepted the header would find a valid
                // body and the case would fail.
                b.code(0, 1).code(1, 1);
                return b.bytes;
            }(),
            std::nullopt},
        {"no end-of-block code", dynamicBlock(literalLengths({{'a', 1}, {'b', 1}}), {1}, {'a'}), std::nullopt},
        {"literal code over-subscribed", dynamicBlock(literalLengths({{'a', 1}, {'b', 1}, {256, 1}}), {1}, {256}), std::nullopt},
        // The end in one bit, codes of 2 to 14 bits and three of 15: one 15-bit code too many.
        {"literal code over-subscribed in its longest codes",
            [] {
                Bytes lengths(257, 0);
                lengths[256] = 1;
                // The end takes half of the code space and 'a' to 'm' all but 1/16384 of the rest.
                // That leaves room for two 15-bit codes, and three are given.
                for (unsigned length = 2; length <= 14; ++length)
                    lengths['a' + length - 2] = std::uint8_t(length);
                lengths['n'] = lengths['o'] = lengths['p'] = 15;
                Bytes all = lengths;
                all.push_back(1);
                return dynamicHeader(257, 1, defaultCodeLengthCode(), literally(all)).put(0, 1).bytes;
            }(),
            std::nullopt},
        {"literal code incomplete", dynamicBlock(literalLengths({{'a', 1}, {'b', 2}, {256, 3}}), {1}, {256}), std::nullopt},
        {"literal code of one one-bit code", dynamicBlock(literalLengths({{256, 1}}), {1}, {256}), 0},
        {"the unused half of a one-bit code",
            [] {
                Bytes all = literalLengths({{256, 1}});
                all.push_back(1);
                // The end has the code 0, so the bit 1 belongs to no symbol. The eight zeros after
                // it keep the stream from being refused for running out of input instead.
                return dynamicHeader(257, 1, defaultCodeLengthCode(), literally(all)).put(1, 1).put(0, 8).bytes;
            }(),
            std::nullopt},
        {"distance code incomplete", dynamicBlock(lengthsAB, {1, 2}, {'a', 256}), std::nullopt},
        {"distance code over-subscribed", dynamicBlock(lengthsAB, {1, 1, 1}, {'a', 256}), std::nullopt},
        {"no distance code, literals only", dynamicBlock(lengthsAB, {0}, {'a', 256}), 1},
        {"no distance code, a match",
            dynamicBlock(literalLengths({{'a', 1}, {256, 2}, {257, 2}}, 258), {0}, {'a', 257, 256}), std::nullopt},
        // 'n' in 14 bits, 'o' and the end in 15: past the table of short codes.
        {"codes of up to 15 bits",
            [] {
                Bytes lengths(257, 0);
                // Lengths 1 to 14 go to 'a' to 'n' and leave room for exactly two codes of 15
                // bits, so this code is complete.
                for (unsigned length = 1; length <= 14; ++length)
                    lengths['a' + length - 1] = std::uint8_t(length);
                lengths['o'] = 15;
                lengths[256] = 15;
                return dynamicBlock(lengths, {1}, {'n', 'o', 'a', 256});
            }(),
            3},
        // Zeros from the last literal length on into the distance lengths.
        {"a repeat across literal and distance lengths",
            [] {
                // The first five symbols give 257 lengths. Symbol 17 then gives three zeros, for
                // literal 257 and the first two distances, and the last 1 is the third distance:
                // 261 in all, which is 258 + 3.
                BitWriter b = dynamicHeader(258, 3, defaultCodeLengthCode(),
                    {{18, 97 - 11}, {1}, {18, 127}, {18, 158 - 138 - 11}, {1}, {17, 0}, {1}});
                b.code(0, 1).code(1, 1);
                return b.bytes;
            }(),
            1},
        {"zlib", zlibWrapped(BitWriter().put(1, 1).put(0, 2).raw({3, 0, 0xFC, 0xFF, 'a', 'b', 'c'}).bytes, adler32(1, abc.data(), 3)), 3},
        {"zlib, wrong Adler-32", zlibWrapped(fixedBlock({'a', 256}).bytes, 1), std::nullopt},
        {"zlib, cut-off trailer", [&] { Bytes s = zlibWrapped(fixedBlock({256}).bytes, 1); s.pop_back(); return s; }(), std::nullopt},
        {"zlib, data after the trailer", [&] { Bytes s = zlibWrapped(fixedBlock({256}).bytes, 1); s.push_back(7); return s; }(), 0},
        {"zlib, header check fails", [&] { Bytes s = zlibWrapped(fixedBlock({256}).bytes, 1); s[1] = 0x02; return s; }(), std::nullopt},
        {"zlib, method 7", [&] { Bytes s = zlibWrapped(fixedBlock({256}).bytes, 1); s[0] = 0x77; s[1] = 0x01 + 31 - (0x7701 % 31) - 1; return s; }(), std::nullopt},
        {"zlib, window of 64 KiB", [&] { Bytes s = zlibWrapped(fixedBlock({256}).bytes, 1); s[0] = 0x88; s[1] = std::uint8_t(31 - (0x8800 % 31)); return s; }(), std::nullopt},
        {"zlib, preset dictionary", [&] { Bytes s = zlibWrapped(fixedBlock({256}).bytes, 1); s[1] = 0x20; s[1] += std::uint8_t(31 - ((0x7800 | s[1]) % 31)); return s; }(), std::nullopt},
        {"zlib, window of 256 bytes", [&] { Bytes s = zlibWrapped(fixedBlock({256}).bytes, 1); s[0] = 0x08; s[1] = std::uint8_t(31 - (0x0800 % 31)); return s; }(), 0},
    };
    for (const Case& c : cases) {
        // The name decides the wrapping: a case with a zlib header has to be named "zlib" first,
        // and no raw case may be.
        const bool wrapped = std::string(c.name).starts_with("zlib");
        // Holds the table itself against zlib, so a wrong expectation is told apart from a wrong
        // answer of ours.
        EXPECT_EQ(zlibInflatedLength(c.stream, wrapped, unlimited), c.length) << c.name << " (zlib)";
        expectAgreesWithZlib(c.stream, wrapped, c.name);
        // Every shorter input is cut off; appended bytes are ignored.
        for (std::size_t size = 0; size < c.stream.size(); ++size)
            expectAgreesWithZlib(Bytes(c.stream.begin(), c.stream.begin() + std::ptrdiff_t(size)), wrapped, c.name);
    }
}

// Data of the kinds that exercise each way of copying: runs, short and long periods, far matches.
std::vector<std::pair<std::string, Bytes>> sampleData()
{
    // A fixed seed gives the same data on each run. All samples draw on this one generator, so
    // adding or moving a draw changes the data after it.
    std::mt19937 random(7);
    auto noise = [&random](std::size_t size) {
        Bytes bytes(size);
        for (auto& byte : bytes)
            byte = std::uint8_t(random());
        return bytes;
    };
    std::vector<std::pair<std::string, Bytes>> samples{{"empty", {}}, {"one byte", {42}}, {"noise", noise(70000)}};
    // A match may be longer than its distance and then copies bytes it has just written, so short
    // periods test overlapping copies; several periods lie on either side of a power of two.
    for (const std::size_t period : {1, 2, 3, 4, 5, 7, 8, 12, 15, 16, 17, 31, 32, 33, 100, 4000}) {
        const Bytes unit = noise(period);
        Bytes bytes;
        // Ends on a whole unit, so the size may pass 100000: period 3 gives 100002.
        while (bytes.size() < 100000)
            bytes.insert(bytes.end(), unit.begin(), unit.end());
        samples.emplace_back("period " + std::to_string(period), bytes);
    }
    // Blocks repeated from up to 32 KiB back, between runs and noise.
    Bytes mixed;
    const Bytes far = noise(30000);
    // A byte of the block comes back after 30000 bytes plus the run and the gap, which reach 2999
    // and 2499. It lies within the 32768-byte window while those two add up to 2768 or less.
    for (int n = 0; n < 12; ++n) {
        mixed.insert(mixed.end(), far.begin(), far.end());
        mixed.insert(mixed.end(), std::size_t(random() % 3000), std::uint8_t(n));
        const Bytes gap = noise(random() % 2500);
        mixed.insert(mixed.end(), gap.begin(), gap.end());
    }
    samples.emplace_back("far matches", mixed);
    std::string text;
    for (int n = 0; text.size() < 200000; ++n)
        text += "line " + std::to_string(n * 7919 % 1000) + " of the history, " + (n % 3 ? "wrapped" : "not wrapped") + "\r\n";
    samples.emplace_back("text", Bytes(text.begin(), text.end()));
    Bytes gradient;
    // Groups of four bytes, three close together and a fourth that starts at 255. The sums wrap in
    // a byte: n = 4003 gives 1 + 255, stored as 0.
    for (int n = 0; n < 300000; ++n)
        gradient.push_back(std::uint8_t(n / 4000 + (n % 4 == 3 ? 255 : n % 3)));
    samples.emplace_back("pixels", gradient);
    return samples;
}

TEST(InflatedLengthTest, StreamsZlibMakesAgreeWithZlib)
{
    struct Setting {
        int level;
        int strategy;
    } settings[] = {{0, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY}, {6, Z_DEFAULT_STRATEGY}, {9, Z_DEFAULT_STRATEGY},
        {6, Z_FILTERED}, {6, Z_HUFFMAN_ONLY}, {6, Z_RLE}, {6, Z_FIXED}};
    for (const auto& [name, data] : sampleData())
        for (const Setting& setting : settings)
            for (const int windowBits : {15, 9, -15}) {
                const Bytes stream = compressed(data, setting.level, setting.strategy, windowBits, windowBits == 9 ? 1 : 8);
                const std::string label = name + ", level " + std::to_string(setting.level) + ", strategy "
                    + std::to_string(setting.strategy) + ", window bits " + std::to_string(windowBits);
                // Checked against the data's real size first, so that the comparison below cannot
                // pass on an error shared with zlib.
                ASSERT_EQ(ours(stream, windowBits > 0), data.size()) << label;
                expectAgreesWithZlib(stream, windowBits > 0, label);
                if (stream.size() > 8) {
                    Bytes damaged = stream;
                    // One flipped bit may give a refusal, another length or, in a raw stream, no
                    // change at all; what counts is that zlib gives the same answer.
                    damaged[damaged.size() / 2] ^= 0x10;
                    expectAgreesWithZlib(damaged, windowBits > 0, label + ", damaged");
                    // In a zlib stream this leaves one byte of the four-byte checksum.
                    expectAgreesWithZlib(Bytes(stream.begin(), stream.end() - 3), windowBits > 0, label + ", cut");
                }
            }
}

TEST(InflatedLengthTest, LongOutputStopsAtTheLimit)
{
    // 20 MB from about 20 KB: the history moves down many times, and a limit ends it early.
    const Bytes stream = compressed(Bytes(20u << 20, 0x40), 9, Z_DEFAULT_STRATEGY, 15);
    EXPECT_EQ(ours(stream, true), 20u << 20);
    EXPECT_EQ(ours(stream, true, (20u << 20) - 1), std::nullopt);
    EXPECT_EQ(ours(stream, true, 1000), std::nullopt);
    Bytes wrongSum = stream;
    // Changes the checksum's last byte. The output and its length stay the same, yet the stream
    // has to be refused.
    wrongSum.back() ^= 1;
    EXPECT_EQ(ours(wrongSum, true), std::nullopt);
}

// The inflate fuzzer's seeds, replayed in the normal build; a seed's first byte sets the limit
// in steps of 4 KiB.
TEST(InflatedLengthTest, FuzzSeedsAgreeWithZlib)
{
    // Without the variable, the seeds are looked for from the current directory. A folder that is
    // not there makes the iterator throw, which fails the test.
    const char* source = std::getenv("KELVO_SOURCE_DIR");
    const auto folder = std::filesystem::path(source ? source : ".") / "tests" / "fuzz" / "corpus" / "tervex-inflate";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses keep this from being read as a function declaration.
        const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Has to stop here on an empty file, since the next lines read the first byte and skip it.
        ASSERT_FALSE(data.empty()) << entry.path();
        const std::uint64_t limit = std::uint64_t(data[0]) << 12;
        const Bytes stream(data.begin() + 1, data.end());
        // A seed does not say how it is wrapped, so each is read both ways; a refusal has to match
        // as well.
        for (const bool wrapped : {true, false})
            EXPECT_EQ(ours(stream, wrapped, limit), zlibInflatedLength(stream, wrapped, limit)) << entry.path();
        ++files;
    }
    // An empty folder would otherwise pass without comparing anything.
    EXPECT_GE(files, 6u);
}

TEST(InflatedLengthTest, Adler32AgreesWithZlibAcrossBlocks)
{
    std::mt19937 random(3);
    Bytes noise(300000);
    for (auto& byte : noise)
        byte = std::uint8_t(random());
    // Bytes of 0xFF make the running sums grow fastest, which would show a reduction that comes
    // too late.
    Bytes ones(1 << 20, 0xFF);
    for (const Bytes* data : {&noise, &ones})
        for (const std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(31), std::size_t(32), std::size_t(33), std::size_t(65535), std::size_t(65536), std::size_t(65537), std::size_t(200001), data->size()}) {
            Adler32 sum;
            // In two pieces, the first ending off a 32-byte boundary.
            const std::size_t first = std::min<std::size_t>(size, 100003);
            sum.update(std::span(*data).first(first));
            sum.update(std::span(*data).subspan(first, size - first));
            // zlib's sum starts from 1, which is also the value expected for size 0.
            EXPECT_EQ(sum.value(), adler32(1, data->data(), uInt(size))) << size;
        }
}

} // namespace
} // namespace tervex
