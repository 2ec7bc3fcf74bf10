#pragma once

#include <KelvoApp/Text/KelvoSyntaxHighlighter.h>

#include <string_view>
#include <vector>

namespace kelvo {

// Colours one line only as far as it is asked to, so that a long line costs what is shown of
// it rather than its length. The runs are those of KelvoSyntaxHighlighter::tokens, in UTF-16
// units, with plain text left out; a run may stop where a step ended and go on in the next.
class KelvoSyntaxLineScanner {
public:
    struct Run {
        int start = 0;
        int length = 0;
        KelvoSyntaxTokenKind kind = KelvoSyntaxTokenKind::plain;
    };

    // Bytes looked at past what was asked, so that the token at the end of a step is whole
    // unless it is longer than this.
    static constexpr std::size_t lookahead = 4096;

    // `line` is valid UTF-8 and outlives the scanner.
    KelvoSyntaxLineScanner(std::string_view line, KelvoSyntaxLanguage language);

    // Colours at least the first `units` UTF-16 units, or the whole line.
    void colourTo(int units);
    // The UTF-16 units whose colours are known; runs past them may still change.
    int colouredLength() const { return colouredUnits_; }
    const std::vector<Run>& runs() const { return runs_; }

private:
    bool scansInSteps() const;
    void addRuns(const std::vector<KelvoSyntaxToken>& tokens, int start);

    std::string_view line_;
    KelvoSyntaxLanguage language_;
    std::vector<Run> runs_;
    // Every token before this byte, at this UTF-16 unit, is final; the scan goes on from here.
    std::size_t settledBytes_ = 0;
    int settledUnits_ = 0;
    // How far the last step looked, from the settled byte.
    std::size_t lastStep_ = 0;
    int colouredUnits_ = 0;
};

} // namespace kelvo
