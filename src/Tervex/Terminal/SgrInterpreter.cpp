#include <Tervex/Support/DiagnosticLog.h>
#include <Tervex/Terminal/SgrInterpreter.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace tervex {

namespace {

using Color = Attribute::Color;

std::uint8_t channel(std::int32_t value) { return std::uint8_t(std::clamp(value, 0, 255)); }

class SgrRun {
public:
    SgrRun(Attribute& attribute, std::span<const std::int32_t> pars, std::span<const std::uint8_t> separators)
        : attr_(attribute)
        , pars_(pars)
    {
        std::size_t kept = 0;
        for (auto b : separators) {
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
    bool colonAfter(std::size_t k) const { return k < separatorCount_ && separators_[k] == ':'; }
    bool has(std::size_t k) const { return k < pars_.size(); }

    void apply(std::int32_t code)
    {
        auto& style = attr_.style;
        switch (code) {
        case 0:
            attr_ = CharData::defaultAttr;
            return;
        case 1: style.insert(CharacterStyle::bold); return;
        case 2: style.insert(CharacterStyle::dim); return;
        case 3: style.insert(CharacterStyle::italic); return;
        case 4:
            if (colonAfter(i_) && has(i_ + 1)) {
                applyUnderlineStyle(pars_[i_ + 1]);
                ++i_; // the loop steps past the sub-parameter
            } else {
                style.insert(CharacterStyle::underline);
                attr_.underlineStyle = UnderlineStyle::single;
            }
            return;
        case 5: style.insert(CharacterStyle::blink); return;
        case 7: style.insert(CharacterStyle::inverse); return;
        case 8: style.insert(CharacterStyle::invisible); return;
        case 9: style.insert(CharacterStyle::crossedOut); return;
        case 21:
            style.insert(CharacterStyle::underline);
            attr_.underlineStyle = UnderlineStyle::double_;
            return;
        case 22: style.remove(CharacterStyle::bold | CharacterStyle::dim); return;
        case 23: style.remove(CharacterStyle::italic); return;
        case 24:
            style.remove(CharacterStyle::underline);
            attr_.underlineStyle = UnderlineStyle::none;
            return;
        case 25: style.remove(CharacterStyle::blink); return;
        case 27: style.remove(CharacterStyle::inverse); return;
        case 28: style.remove(CharacterStyle::invisible); return;
        case 29: style.remove(CharacterStyle::crossedOut); return;
        case 38:
            if (auto c = extendedColor())
                attr_.fg = *c;
            return;
        case 39: attr_.fg = CharData::defaultAttr.fg; return;
        case 48:
            if (auto c = extendedColor())
                attr_.bg = *c;
            return;
        case 49: attr_.bg = CharData::defaultAttr.bg; return;
        case 58:
            if (auto c = extendedColor())
                attr_.underlineColor = *c;
            return;
        case 59: attr_.underlineColor.reset(); return;
        default: break;
        }
        if (code >= 30 && code <= 37)
            attr_.fg = Color::ansi256(std::uint8_t(code - 30));
        else if (code >= 40 && code <= 47)
            attr_.bg = Color::ansi256(std::uint8_t(code - 40));
        else if (code >= 90 && code <= 97)
            attr_.fg = Color::ansi256(std::uint8_t(code - 82));
        else if (code >= 100 && code <= 107)
            attr_.bg = Color::ansi256(std::uint8_t(code - 92));
        else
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
        attr_.underlineStyle = n >= 1 && n <= 5 ? UnderlineStyle(n) : UnderlineStyle::single;
    }

    // Leaves `i_` on the last parameter consumed; the loop steps past it.
    std::optional<Color> extendedColor()
    {
        ++i_;
        bool usesColon = colonAfter(i_ - 1);
        std::size_t consumed = 0;
        auto color = parseExtendedColor(i_, usesColon, consumed);
        i_ += std::max<std::size_t>(consumed, 1) - 1;
        return color;
    }

    std::optional<Color> parseExtendedColor(std::size_t s, bool usesColon, std::size_t& consumed) const
    {
        if (!has(s)) {
            consumed = 0;
            return std::nullopt;
        }
        auto mode = pars_[s];
        if (!usesColon) {
            consumed = 1;
            if (mode == 5 && has(s + 1)) {
                consumed = 2;
                return Color::ansi256(channel(pars_[s + 1]));
            }
            if (mode == 2 && has(s + 3)) {
                consumed = 4;
                return Color::trueColor(channel(pars_[s + 1]), channel(pars_[s + 2]), channel(pars_[s + 3]));
            }
            return std::nullopt;
        }
        auto e = s;
        while (e + 1 < pars_.size() && colonAfter(e))
            ++e;
        auto n = e - s + 1;
        consumed = n;
        if (mode == 5 && n >= 2)
            return Color::ansi256(channel(pars_[s + 1]));
        if (mode == 2 && n == 4)
            return Color::trueColor(channel(pars_[s + 1]), channel(pars_[s + 2]), channel(pars_[s + 3]));
        if (mode == 2 && n >= 5)
            return Color::trueColor(channel(pars_[s + 2]), channel(pars_[s + 3]), channel(pars_[s + 4]));
        return std::nullopt;
    }

    // Written whatever the logging settings are, as the line is the only trace of the code.
    void reportUnknown(std::int32_t code) const
    {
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

void applySgr(Attribute& attribute, std::span<const std::int32_t> parameters, std::span<const std::uint8_t> separators)
{
    if (parameters.size() == 1 && parameters[0] == 0) {
        attribute = CharData::defaultAttr;
        return;
    }
    SgrRun(attribute, parameters, separators).run();
}

} // namespace tervex
