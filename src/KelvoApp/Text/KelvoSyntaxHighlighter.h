#pragma once

#include <KelvoApp/Text/KelvoSyntaxLanguage.h>

#include <cstddef>
#include <cstdint>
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

// How far a scan of one line has got, so that it can go on later from there: the tokens before
// `settled` have been handed out, every character before `position` has been looked at, and
// `open` says what the scan is in the middle of.
struct KelvoSyntaxScan {
    enum class Open : std::uint8_t {
        lineStart, // nothing decided yet; markdown and markup look for the first non-blank
        between, // between two tokens of code
        string, // inside a string that `quote` closes
        escape, // inside a string, after a backslash
        number,
        word, // a word too long to be a keyword
        rest, // the rest of the line is one token of `kind`
        markup, // the text of markup, inside a tag or not
    };

    std::size_t settled = 0;
    std::size_t position = 0;
    Open open = Open::lineStart;
    KelvoSyntaxTokenKind kind = KelvoSyntaxTokenKind::plain;
    char quote = 0;
    bool insideTag = false;
};

// Cuts one line into coloured tokens. Every line stands alone: a comment or string that
// spans lines is coloured only where it begins. Characters are user-perceived characters
// (extended grapheme clusters) with their Unicode properties.
class KelvoSyntaxHighlighter {
public:
    KelvoSyntaxHighlighter() = delete;

    static std::vector<KelvoSyntaxToken> tokens(std::string_view line, KelvoSyntaxLanguage language);

    // Goes on with `scan` until it has looked at the first `until` bytes of `line`, or a little
    // further to end a character or a word that may be a keyword, or to the line's end. Answers
    // the tokens settled on the way; joined with those of earlier steps they give the line's
    // colours, though a token may be cut where a step stopped.
    static std::vector<KelvoSyntaxToken> scanFurther(std::string_view line, KelvoSyntaxLanguage language, KelvoSyntaxScan& scan,
        std::size_t until);
};

} // namespace kelvo
