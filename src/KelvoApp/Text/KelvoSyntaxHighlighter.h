#pragma once

#include <KelvoApp/Text/KelvoSyntaxLanguage.h>

#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

enum class KelvoSyntaxTokenKind { plain,
    keyword,
    comment,
    string,
    number,
    literal,
    type,
    punctuation,
    heading,
    attribute };

// One run of a line; a line's tokens concatenate back to the line.
struct KelvoSyntaxToken {
    std::string text;
    KelvoSyntaxTokenKind kind = KelvoSyntaxTokenKind::plain;

    bool operator==(const KelvoSyntaxToken&) const = default;
};

// Cuts one line into coloured tokens. Every line stands alone: a comment or string that
// spans lines is coloured only where it begins. Characters are user-perceived characters
// (extended grapheme clusters) with their Unicode properties.
class KelvoSyntaxHighlighter {
public:
    KelvoSyntaxHighlighter() = delete;

    static std::vector<KelvoSyntaxToken> tokens(std::string_view line, KelvoSyntaxLanguage language);
};

} // namespace kelvo
