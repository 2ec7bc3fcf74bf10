#pragma once

#include <Tervex/Screen/SemanticPrompt.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace tervex {

// Style bits of a cell.
struct CharacterStyle {
    std::uint8_t rawValue = 0;

    static constexpr std::uint8_t none = 0;
    static constexpr std::uint8_t bold = 1;
    static constexpr std::uint8_t underline = 2;
    static constexpr std::uint8_t blink = 4;
    static constexpr std::uint8_t inverse = 8;
    static constexpr std::uint8_t invisible = 16;
    static constexpr std::uint8_t dim = 32;
    static constexpr std::uint8_t italic = 64;
    static constexpr std::uint8_t crossedOut = 128;

    constexpr CharacterStyle() = default;
    constexpr CharacterStyle(std::uint8_t raw)
        : rawValue(raw)
    {
    }

    constexpr bool contains(std::uint8_t bits) const { return (rawValue & bits) == bits && bits != 0; }
    constexpr void insert(std::uint8_t bits) { rawValue |= bits; }
    constexpr void remove(std::uint8_t bits) { rawValue &= std::uint8_t(~bits); }
    constexpr CharacterStyle unionWith(CharacterStyle o) const { return std::uint8_t(rawValue | o.rawValue); }
    constexpr CharacterStyle intersection(CharacterStyle o) const { return std::uint8_t(rawValue & o.rawValue); }
    constexpr CharacterStyle subtracting(CharacterStyle o) const { return std::uint8_t(rawValue & ~o.rawValue); }

    friend constexpr bool operator==(CharacterStyle, CharacterStyle) = default;
};

enum class UnderlineStyle : std::uint8_t { none = 0,
    single = 1,
    double_ = 2,
    curly = 3,
    dotted = 4,
    dashed = 5 };

std::optional<UnderlineStyle> underlineStyleFromRaw(std::uint8_t raw);

// Display attributes of a cell, stored inline in every cell (15 bytes, byte aligned).
struct Attribute {
    // A colour as a cell names it: a palette index, a direct colour or one of the defaults.
    struct Color {
        enum class Case : std::uint8_t { ansi256,
            trueColor,
            defaultColor,
            defaultInvertedColor };

        Case kind = Case::defaultColor;
        std::uint8_t red = 0; // the palette code for `ansi256`
        std::uint8_t green = 0;
        std::uint8_t blue = 0;

        static constexpr Color ansi256(std::uint8_t code) { return {Case::ansi256, code, 0, 0}; }
        static constexpr Color trueColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {Case::trueColor, r, g, b}; }
        static constexpr Color defaultColor() { return {}; }
        static constexpr Color defaultInvertedColor() { return {Case::defaultInvertedColor, 0, 0, 0}; }

        constexpr std::uint8_t code() const { return red; }

        // Payload bytes count only for the cases that carry them.
        constexpr std::uint32_t significantPayload() const
        {
            switch (kind) {
            case Case::ansi256: return red;
            case Case::trueColor: return std::uint32_t(red) << 16 | std::uint32_t(green) << 8 | blue;
            default: return 0;
            }
        }

        friend constexpr bool operator==(const Color& a, const Color& b)
        {
            return a.kind == b.kind && a.significantPayload() == b.significantPayload();
        }
    };

    Color fg;
    Color bg;
    CharacterStyle style;
    UnderlineStyle underlineStyle = UnderlineStyle::none;
    std::optional<Color> underlineColor;

    constexpr Attribute() = default;
    constexpr Attribute(Color fg_, Color bg_, CharacterStyle style_, UnderlineStyle underlineStyle_ = UnderlineStyle::none,
        std::optional<Color> underlineColor_ = std::nullopt)
        : fg(fg_)
        , bg(bg_)
        , style(style_)
        , underlineStyle(underlineStyle_)
        , underlineColor(underlineColor_)
    {
    }

    static constexpr Attribute empty() { return {Color::defaultColor(), Color::defaultInvertedColor(), {}}; }

    constexpr Attribute justColor() const { return {fg, bg, {}, UnderlineStyle::none, underlineColor}; }

    std::string toSgr() const;

    friend constexpr bool operator==(const Attribute&, const Attribute&) = default;
};

// Process-wide table of interned payloads (hyperlink texts). Codes 1 to 0xFFFE; a released
// code is handed out again, so its owner releases it only once nothing refers to it.
class TinyAtomTable {
public:
    static constexpr std::uint16_t lastCode = 0xFFFE;

    static TinyAtomTable& shared();

    std::optional<std::uint16_t> lookup(std::string value);
    void release(const std::vector<std::uint16_t>& codes);
    std::optional<std::string> target(std::uint16_t code) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::optional<std::string>> values_; // index: code - 1
    std::vector<std::uint16_t> released_;
    std::uint16_t last_ = 0;
};

// A 16-bit handle of an entry of the payload table; code 0 means none.
struct TinyAtom {
    std::uint16_t code = 0;

    static constexpr TinyAtom empty() { return {}; }

    static std::optional<TinyAtom> lookup(std::string value);
    static void release(const std::vector<std::uint16_t>& codes);
    std::optional<std::string> target() const;

    friend constexpr bool operator==(TinyAtom, TinyAtom) = default;
};

// One cell. A plain value of 24 bytes, copied whole by every row edit.
struct CharData {
    static constexpr std::int32_t maxRune = 0x400000;
    static constexpr Attribute defaultAttr{};

    std::int32_t code = 0;
    std::int8_t width = 1;
    std::uint8_t semanticContentCode = 0;
    TinyAtom payload;
    Attribute attribute;

    constexpr CharData() = default;
    constexpr explicit CharData(const Attribute& attr)
        : attribute(attr)
    {
    }
    constexpr CharData(const Attribute& attr, std::int32_t code_, std::int8_t size = 1)
        : code(code_)
        , width(size)
        , attribute(attr)
    {
    }
    static constexpr CharData fromScalar(const Attribute& attr, char32_t scalar, std::int8_t size = 1)
    {
        return CharData(attr, std::int32_t(scalar), size);
    }

    static const CharData Null;

    constexpr void setValue(std::int32_t code_, std::int32_t size)
    {
        code = code_;
        width = std::int8_t(size);
    }
    constexpr void setPayload(TinyAtom atom) { payload = atom; }
    std::optional<std::string> getPayload() const { return payload.target(); }

    void setSemanticContent(SemanticContent content) { semanticContentCode = encode(content); }
    SemanticContent semanticContent() const { return decode(semanticContentCode); }

    // The cell's scalar as UTF-8; a space when the code is no valid scalar (grapheme keys included).
    std::string getCharacter() const;
    std::string debugDescription() const;

    friend constexpr bool operator==(const CharData&, const CharData&) = default;

    // Inline: every print stores it. One read of a table by case and prompt kind, no branches.
    static constexpr std::uint8_t encode(SemanticContent content)
    {
        return semanticCodes[(std::uint8_t(content.kind) & 3u) << 2 | (std::uint8_t(content.promptKind) & 3u)];
    }
    // None 0, prompt 1 + its kind, input 5, output 6.
    static constexpr std::uint8_t semanticCodes[16] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 5, 5, 5, 6, 6, 6, 6};
    static SemanticContent decode(std::uint8_t code);
};

inline constexpr CharData CharData::Null{};

static_assert(std::is_trivially_copyable_v<CharData>);
static_assert(sizeof(CharData) <= 24);
static_assert(std::is_trivially_copyable_v<Attribute>);

// The eight bytes at `offset` into an object, as a word, without a call into the C library.
[[gnu::always_inline]] inline std::uint64_t wordAt(const void* object, std::size_t offset)
{
    std::uint64_t word;
    std::memcpy(&word, static_cast<const unsigned char*>(object) + offset, sizeof word);
    return word;
}

// Whether two cells hold the same bytes in every field the mask of their first word keeps,
// compared as three words without a call into the C library. The byte after the attribute is
// padding, which a cell built on the stack holds as it finds it: it is left out. Cells alike to
// the byte are equal; equal cells may differ in colour bytes a case does not use.
[[gnu::always_inline]] inline bool sameBytesUnder(const CharData& a, const CharData& b, std::uint64_t firstWord)
{
    static_assert(sizeof(CharData) == 24 && offsetof(CharData, attribute) + sizeof(Attribute) == 23);
    static_assert(std::endian::native == std::endian::little, "the padding is the top byte of the last word");
    constexpr std::uint64_t fields = ~std::uint64_t(0) >> 8;
    // Word by word: a cell copied whole to the stack and read back in words stalls each read.
    return (((wordAt(&a, 0) ^ wordAt(&b, 0)) & firstWord) | (wordAt(&a, 8) ^ wordAt(&b, 8))
               | ((wordAt(&a, 16) ^ wordAt(&b, 16)) & fields))
        == 0;
}

[[gnu::always_inline]] inline bool sameFieldBytes(const CharData& a, const CharData& b)
{
    return sameBytesUnder(a, b, ~std::uint64_t(0));
}

// As sameFieldBytes, the code left out: it is the first word's low half.
[[gnu::always_inline]] inline bool sameFieldBytesButCode(const CharData& a, const CharData& b)
{
    static_assert(offsetof(CharData, code) == 0 && sizeof(CharData::code) == 4);
    return sameBytesUnder(a, b, ~std::uint64_t(0) << 32);
}

// Whether a byte printed with `semanticCode` and `attribute`, and no payload, makes a cell that
// differs from `cell` at most in its code, compared as words without a cell built first. Bytes
// alike answer true; fields alike in other bytes (colour bytes a case does not use) answer false.
[[gnu::always_inline]] inline bool printsAlikeTo(const CharData& cell, std::uint8_t semanticCode, const Attribute& attribute)
{
    static_assert(offsetof(CharData, width) == 4 && offsetof(CharData, semanticContentCode) == 5
        && offsetof(CharData, payload) == 6 && sizeof(TinyAtom) == 2 && offsetof(CharData, attribute) == 8
        && sizeof(Attribute) == 15 && TinyAtom::empty().code == 0);
    static_assert(std::endian::native == std::endian::little);
    std::uint32_t fields;
    std::memcpy(&fields, reinterpret_cast<const unsigned char*>(&cell) + 4, sizeof fields);
    // The attribute's 15 bytes as two words that share a byte.
    return fields == (1u | std::uint32_t(semanticCode) << 8)
        && ((wordAt(&cell.attribute, 0) ^ wordAt(&attribute, 0)) | (wordAt(&cell.attribute, 7) ^ wordAt(&attribute, 7))) == 0;
}

bool isValidScalar(std::int64_t code);

} // namespace tervex

template <>
struct std::hash<tervex::Attribute::Color> {
    std::size_t operator()(const tervex::Attribute::Color& c) const noexcept
    {
        return (std::size_t(c.kind) << 24) | c.significantPayload();
    }
};

template <>
struct std::hash<tervex::Attribute> {
    std::size_t operator()(const tervex::Attribute& a) const noexcept
    {
        const std::hash<tervex::Attribute::Color> colour;
        std::size_t h = colour(a.fg);
        h = h * 1000003 ^ colour(a.bg);
        h = h * 1000003 ^ a.style.rawValue;
        h = h * 1000003 ^ std::size_t(a.underlineStyle);
        h = h * 1000003 ^ (a.underlineColor ? colour(*a.underlineColor) + 1 : 0);
        return h;
    }
};
