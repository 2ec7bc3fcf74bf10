/*
 * Turns the parameters of a graphic rendition sequence into changes of an Attribute, along two
 * routes that share applyPlainCode, so a plain code has the same effect on both. applySgrText
 * works on the raw text: it tries the lone colour form first, then reads code after code through
 * ParameterText, and on anything it can't settle it puts the saved attribute back and answers
 * false. applySgr works on numbers already parsed, with their separators, which SgrRun walks by
 * index. That route alone understands ':' sub-parameters and reports unknown codes.
 */
#include <Tervex/Parser/ParameterDigits.h>
#include <Tervex/Support/DiagnosticLog.h>
#include <Tervex/Terminal/SgrInterpreter.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace tervex {

namespace {

// Clamped before the cast, which would otherwise wrap: 300 becomes 255 rather than 44.
std::uint8_t channel(std::int32_t value) { return std::uint8_t(std::clamp(value, 0, 255)); }

// The codes that take no sub-parameters; false, with nothing changed, for any other code.
[[gnu::always_inline]] inline bool applyPlainCode(Attribute& attr, std::int32_t code)
{
    auto& style = attr.style;
    switch (code) {
    case 0: attr = CharData::defaultAttr; return true;
    case 1: style.insert(CharacterStyle::bold); return true;
    case 2: style.insert(CharacterStyle::dim); return true;
    case 3: style.insert(CharacterStyle::italic); return true;
    case 4:
        // The style bit and underlineStyle change together here and in codes 21 and 24, so neither
        // claims an underline that the other denies.
        style.insert(CharacterStyle::underline);
        attr.underlineStyle = UnderlineStyle::single;
        return true;
    case 5: style.insert(CharacterStyle::blink); return true;
    case 7: style.insert(CharacterStyle::inverse); return true;
    case 8: style.insert(CharacterStyle::invisible); return true;
    case 9: style.insert(CharacterStyle::crossedOut); return true;
    case 21:
        style.insert(CharacterStyle::underline);
        attr.underlineStyle = UnderlineStyle::double_;
        return true;
    // One code ends both intensities; bold and dim can't be taken off separately.
    case 22: style.remove(CharacterStyle::bold | CharacterStyle::dim); return true;
    case 23: style.remove(CharacterStyle::italic); return true;
    case 24:
        style.remove(CharacterStyle::underline);
        attr.underlineStyle = UnderlineStyle::none;
        return true;
    case 25: style.remove(CharacterStyle::blink); return true;
    case 27: style.remove(CharacterStyle::inverse); return true;
    case 28: style.remove(CharacterStyle::invisible); return true;
    case 29: style.remove(CharacterStyle::crossedOut); return true;
    case 30:
    case 31:
    case 32:
    case 33:
    case 34:
    case 35:
    case 36:
    case 37:
        // Palette entries 0 to 7: code 31 gives entry 1.
        attr.fg = Attribute::Color::ansi256(std::uint8_t(code - 30));
        return true;
    case 39: attr.fg = CharData::defaultAttr.fg; return true;
    case 40:
    case 41:
    case 42:
    case 43:
    case 44:
    case 45:
    case 46:
    case 47:
        attr.bg = Attribute::Color::ansi256(std::uint8_t(code - 40));
        return true;
    case 49: attr.bg = CharData::defaultAttr.bg; return true;
    case 59: attr.underlineColor.reset(); return true;
    case 90:
    case 91:
    case 92:
    case 93:
    case 94:
    case 95:
    case 96:
    case 97:
        // The bright colours follow the first eight in the palette: 90 - 82 is 8 and 97 - 82 is
        // 15. The background codes from 100 to 107 land on the same entries by taking off 92.
        attr.fg = Attribute::Color::ansi256(std::uint8_t(code - 82));
        return true;
    case 100:
    case 101:
    case 102:
    case 103:
    case 104:
    case 105:
    case 106:
    case 107:
        attr.bg = Attribute::Color::ansi256(std::uint8_t(code - 92));
        return true;
    // 38, 48 and 58 end up here too, as they mean nothing without the parameters after them, which
    // this function can't see. Both callers in this file handle those three before asking.
    default: return false;
    }
}

// Reads the parameters of a text of digits and ';' one at a time, as each one's digits end.
class ParameterText {
public:
    // A null `readable` falls back to end_, which works because end_ is declared, and so
    // initialised, before readable_.
    ParameterText(std::span<const std::uint8_t> text, const std::uint8_t* readable)
        : at_(text.data())
        , end_(text.data() + text.size())
        , readable_(readable ? readable : end_)
    {
    }

    // Another parameter is left; a text that ends in ';' still has an empty one (0) to read.
    bool more() const { return more_; }
    std::size_t count() const { return count_; }

    // The next parameter into `value`; false at a byte that is neither a digit nor ';'.
    bool take(std::int32_t& value)
    {
        // The digits may be scanned up to readable_, but whether the text is over is decided by
        // end_ alone.
        const ParameterDigits digits = readParameterDigits(at_, readable_, 65535);
        value = digits.value;
        at_ = digits.end;
        ++count_;
        // Tested before the byte is looked at, since at_ may not be read as part of the text once
        // it equals end_. With "4;" the first call stops after the ';' with more_ still true, and
        // the second call reads the empty parameter and ends the text here.
        if (at_ == end_) {
            more_ = false;
            return true;
        }
        // Steps past the byte even when it isn't ';', so the reader is of no further use after a
        // false.
        return *at_++ == ';';
    }
    // The same for the mode of an extended colour, where "5;" and "2;" need no digits read.
    bool takeMode(std::int32_t& value)
    {
        // Both bytes have to match, so a mode such as "25" goes to take() and is read as a whole
        // number. The ';' is consumed as well, which leaves more_ rightly true.
        if (end_ - at_ >= 2 && (at_[0] == '5' || at_[0] == '2') && at_[1] == ';') {
            value = at_[0] - '0';
            at_ += 2;
            ++count_;
            return true;
        }
        return take(value);
    }

private:
    const std::uint8_t* at_;
    const std::uint8_t* end_;
    const std::uint8_t* readable_;
    std::size_t count_ = 0;
    bool more_ = true;
};

// 38;5;n or 38;2;r;g;b after its code, into `color` when it is whole. False where the general
// interpreter must take the text: a byte of another kind, or a colour cut short, whose
// parameters it reads as codes of their own.
[[gnu::always_inline]] inline bool readExtendedColor(ParameterText& text, Attribute::Color& color, bool& formed)
{
    // The result and `formed` answer different questions: true with `formed` false means the text
    // was understood but sets no colour. That covers 38 at the end, 38;5 with no number, and an
    // unknown mode, which is swallowed alone while the parameters after it are read as codes, just
    // as SgrRun does.
    formed = false;
    std::int32_t mode;
    if (!text.more())
        return true;
    if (!text.takeMode(mode))
        return false;
    if (mode != 5 && mode != 2)
        return true;
    if (!text.more())
        return true;
    std::int32_t red;
    if (!text.take(red))
        return false;
    if (mode == 5) {
        color = Attribute::Color::ansi256(channel(red));
        formed = true;
        return true;
    }
    std::int32_t green;
    std::int32_t blue;
    // In 38;2;1;4 the general route drops only the mode and then applies 1 and 4 as bold and
    // underline. Here they have already been read as red and green and can't be handed back, hence
    // false.
    if (!text.more() || !text.take(green) || !text.more() || !text.take(blue))
        return false;
    color = Attribute::Color::trueColor(channel(red), channel(green), channel(blue));
    formed = true;
    return true;
}

// 38;5;n, 48;5;n, 38;2;r;g;b or 48;2;r;g;b as the whole text, the form colour-heavy output sends
// most, stored at once; false, with nothing changed, for any other text.
[[gnu::always_inline]] inline bool applyLoneExtendedColor(Attribute& attribute, std::span<const std::uint8_t> text,
    const std::uint8_t* readable)
{
    // Six bytes is the shortest full form, 38;5;n, and testing the size first keeps the indexes
    // below in range.
    if (text.size() < 6 || text[1] != '8' || text[2] != ';' || text[4] != ';' || (text[0] != '3' && text[0] != '4'))
        return false;
    // Only a reference is taken here; it is written once the last number is known to end the text,
    // which is what leaves the attribute unchanged on false.
    Attribute::Color& target = text[0] == '3' ? attribute.fg : attribute.bg;
    const std::uint8_t* end = text.data() + text.size();
    const ParameterDigits first = readParameterDigits(text.data() + 5, readable, 65535);
    if (text[3] == '5') {
        if (first.end != end)
            return false;
        target = Attribute::Color::ansi256(channel(first.value));
        return true;
    }
    // The end is tested before the byte there is read. An empty number is still accepted between
    // separators.
    if (text[3] != '2' || first.end == end || *first.end != ';')
        return false;
    const ParameterDigits second = readParameterDigits(first.end + 1, readable, 65535);
    if (second.end == end || *second.end != ';')
        return false;
    const ParameterDigits third = readParameterDigits(second.end + 1, readable, 65535);
    if (third.end != end)
        return false;
    target = Attribute::Color::trueColor(channel(first.value), channel(second.value), channel(third.value));
    return true;
}

// One pass over parsed parameters. i_ is the current position, and a code that takes more
// parameters moves it to the last one used, so that the step in run() lands on the next code.
class SgrRun {
public:
    SgrRun(Attribute& attribute, std::span<const std::int32_t> pars, std::span<const std::uint8_t> separators)
        : attr_(attribute)
        , pars_(pars)
    {
        std::size_t kept = 0;
        for (auto b : separators) {
            // The separator at index k stands between parameters k and k + 1, so at most one fewer
            // than the parameters is kept. Adding to `kept` instead of subtracting from the size
            // avoids wrapping when there are no parameters. Bytes other than ';' and ':' take up
            // no index.
            if (kept + 1 >= pars_.size() || kept == std::size(separators_))
                break;
            if (b == ';' || b == ':')
                separators_[kept++] = b;
        }
        separatorCount_ = kept;
    }

    void run()
    {
        while (i_ < pars_.size()) {
            apply(pars_[i_]);
            ++i_;
        }
    }

private:
    // False past the kept separators, so a missing one counts as ';'.
    bool colonAfter(std::size_t k) const { return k < separatorCount_ && separators_[k] == ':'; }
    bool has(std::size_t k) const { return k < pars_.size(); }

    void apply(std::int32_t code)
    {
        switch (code) {
        case 4:
            // 4:3 is one curly underline, while 4;3 is an underline followed by italic; only the
            // separator tells them apart.
            if (colonAfter(i_) && has(i_ + 1)) {
                applyUnderlineStyle(pars_[i_ + 1]);
                ++i_; // the loop steps past the sub-parameter
                return;
            }
            break;
        case 38:
            if (auto c = extendedColor())
                attr_.fg = *c;
            return;
        case 48:
            if (auto c = extendedColor())
                attr_.bg = *c;
            return;
        case 58:
            if (auto c = extendedColor())
                attr_.underlineColor = *c;
            return;
        default: break;
        }
        if (!applyPlainCode(attr_, code))
            reportUnknown(code);
    }

    void applyUnderlineStyle(std::int32_t n)
    {
        if (n == 0) {
            attr_.style.remove(CharacterStyle::underline);
            attr_.underlineStyle = UnderlineStyle::none;
            return;
        }
        attr_.style.insert(CharacterStyle::underline);
        // A style number outside 1 to 5 still underlines, with a single line.
        attr_.underlineStyle = n >= 1 && n <= 5 ? UnderlineStyle(n) : UnderlineStyle::single;
    }

    // Leaves `i_` on the last parameter consumed; the loop steps past it.
    std::optional<Attribute::Color> extendedColor()
    {
        ++i_;
        // The separator between the code and its mode picks the form for the whole colour.
        bool usesColon = colonAfter(i_ - 1);
        std::size_t consumed = 0;
        auto color = parseExtendedColor(i_, usesColon, consumed);
        // `consumed` counts from the mode: for 38;5;9 at index 0, i_ is 1 here, two are consumed,
        // and i_ ends on 2. The maximum keeps 0, when nothing follows the code, from wrapping
        // below zero.
        i_ += std::max<std::size_t>(consumed, 1) - 1;
        return color;
    }

    std::optional<Attribute::Color> parseExtendedColor(std::size_t s, bool usesColon, std::size_t& consumed) const
    {
        if (!has(s)) {
            consumed = 0;
            return std::nullopt;
        }
        auto mode = pars_[s];
        if (!usesColon) {
            // A cut short or unknown colour uses up its mode only; what follows is read as codes.
            consumed = 1;
            if (mode == 5 && has(s + 1)) {
                consumed = 2;
                return Attribute::Color::ansi256(channel(pars_[s + 1]));
            }
            if (mode == 2 && has(s + 3)) {
                consumed = 4;
                return Attribute::Color::trueColor(channel(pars_[s + 1]), channel(pars_[s + 2]), channel(pars_[s + 3]));
            }
            return std::nullopt;
        }
        auto e = s;
        // Finds the last parameter joined on by colons. The whole group counts as consumed even
        // when it forms no colour, so its leftovers are never taken for codes.
        while (e + 1 < pars_.size() && colonAfter(e))
            ++e;
        auto n = e - s + 1;
        consumed = n;
        if (mode == 5 && n >= 2)
            return Attribute::Color::ansi256(channel(pars_[s + 1]));
        if (mode == 2 && n == 4)
            return Attribute::Color::trueColor(channel(pars_[s + 1]), channel(pars_[s + 2]), channel(pars_[s + 3]));
        // With five or more, the slot after the mode is skipped: 38:2::10:20:30 has n = 5 and its
        // red at s + 2. With exactly four there is no such slot, and red is at s + 1.
        if (mode == 2 && n >= 5)
            return Attribute::Color::trueColor(channel(pars_[s + 2]), channel(pars_[s + 3]), channel(pars_[s + 4]));
        return std::nullopt;
    }

    // Written whatever the logging settings are, as the line is the only trace of the code.
    void reportUnknown(std::int32_t code) const
    {
        // All parameters are listed for context: 1;77 gives "Unknown SGR attribute: 77 [1, 77]".
        std::string line = "Unknown SGR attribute: " + std::to_string(code) + " [";
        for (std::size_t k = 0; k < pars_.size(); ++k) {
            if (k)
                line += ", ";
            line += std::to_string(pars_[k]);
        }
        line += "]";
        writeDiagnostic(line);
    }

    Attribute& attr_;
    std::span<const std::int32_t> pars_;
    std::uint8_t separators_[32]{};
    std::size_t separatorCount_ = 0;
    std::size_t i_ = 0;
};

} // namespace

bool applySgrCode(Attribute& attribute, std::int32_t code) { return applyPlainCode(attribute, code); }

void applySgr(Attribute& attribute, std::span<const std::int32_t> parameters, std::span<const std::uint8_t> separators)
{
    // Same result as the walk below, without setting it up. An empty list isn't caught here and
    // changes nothing, unlike empty text in applySgrText, which resets.
    if (parameters.size() == 1 && parameters[0] == 0) {
        attribute = CharData::defaultAttr;
        return;
    }
    SgrRun(attribute, parameters, separators).run();
}

bool applySgrText(Attribute& attribute, std::span<const std::uint8_t> text, std::size_t maximumParameters,
    const std::uint8_t* readable)
{
    // The reset that ends most coloured words.
    if (text.empty() || (text.size() == 1 && text[0] == '0')) {
        attribute = CharData::defaultAttr;
        return true;
    }
    if (applyLoneExtendedColor(attribute, text, readable ? readable : text.data() + text.size()))
        return true;
    // Applied in place, as the codes end; kept aside for a text that needs the general interpreter.
    const Attribute before = attribute;
    ParameterText parameters(text, readable);
    bool read = true;
    while (read && parameters.more()) {
        std::int32_t code;
        read = parameters.take(code);
        if (!read)
            break;
        bool formed = false;
        Attribute::Color color;
        switch (code) {
        case 38:
            // The target can be passed directly, as it is written only when the colour is whole.
            // The underline colour is an optional, so it goes through a local and is set only when
            // `formed` says so.
            read = readExtendedColor(parameters, attribute.fg, formed);
            break;
        case 48:
            read = readExtendedColor(parameters, attribute.bg, formed);
            break;
        case 58:
            read = readExtendedColor(parameters, color, formed);
            if (formed)
                attribute.underlineColor = color;
            break;
        default: read = applyPlainCode(attribute, code); break;
        }
        // Checked after the code has been applied, so going over the limit relies on the saved
        // copy to undo it.
        read = read && parameters.count() <= maximumParameters;
    }
    if (read && !parameters.more())
        return true;
    // Codes ahead of the failing one may already be in place, so they are undone before the caller
    // turns to the general route.
    attribute = before;
    return false;
}

} // namespace tervex
