#pragma once

#include <Tervex/Screen/CharData.h>

#include <QColor>
#include <QFont>

#include <optional>

namespace tervex {

// Bits of an underline or strikethrough style, as the decoration drawing reads them.
struct LineStyleBits {
    static constexpr int single = 0x001;
    static constexpr int double_ = 0x009;
    static constexpr int dotPattern = 0x100;
    static constexpr int dashPattern = 0x200;
    static constexpr int dashDotDotPattern = 0x400;

    // The bits that draw an engine underline style; curly is told apart by the run's own style.
    static constexpr int of(UnderlineStyle style)
    {
        switch (style) {
        case UnderlineStyle::none: return 0;
        case UnderlineStyle::single: return single;
        case UnderlineStyle::double_: return double_;
        case UnderlineStyle::curly: return single;
        case UnderlineStyle::dotted: return single | dotPattern;
        case UnderlineStyle::dashed: return single | dashPattern;
        }
        return 0;
    }
};

// What a run of text is drawn with. An absent decoration entry means the run has no such
// decoration; a present one is drawn whatever its value.
struct RunAttributes {
    QFont font;
    QColor foregroundColor;
    QColor backgroundColor;
    std::optional<QColor> underlineColor;
    std::optional<int> underlineStyle; // LineStyleBits
    std::optional<std::uint8_t> tervexUnderlineStyle; // raw UnderlineStyle
    std::optional<QColor> strikethroughColor;
    std::optional<int> strikethroughStyle; // LineStyleBits
    std::optional<QColor> selectionBackgroundColor;
    bool leftToRightOverride = false;

    bool hasDecorations() const { return underlineStyle.has_value() || strikethroughStyle.has_value(); }

    friend bool operator==(const RunAttributes&, const RunAttributes&) = default;
};

} // namespace tervex
