/*
 * Turns the highlighter's tokens into coloured runs step by step, carrying one scan state and one
 * count of UTF-16 units that must advance together.
 */
#include <KelvoApp/Text/KelvoSyntaxLineScanner.h>

#include <KelvoApp/Text/KelvoSyntaxStyle.h>

#include <algorithm>

namespace kelvo {

namespace {

// The UTF-16 units of UTF-8 text.
int utf16Length(std::string_view text)
{
    int length = 0;
    for (const char byte : text) {
        const auto value = static_cast<unsigned char>(byte);
        // Continuation bytes count nothing, and a four-byte lead counts twice for its surrogate
        // pair: F0 9F 98 80 gives 2, C3 A9 gives 1.
        length += (value & 0xC0) != 0x80;
        length += value >= 0xF0;
    }
    return length;
}

} // namespace

KelvoSyntaxLineScanner::KelvoSyntaxLineScanner(std::string_view line, KelvoSyntaxLanguage language)
    : line_(line)
    , language_(language)
{
}

void KelvoSyntaxLineScanner::colourTo(int units)
{
    while (!knowsColoursTo(units))
        colourTowards(units, line_.size());
}

std::size_t KelvoSyntaxLineScanner::colourTowards(int units, std::size_t budget)
{
    if (knowsColoursTo(units) || budget == 0)
        return 0;
    // Bytes are never fewer than the UTF-16 units they hold.
    const std::size_t wanted = scan_.settled + static_cast<std::size_t>(units - colouredUnits_);
    const std::size_t from = scan_.position;
    // Asks for at least one byte past the position, even if the wanted end lies behind it, within
    // the budget. With settled and coloured units both 10, position 20, 50 units asked and budget
    // 16, this is 36.
    const std::size_t until = std::min(std::max(wanted, from + 1), from + budget);
    addRuns(KelvoSyntaxHighlighter::scanFurther(line_, language_, scan_, until));
    return scan_.position - from;
}

void KelvoSyntaxLineScanner::addRuns(const std::vector<KelvoSyntaxToken>& tokens)
{
    for (const KelvoSyntaxToken& token : tokens) {
        const int length = utf16Length(token.text);
        if (KelvoSyntaxStyle::of(token.kind).foreground())
            runs_.push_back({colouredUnits_, length, token.kind});
        // Plain tokens add no run but still count here, or later runs would start too early.
        colouredUnits_ += length;
    }
}

} // namespace kelvo
