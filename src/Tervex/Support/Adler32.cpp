#include <Tervex/Support/Adler32.h>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tervex {

namespace {

constexpr std::uint32_t modulus = 65521;
// Bytes a block adds up before its lanes are folded, within which no lane's sum of sums passes
// 32 bits.
constexpr std::size_t blockBytes = 65536;

// A block's sum of bytes, and its sum of sums as a start of zero would leave it: each byte
// counted once for itself and once for every byte after it.
struct BlockSums {
    std::uint64_t bytes;
    std::uint64_t weighted;
};

// Lane j adds up the bytes at j, j + 16, ...; `earlier` adds up, chunk after chunk, what the
// lanes held before it.
BlockSums sumBlock(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t lanes = 16;
    std::uint32_t sums[lanes]{};
    std::uint32_t earlier[lanes]{};
    for (const std::uint8_t* end = data + size; data < end; data += lanes)
        for (std::size_t j = 0; j < lanes; ++j) {
            earlier[j] += sums[j];
            sums[j] += data[j];
        }
    BlockSums block{0, 0};
    for (std::size_t j = 0; j < lanes; ++j) {
        block.bytes += sums[j];
        block.weighted += lanes * (std::uint64_t(earlier[j]) + sums[j]) - j * std::uint64_t(sums[j]);
    }
    return block;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) std::uint64_t laneTotal(__m256i lanes)
{
    alignas(32) std::uint32_t values[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(values), lanes);
    std::uint64_t total = 0;
    for (const std::uint32_t value : values)
        total += value;
    return total;
}

// The same over 32 bytes a step: their sum in four lanes, and within the step each byte
// weighted by the bytes from it to the step's end.
__attribute__((target("avx2"))) BlockSums sumBlockAvx2(const std::uint8_t* data, std::size_t size)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12,
        11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    __m256i sums = zero;
    __m256i earlier = zero;
    __m256i weighted = zero;
    for (const std::uint8_t* end = data + size; data < end; data += 32) {
        const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
        earlier = _mm256_add_epi32(earlier, sums);
        sums = _mm256_add_epi32(sums, _mm256_sad_epu8(chunk, zero));
        weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(chunk, weights), ones));
    }
    return {laneTotal(sums), 32 * laneTotal(earlier) + laneTotal(weighted)};
}

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

BlockSums sumWholeBlock(const std::uint8_t* data, std::size_t size)
{
#if defined(__x86_64__)
    if (hasAvx2())
        return sumBlockAvx2(data, size);
#endif
    return sumBlock(data, size);
}

} // namespace

void Adler32::update(std::span<const std::uint8_t> bytes)
{
    std::uint64_t a = sum;
    std::uint64_t b = sumOfSums;
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    // Whole blocks of 32 bytes, which both ways of summing divide evenly.
    while (left >= 32) {
        const std::size_t size = std::min(left & ~std::size_t(31), blockBytes);
        const BlockSums block = sumWholeBlock(data, size);
        b = (b + size * a + block.weighted) % modulus;
        a = (a + block.bytes) % modulus;
        data += size;
        left -= size;
    }
    for (; left > 0; --left, ++data) {
        a += *data;
        b += a;
    }
    sum = std::uint32_t(a % modulus);
    sumOfSums = std::uint32_t(b % modulus);
}

} // namespace tervex
