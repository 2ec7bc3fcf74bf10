/*
 * Turns the bytes of one kitty graphics command into filled control fields and a view of its
 * payload. The part before the first semicolon is split at commas into a map of texts, which a
 * small reader then queries by key, converting each value to a number, an id or one character.
 * What is missing or does not convert takes the fallback given with the query, so there is no
 * failure result. Apart from ids, ranges are not judged: s=-5 gives a width of -5, which
 * validateKittyDimensions later turns down.
 */
#include <Tervex/Graphics/KittyGraphicsControl.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <string>

namespace tervex {

namespace {

using Keys = std::map<std::string, std::string, std::less<>>;

bool isAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

Keys controlKeys(std::span<const std::uint8_t> control)
{
    Keys keys;
    std::string text(control.begin(), control.end());
    std::size_t at = 0;
    // The bound is inclusive: the last entry moves `at` to size + 1, which ends the loop. Empty
    // text yields one entry without '=' and so no keys.
    while (at <= text.size()) {
        std::size_t comma = std::min(text.find(',', at), text.size());
        std::string entry = text.substr(at, comma - at);
        at = comma + 1;
        std::size_t equals = entry.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = entry.substr(0, equals);
        std::string value = entry.substr(equals + 1);
        // A repeated key keeps its last ASCII value: a=t,a=p leaves p. Only the first '=' splits,
        // so a value may contain others.
        if (isAscii(key) && isAscii(value))
            keys[key] = value;
    }
    return keys;
}

// Decimal digits with an optional sign, nothing else.
std::optional<std::int64_t> decimal(const std::string& text)
{
    std::size_t start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (start == text.size() || !std::all_of(text.begin() + std::ptrdiff_t(start), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    bool negative = text[0] == '-';
    std::uint64_t magnitude = 0;
    // The sign is skipped above because from_chars accepts none for an unsigned target. Digits
    // beyond 64 bits come back as a failure.
    auto [end, failure] = std::from_chars(text.data() + start, text.data() + text.size(), magnitude);
    if (failure != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    constexpr std::uint64_t largest = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (magnitude > largest + (negative ? 1 : 0))
        return std::nullopt;
    if (!negative)
        return std::int64_t(magnitude);
    // 9223372036854775808 after a minus is returned directly, since its positive twin does not fit
    // and negating would overflow.
    return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
}

struct Reader {
    const Keys& keys;

    std::int64_t intValue(std::string_view key, std::int64_t fallback) const
    {
        auto found = keys.find(key);
        if (found == keys.end())
            return fallback;
        return decimal(found->second).value_or(fallback);
    }
    // Ids run from 1 to 4294967295. Zero, a negative or a larger number reads as no id, so i=0
    // equals leaving i out.
    std::optional<std::uint32_t> uintValue(std::string_view key) const
    {
        auto found = keys.find(key);
        if (found == keys.end())
            return std::nullopt;
        auto value = decimal(found->second);
        if (!value || *value <= 0 || *value > std::int64_t(std::numeric_limits<std::uint32_t>::max()))
            return std::nullopt;
        return std::uint32_t(*value);
    }
    // Only the first character counts: a=Tx reads as T, and an empty value such as o= reads as
    // absent.
    std::optional<char> optionalCharValue(std::string_view key) const
    {
        auto found = keys.find(key);
        if (found == keys.end() || found->second.empty())
            return std::nullopt;
        return found->second[0];
    }
    char charValue(std::string_view key, char fallback) const { return optionalCharValue(key).value_or(fallback); }
};

} // namespace

std::pair<KittyGraphicsControl, std::span<const std::uint8_t>> parseKittyGraphicsControl(std::span<const std::uint8_t> content)
{
    auto semicolon = std::find(content.begin(), content.end(), std::uint8_t(';'));
    std::size_t split = std::size_t(semicolon - content.begin());
    // The payload is a view into `content`, whose bytes must outlive it. Later semicolons stay
    // part of it.
    std::span<const std::uint8_t> payload = semicolon == content.end() ? std::span<const std::uint8_t>{} : content.subspan(split + 1);
    Keys keys = controlKeys(content.first(split));
    Reader r{keys};

    KittyGraphicsControl c;
    c.action = r.charValue("a", 't');
    c.suppressResponses = r.intValue("q", 0);
    c.format = r.intValue("f", 32);
    c.transmission = r.charValue("t", 'd');
    c.width = r.intValue("s", 0);
    c.height = r.intValue("v", 0);
    c.cropX = r.intValue("x", 0);
    c.cropY = r.intValue("y", 0);
    c.cropWidth = r.intValue("w", 0);
    c.cropHeight = r.intValue("h", 0);
    c.dataSize = r.intValue("S", 0);
    c.dataOffset = r.intValue("O", 0);
    c.imageId = r.uintValue("i");
    c.imageNumber = r.uintValue("I");
    c.placementId = r.uintValue("p");
    c.parentImageId = r.uintValue("P");
    c.parentPlacementId = r.uintValue("Q");
    c.offsetH = r.intValue("H", 0);
    c.offsetV = r.intValue("V", 0);
    c.pixelOffsetX = r.intValue("X", 0);
    c.pixelOffsetY = r.intValue("Y", 0);
    c.unicodePlaceholder = r.intValue("U", 0);
    c.zIndex = r.intValue("z", 0);
    // Only direct data come in chunks; a file name is always whole.
    c.more = c.transmission == 'd' ? r.intValue("m", 0) : 0;
    c.compression = r.optionalCharValue("o");
    c.columns = r.intValue("c", 0);
    c.rows = r.intValue("r", 0);
    c.cursorPolicy = r.intValue("C", 0);
    c.deleteMode = r.optionalCharValue("d");
    return {c, payload};
}

} // namespace tervex
