/*
 * Converts between bytes and base64 text, three bytes to four characters. Decoding looks each
 * character up in a table built at compile time from the encoder's alphabet, so the two directions
 * cannot disagree. The mode picks one of two decoders, and both gather six-bit values into a
 * 24-bit group before writing its bytes.
 */
#include <Tervex/Support/Base64.h>

#include <array>
#include <cstring>

namespace tervex {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decodeTable()
{
    std::array<std::int8_t, 256> table{};
    // Minus one marks bytes outside the alphabet, '=' among them, so a sign test is enough to spot
    // them.
    table.fill(-1);
    for (int i = 0; i < 64; ++i)
        table[std::uint8_t(alphabet[i])] = std::int8_t(i);
    return table;
}

constexpr auto sextets = decodeTable();

std::nullopt_t refuse(std::vector<std::uint8_t>& decoded)
{
    // A plain memset could be optimised away, as the buffer is not read again.
    explicit_bzero(decoded.data(), decoded.size());
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> decodeStrict(std::span<const std::uint8_t> text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> out;
    // The full size is reserved up front: growing would free an old buffer with decoded bytes that
    // refuse() can't reach.
    out.reserve(text.size() / 4 * 3);
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the final one or two '=' count as zero bits; one anywhere else looks up as -1 and
        // is refused.
        std::int8_t value = i >= text.size() - padding ? 0 : sextets[text[i]];
        if (value < 0)
            return refuse(out);
        n = n << 6 | std::uint32_t(value);
        if (i % 4 == 3) {
            out.push_back(std::uint8_t(n >> 16));
            out.push_back(std::uint8_t(n >> 8));
            out.push_back(std::uint8_t(n));
            n = 0;
        }
    }
    // Drops the bytes that padding stood for: "TWE=" gives 4D 61 00 and keeps 4D 61.
    out.resize(out.size() - padding);
    return out;
}

std::optional<std::vector<std::uint8_t>> decodeLenient(std::span<const std::uint8_t> text)
{
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int pending = 0; // sextets since the last whole group
    int padding = 0;
    for (std::uint8_t byte : text) {
        if (byte == '=') {
            ++padding;
            continue;
        }
        std::int8_t value = sextets[byte];
        if (value < 0)
            continue;
        if (padding > 0)
            return refuse(out); // data after the padding
        bits = bits << 6 | std::uint32_t(value);
        if (++pending == 4) {
            out.push_back(std::uint8_t(bits >> 16));
            out.push_back(std::uint8_t(bits >> 8));
            out.push_back(std::uint8_t(bits));
            bits = 0;
            pending = 0;
        }
    }
    // One sextet holds too few bits for a byte. Padding, if present, must complete the group: two
    // sextets take two '=', three take one.
    if (pending == 1 || (padding > 0 && (pending == 0 || pending + padding != 4)))
        return refuse(out);
    if (pending == 2) {
        // Two sextets carry 12 bits: the top eight are the byte, the low four are dropped.
        out.push_back(std::uint8_t(bits >> 4));
    } else if (pending == 3) {
        out.push_back(std::uint8_t(bits >> 10));
        out.push_back(std::uint8_t(bits >> 2));
    }
    return out;
}

} // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    if (auto rest = bytes.size() - i; rest > 0) {
        // The missing bytes count as zero: a lone 4D becomes "TQ==".
        std::uint32_t n = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::span<const std::uint8_t> text, Base64Decoding mode)
{
    return mode == Base64Decoding::strict ? decodeStrict(text) : decodeLenient(text);
}

} // namespace tervex
