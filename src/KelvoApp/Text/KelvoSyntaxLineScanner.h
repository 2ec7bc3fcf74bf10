#pragma once

#include <KelvoApp/Text/KelvoSyntaxHighlighter.h>

#include <string_view>
#include <vector>

namespace kelvo {

// Colours one line only as far as it is asked to, going on from where the last step stopped, so
// that a long line costs what is shown of it rather than its length, and each step costs no more
// than it is allowed. The runs are those of KelvoSyntaxHighlighter::tokens, in UTF-16 units,
// with plain text left out; a run may stop where a step ended and go on in the next.
class KelvoSyntaxLineScanner {
public:
    struct Run {
        int start = 0;
        int length = 0;
        KelvoSyntaxTokenKind kind = KelvoSyntaxTokenKind::plain;
    };

    // Bytes a step looks at past what was asked, at most, but for the end of one character.
    static constexpr std::size_t lookahead = 64;

    // `line` is valid UTF-8 and outlives the scanner.
    KelvoSyntaxLineScanner(std::string_view line, KelvoSyntaxLanguage language);

    // Colours at least the first `units` UTF-16 units, or the whole line.
    void colourTo(int units);
    // Colours towards the first `units` UTF-16 units, looking at no more than about `budget`
    // bytes; answers the bytes looked at.
    std::size_t colourTowards(int units, std::size_t budget);
    // The UTF-16 units whose colours are known.
    int colouredLength() const { return colouredUnits_; }
    bool coloursAll() const { return scan_.settled == line_.size(); }
    bool knowsColoursTo(int units) const { return colouredUnits_ >= units || coloursAll(); }
    const std::vector<Run>& runs() const { return runs_; }

private:
    void addRuns(const std::vector<KelvoSyntaxToken>& tokens);

    std::string_view line_;
    KelvoSyntaxLanguage language_;
    KelvoSyntaxScan scan_;
    std::vector<Run> runs_;
    int colouredUnits_ = 0;
};

} // namespace kelvo
