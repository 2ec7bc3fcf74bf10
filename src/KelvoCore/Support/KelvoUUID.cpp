/*
 * Makes, parses and prints 16-byte UUIDs. random() draws its bytes from getrandom, while parse()
 * and text() convert between bytes and 36 characters. The two conversions must agree on the
 * hyphens: parse() finds them by character index, text() by byte index.
 */
#include <KelvoCore/Support/KelvoUUID.h>

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace kelvo {

namespace {

constexpr bool isHyphenPosition(std::size_t i)
{
    return i == 8 || i == 13 || i == 18 || i == 23;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string text(const std::array<std::uint8_t, 16>& bytes, const char* digits)
{
    std::string result;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Counted in bytes: four bytes are eight digits, so the hyphen before byte 4 lands at
        // character 8, and those before bytes 6, 8 and 10 land at 13, 18 and 23.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            result += '-';
        result += digits[bytes[i] >> 4];
        result += digits[bytes[i] & 15];
    }
    return result;
}

} // namespace

// Straight from the kernel: OpenSSL's generator would load its configuration and providers
// for the first UUID, which every start makes before its first frame.
KelvoUUID KelvoUUID::random()
{
    std::array<std::uint8_t, 16> bytes;
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        // A signal can interrupt the call before it delivers anything. A short count is possible
        // too, so the loop goes on from `filled`.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw std::runtime_error("no random bytes for a UUID");
        filled += static_cast<std::size_t>(got);
    }
    // Version 4 goes into the high nibble of byte 6 and the variant bits 10 into the top of byte
    // 8: 0xAB becomes 0x4B, 0x12 becomes 0x92.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return KelvoUUID(bytes);
}

std::optional<KelvoUUID> KelvoUUID::parse(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-')
                return std::nullopt;
            continue;
        }
        int value = hexValue(text[i]);
        if (value < 0)
            return std::nullopt;
        // The first digit of a pair fills the high half: "4F" gives 0x40, then 0x40 | 15 = 0x4F.
        // 36 characters less four hyphens are 32 digits, so the index stays below 16.
        bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 ? value : value << 4));
        ++nibble;
    }
    return KelvoUUID(bytes);
}

std::string KelvoUUID::uppercaseText() const
{
    return text(bytes_, "0123456789ABCDEF");
}

std::string KelvoUUID::lowercaseText() const
{
    return text(bytes_, "0123456789abcdef");
}

} // namespace kelvo
