/*
 * Turns cell data into other forms: attributes into SGR parameters, code points into UTF-8 text,
 * and small numbers into underline styles or semantic content. It also keeps strings under 16-bit
 * codes, so that a TinyAtom needs to hold just a number. The TinyAtom functions all go through one
 * shared table guarded by a mutex: lookup stores a string, target reads it and release frees its
 * code. Codes start at 1 and 0 stands for no string. A released code is handed out again, so
 * nothing may still refer to it by then.
 */
#include <Tervex/Screen/CharData.h>
#include <Tervex/Support/UTF8.h>

namespace tervex {

std::optional<UnderlineStyle> underlineStyleFromRaw(std::uint8_t raw)
{
    if (raw > 5)
        return std::nullopt;
    return UnderlineStyle(raw);
}

namespace {

// The first 16 colours use the short forms. With the foreground bases, code 3 gives 33, code 9
// gives 91 and code 200 gives 38;5;200. Default colours add nothing, because the leading 0 in
// toSgr has already reset them.
void appendColor(std::string& out, const Attribute::Color& c, int base, int brightBase, const char* extended)
{
    using Case = Attribute::Color::Case;
    switch (c.kind) {
    case Case::ansi256:
        if (c.code() < 8)
            out += ";" + std::to_string(base + c.code());
        else if (c.code() < 16)
            out += ";" + std::to_string(brightBase + c.code() - 8);
        else
            out += std::string(";") + extended + ";5;" + std::to_string(c.code());
        break;
    case Case::trueColor:
        out += std::string(";") + extended + ";2;" + std::to_string(c.red) + ";" + std::to_string(c.green) + ";"
            + std::to_string(c.blue);
        break;
    case Case::defaultColor:
    case Case::defaultInvertedColor:
        break;
    }
}

} // namespace

// Starting with a reset makes the result independent of earlier attributes. Bold with colour 1
// gives 0;1;31m; the escape introducer is not included.
std::string Attribute::toSgr() const
{
    std::string out = "0";
    if (style.contains(CharacterStyle::bold))
        out += ";1";
    if (style.contains(CharacterStyle::underline))
        out += ";4";
    if (style.contains(CharacterStyle::blink))
        out += ";5";
    if (style.contains(CharacterStyle::inverse))
        out += ";7";
    if (style.contains(CharacterStyle::invisible))
        out += ";8";
    appendColor(out, fg, 30, 90, "38");
    appendColor(out, bg, 40, 100, "48");
    out += "m";
    return out;
}

TinyAtomTable& TinyAtomTable::shared()
{
    static TinyAtomTable table;
    return table;
}

// Does not search for an equal string, so storing the same value twice yields two codes. Released
// codes are used up before the table grows, and a full table gives nullopt.
std::optional<std::uint16_t> TinyAtomTable::lookup(std::string value)
{
    std::lock_guard lock(mutex_);
    if (!released_.empty()) {
        auto code = released_.back();
        released_.pop_back();
        values_[code - 1] = std::move(value);
        return code;
    }
    if (last_ >= lastCode)
        return std::nullopt;
    ++last_;
    values_.resize(last_);
    values_[last_ - 1] = std::move(value);
    return last_;
}

void TinyAtomTable::release(const std::vector<std::uint16_t>& codes)
{
    std::lock_guard lock(mutex_);
    for (auto code : codes) {
        // The check for a stored value makes a repeated code harmless; otherwise it would enter
        // released_ twice and later be given to two strings.
        if (code != 0 && code <= values_.size() && values_[code - 1]) {
            values_[code - 1].reset();
            released_.push_back(code);
        }
    }
}

std::optional<std::string> TinyAtomTable::target(std::uint16_t code) const
{
    if (code == 0)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    if (code > values_.size())
        return std::nullopt;
    // Returns a copy made under the lock, which stays valid if the code is released afterwards.
    return values_[code - 1];
}

std::optional<TinyAtom> TinyAtom::lookup(std::string value)
{
    auto code = TinyAtomTable::shared().lookup(std::move(value));
    if (!code)
        return std::nullopt;
    return TinyAtom{*code};
}

void TinyAtom::release(const std::vector<std::uint16_t>& codes)
{
    TinyAtomTable::shared().release(codes);
}

std::optional<std::string> TinyAtom::target() const
{
    return TinyAtomTable::shared().target(code);
}

// Surrogates are excluded because they are not characters and have no valid UTF-8 form.
bool isValidScalar(std::int64_t code)
{
    return code >= 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
}

std::string CharData::getCharacter() const
{
    // Zero passes this check, so it goes to the encoder and does not become a space.
    if (!isValidScalar(code))
        return " ";
    std::string out;
    utf8::append(out, char32_t(code));
    return out;
}

std::string CharData::debugDescription() const
{
    return "CharData: " + std::to_string(code) + " " + (isValidScalar(code) ? getCharacter() : std::string("?"));
}

SemanticContent CharData::decode(std::uint8_t code)
{
    switch (code) {
    case 1: return SemanticContent::prompt(SemanticPromptKind::initial);
    case 2: return SemanticContent::prompt(SemanticPromptKind::right);
    case 3: return SemanticContent::prompt(SemanticPromptKind::continuation);
    case 4: return SemanticContent::prompt(SemanticPromptKind::secondary);
    case 5: return SemanticContent::input();
    case 6: return SemanticContent::output();
    // Any number without a case, 0 included, decodes to no semantic content and is not treated as
    // an error.
    default: return SemanticContent::none();
    }
}

} // namespace tervex
