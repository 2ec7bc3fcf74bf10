#pragma once

// The parser's scans of its input: printable runs, and the parameters of a plain CSI sequence.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tervex {

// First index at or after `from` whose byte is below 0x20, or `end`.
inline std::size_t skipPrintable(const std::uint8_t* data, std::size_t from, std::size_t end)
{
    std::size_t i = from;
    // Full-screen programs print a character or two between sequences.
    if (i < end && data[i] < 0x20)
        return i;
    if (i + 1 < end && data[i + 1] < 0x20)
        return i + 1;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    while (i + 16 <= end) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // max(x, 0x20) == x exactly when x >= 0x20, unsigned.
        unsigned printable = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(chunk, space), chunk)));
        if (printable != 0xFFFF)
            return i + static_cast<std::size_t>(__builtin_ctz(~printable));
        i += 16;
    }
#endif
    while (i < end && data[i] >= 0x20)
        ++i;
    return i;
}

// Whether ESC [ begins the two bytes at `at`.
[[gnu::always_inline]] inline bool startsControlSequence(const std::uint8_t* at)
{
    std::uint16_t pair;
    std::memcpy(&pair, at, sizeof pair);
    constexpr std::uint16_t escBracket = std::endian::native == std::endian::little ? 0x5B1B : 0x1B5B;
    return pair == escBracket;
}

// First index at or after `from` whose byte is neither a digit nor ';', or `end`.
inline std::size_t skipPlainParameters(const std::uint8_t* data, std::size_t from, std::size_t end)
{
    std::size_t i = from;
#if defined(__SSE2__)
    // A colour or a move fits in one block.
    if (i + 16 <= end) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // Digits and ';' are 0x30-0x3B but for ':' (0x3A): shifted down by 0x30, at most 11.
        __m128i shifted = _mm_sub_epi8(chunk, _mm_set1_epi8(0x30));
        __m128i inRange = _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(11)), shifted);
        __m128i colon = _mm_cmpeq_epi8(chunk, _mm_set1_epi8(':'));
        unsigned plain = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(colon, inRange)));
        if (plain != 0xFFFF)
            return i + static_cast<std::size_t>(__builtin_ctz(~plain));
        i += 16;
    }
#endif
    while (i < end && (static_cast<unsigned>(data[i] - '0') < 10u || data[i] == ';'))
        ++i;
    return i;
}

// True when no byte of a printable run (bytes of 0x20 and above, as `skipPrintable` finds them)
// is above 0x7E; DEL takes the general path, which drops it, so a run prints the same whatever
// else it contains. Inline: every word after a cursor move or a colour is checked.
inline bool isPlainAscii(std::span<const std::uint8_t> run)
{
    const std::uint8_t* data = run.data();
    std::size_t i = 0;
    const std::size_t end = run.size();
#if defined(__SSE2__)
    const __m128i tilde = _mm_set1_epi8(0x7E);
    const auto plain16 = [&](std::size_t at) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(chunk, tilde), tilde)) == 0xFFFF;
    };
    if (end >= 16) {
        for (; i + 16 <= end; i += 16)
            if (!plain16(i))
                return false;
        // The rest as the last 16 bytes, again in part.
        return i == end || plain16(end - 16);
    }
#endif
    // A word at a time: a byte is above 0x7E when it or one more than it has its top bit set.
    const auto plain = [&]<typename Word>(Word, std::size_t at) {
        Word word;
        std::memcpy(&word, data + at, sizeof word);
        constexpr Word ones = Word(0x0101010101010101u);
        constexpr Word tops = Word(0x8080808080808080u);
        return (((word + ones) | word) & tops) == 0;
    };
    if (end >= 8)
        return plain(std::uint64_t(), 0) && plain(std::uint64_t(), end - 8);
    if (end >= 4)
        return plain(std::uint32_t(), 0) && plain(std::uint32_t(), end - 4);
    for (; i < end; ++i)
        if (data[i] > 0x7E)
            return false;
    return true;
}

// A printable run's end and whether it is `isPlainAscii`.
struct PrintableRunEnd {
    std::size_t end;
    bool plainAscii;
};

// The end of the printable run at `from` as `skipPrintable` finds it, for a run that goes on past
// 31 bytes, holds bytes above 0x7E or ends near the input's end. Answered by value, so that the
// inline scan's answer stays in registers.
[[gnu::noinline]] inline PrintableRunEnd scanLongPrintableRun(const std::uint8_t* data, std::size_t from, std::size_t end)
{
    const std::size_t runEnd = skipPrintable(data, from, end);
    return {runEnd, isPlainAscii({data + from, runEnd - from})};
}

// The same for any run, in one look where it ends within 31 bytes, as the text after a cursor
// move or a colour mostly does; inline in the loop over such sequences.
[[gnu::always_inline]] inline std::size_t scanPrintableRun(const std::uint8_t* data, std::size_t from, std::size_t end, bool& plainAscii)
{
    plainAscii = true;
    if (from == end || data[from] < 0x20)
        return from;
    // A move to each character drawn.
    if (from + 1 < end && data[from + 1] < 0x20) {
        plainAscii = data[from] < 0x7F;
        return from + 1;
    }
#if defined(__SSE2__)
    // Two blocks looked at together: a word of up to 31 bytes takes no branch on its length. The
    // plain ASCII is found (0x20-0x7E: one more than the byte is above 0x20 as a signed byte), and
    // the run is that where a control byte follows it.
    if (from + 32 <= end) {
        const __m128i one = _mm_set1_epi8(1);
        const __m128i space = _mm_set1_epi8(0x20);
        const auto plain = [&](std::size_t at) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_add_epi8(chunk, one), space)));
        };
        const std::uint32_t plainBytes = plain(from) | plain(from + 16) << 16;
        if (plainBytes != 0xFFFFFFFFu) {
            const std::size_t plainEnd = from + static_cast<unsigned>(std::countr_zero(~plainBytes));
            if (data[plainEnd] < 0x20)
                return plainEnd;
        }
    }
#endif
    const PrintableRunEnd run = scanLongPrintableRun(data, from, end);
    plainAscii = run.plainAscii;
    return run.end;
}

} // namespace tervex
