/*
 * Maps a token kind to a named colour with an opacity, and that pair to the final channel values,
 * multiplying the opacity into the colour's own alpha.
 */
#include <KelvoApp/Text/KelvoSyntaxStyle.h>

namespace kelvo {

KelvoSyntaxStyle KelvoSyntaxStyle::of(KelvoSyntaxTokenKind kind)
{
    using Kind = KelvoSyntaxTokenKind;
    using Color = KelvoSyntaxColor;
    switch (kind) {
    case Kind::plain:
        // Leaves the colour unset, so foreground() is empty and the line scanner records no run
        // for the token.
        return {};
    case Kind::keyword:
        return {Color::purple, 0.92};
    case Kind::comment:
        return {Color::green, 0.72};
    case Kind::string:
        return {Color::orange, 0.9};
    case Kind::number:
        return {Color::cyan, 0.88};
    case Kind::literal:
        return {Color::pink, 0.9};
    case Kind::type:
        return {Color::teal, 0.9};
    case Kind::punctuation:
        return {Color::secondary, 1};
    case Kind::heading:
        return {Color::blue, 0.95, true};
    case Kind::attribute:
        return {Color::indigo, 0.9};
    }
    return {};
}

std::optional<KelvoRGBA> KelvoSyntaxStyle::foreground() const
{
    if (!color)
        return std::nullopt;
    KelvoRGBA value = rgba(*color);
    // Multiplying keeps a colour's own transparency: secondary stays at 0.6 * 1 = 0.6, while the
    // keyword purple becomes 1 * 0.92 = 0.92.
    value.alpha *= opacity;
    return value;
}

KelvoRGBA rgba(KelvoSyntaxColor color)
{
    // Channels are fractions from 0 to 1 of 8-bit values; alpha keeps its default of 1 except for
    // secondary, which sets its own.
    switch (color) {
    case KelvoSyntaxColor::purple:
        return {191 / 255.0, 90 / 255.0, 242 / 255.0};
    case KelvoSyntaxColor::green:
        return {48 / 255.0, 209 / 255.0, 88 / 255.0};
    case KelvoSyntaxColor::orange:
        return {255 / 255.0, 159 / 255.0, 10 / 255.0};
    case KelvoSyntaxColor::cyan:
        return {100 / 255.0, 210 / 255.0, 255 / 255.0};
    case KelvoSyntaxColor::pink:
        return {255 / 255.0, 55 / 255.0, 95 / 255.0};
    case KelvoSyntaxColor::teal:
        return {64 / 255.0, 200 / 255.0, 224 / 255.0};
    case KelvoSyntaxColor::secondary:
        return {235 / 255.0, 235 / 255.0, 245 / 255.0, 0.6};
    case KelvoSyntaxColor::blue:
        return {10 / 255.0, 132 / 255.0, 255 / 255.0};
    case KelvoSyntaxColor::indigo:
        return {94 / 255.0, 92 / 255.0, 230 / 255.0};
    }
    // Reached only by a value outside the named colours; the result is opaque black, since alpha
    // defaults to 1.
    return {};
}

} // namespace kelvo
