#pragma once

#include <Tervex/Screen/BidiPresentationState.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct UBiDi;

namespace tervex {

// One glyph of a laid-out line: the string index it draws, its x position and its run's direction.
struct BidiGlyph {
    std::int64_t stringIndex = 0;
    double x = 0;
    bool rightToLeft = false;
};

// The bidirectional resolution of one paragraph's probe string (ICU's implementation of the
// Unicode Bidirectional Algorithm), from which lines over ranges of it are laid out. The levels
// are resolved over the whole paragraph; each line is reordered on its own. Not shared between
// threads.
class BidiTypesetter {
public:
    // Nothing for an empty text or when the algorithm refuses it.
    static std::unique_ptr<BidiTypesetter> make(std::u16string text, BidiDirection direction);
    ~BidiTypesetter();
    BidiTypesetter(const BidiTypesetter&) = delete;
    BidiTypesetter& operator=(const BidiTypesetter&) = delete;

    std::int64_t length() const { return std::int64_t(text_.size()); }
    // The glyphs of the line over [start, limit), one per string index at its visual position,
    // grouped in visual runs; nothing when the range cannot be laid out as one line (it crosses
    // a paragraph separator, or lies outside the text).
    std::optional<std::vector<BidiGlyph>> lineGlyphs(std::int64_t start, std::int64_t limit) const;
    // The resolved embedding levels of [start, limit) of the paragraph.
    std::vector<std::uint8_t> levels(std::int64_t start, std::int64_t limit) const;

private:
    BidiTypesetter(std::u16string text, UBiDi* paragraph, UBiDi* line);

    std::u16string text_; // the paragraph object reads it in place
    UBiDi* paragraph_;
    UBiDi* line_;
};

} // namespace tervex
