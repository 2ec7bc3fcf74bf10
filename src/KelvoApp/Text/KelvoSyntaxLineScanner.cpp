#include <KelvoApp/Text/KelvoSyntaxLineScanner.h>

#include <KelvoApp/Text/KelvoSyntaxStyle.h>

#include <algorithm>

namespace kelvo {

namespace {

// The UTF-16 units of UTF-8 text; a sequence cut at the end counts as the whole scalar.
int utf16Length(std::string_view text)
{
    int length = 0;
    for (const char byte : text) {
        const auto value = static_cast<unsigned char>(byte);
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

// In these languages a token depends on nothing before it, so a scan may begin at any token.
bool KelvoSyntaxLineScanner::scansInSteps() const
{
    switch (language_) {
    case KelvoSyntaxLanguage::markdown:
    case KelvoSyntaxLanguage::html:
    case KelvoSyntaxLanguage::plainText:
        return false;
    default:
        return true;
    }
}

void KelvoSyntaxLineScanner::colourTo(int units)
{
    while (colouredUnits_ < units && settledBytes_ < line_.size()) {
        const std::size_t left = line_.size() - settledBytes_;
        // Bytes are never fewer than the UTF-16 units they hold. A token that spans whole steps
        // is scanned again from its start, in steps that at least double.
        const std::size_t wanted = static_cast<std::size_t>(std::max(0, units - settledUnits_)) + lookahead;
        const std::size_t step = scansInSteps() ? std::max(wanted, 2 * lastStep_) : left;
        const std::string_view part = line_.substr(settledBytes_, step);
        std::erase_if(runs_, [&](const Run& run) { return run.start >= settledUnits_; });
        const std::vector<KelvoSyntaxToken> tokens = KelvoSyntaxHighlighter::tokens(part, language_);
        addRuns(tokens, settledUnits_);
        const int partUnits = utf16Length(part);
        if (part.size() == left) {
            settledBytes_ = line_.size();
            settledUnits_ += partUnits;
            colouredUnits_ = settledUnits_;
            return;
        }
        // The last token may go on past the step. Its colour holds when it is as long as the
        // lookahead; a shorter one lies beyond what was asked and is scanned again.
        const std::string& last = tokens.back().text;
        const int lastUnits = utf16Length(last);
        colouredUnits_ = std::max(colouredUnits_, settledUnits_ + (last.size() >= lookahead ? partUnits : partUnits - lastUnits));
        if (tokens.size() == 1) {
            lastStep_ = part.size();
            continue;
        }
        settledBytes_ += part.size() - last.size();
        settledUnits_ += partUnits - lastUnits;
        lastStep_ = 0;
    }
}

void KelvoSyntaxLineScanner::addRuns(const std::vector<KelvoSyntaxToken>& tokens, int start)
{
    for (const KelvoSyntaxToken& token : tokens) {
        const int length = utf16Length(token.text);
        if (KelvoSyntaxStyle::of(token.kind).foreground())
            runs_.push_back({start, length, token.kind});
        start += length;
    }
}

} // namespace kelvo
