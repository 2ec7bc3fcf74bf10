#pragma once

#include <KelvoApp/Text/KelvoSyntaxHighlighter.h>

#include <optional>

namespace kelvo {

// The standard colours of token kinds, in their dark-appearance shades.
enum class KelvoSyntaxColor { purple,
    green,
    orange,
    cyan,
    pink,
    teal,
    secondary,
    blue,
    indigo };

struct KelvoRGBA {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    bool operator==(const KelvoRGBA&) const = default;
};

// How the viewer draws a token: only colour, and weight for headings, change; a token without
// a colour keeps the row's own.
struct KelvoSyntaxStyle {
    std::optional<KelvoSyntaxColor> color;
    double opacity = 1;
    bool bold = false;

    bool operator==(const KelvoSyntaxStyle&) const = default;

    static KelvoSyntaxStyle of(KelvoSyntaxTokenKind kind);
    // The colour with the style's opacity applied, or absent for the row's own colour.
    std::optional<KelvoRGBA> foreground() const;
};

KelvoRGBA rgba(KelvoSyntaxColor color);

} // namespace kelvo
