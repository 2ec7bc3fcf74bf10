#pragma once

#include <QFont>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QString>

#include <array>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tervex {

// A face at a size as the caches tell it apart: Qt slants or emboldens a face that has no
// italic or bold of its own, keeping the upright face's style name, so the requested slant and
// weight are part of it.
struct FontIdentity {
    QString family;
    QString styleName;
    int slant = 0;
    int weight = 0;
    double pixelSize = 0;

    static FontIdentity of(const QRawFont& font);
    friend bool operator==(const FontIdentity&, const FontIdentity&) = default;
};

struct FontIdentityHash {
    std::size_t operator()(const FontIdentity& font) const;
};

struct ShaperKey {
    FontIdentity font;
    QString text;
    friend bool operator==(const ShaperKey&, const ShaperKey&) = default;
};

struct ShaperKeyHash {
    std::size_t operator()(const ShaperKey& key) const;
};

// A text laid out in one face, left to right in string order: its glyphs and their advances
// in the face's pixels.
struct ShaperRun {
    QList<quint32> glyphs;
    QList<QPointF> advances;
};

// Shaped texts, at most `maxEntries`, the oldest insertion leaving first; a hit does not
// change the order.
class ShaperCache {
public:
    static constexpr std::size_t defaultMaxEntries = 2048;

    explicit ShaperCache(std::size_t maxEntries = defaultMaxEntries)
        : maxEntries_(maxEntries)
    {
    }

    // Nothing for an empty text.
    std::optional<ShaperRun> shape(const QRawFont& font, const FontIdentity& identity, const QString& text);
    void insert(const ShaperKey& key, ShaperRun run);

    std::size_t size() const { return cache_.size(); }
    bool contains(const ShaperKey& key) const { return cache_.contains(key); }
    std::uint64_t shapedCount() const { return shaped_; }

private:
    std::size_t maxEntries_;
    std::unordered_map<ShaperKey, ShaperRun, ShaperKeyHash> cache_;
    std::deque<ShaperKey> order_; // first insertion, oldest first
    std::uint64_t shaped_ = 0;
};

// A view font's face and what rows look up in it for every cell, found once.
struct FontFace {
    // How a cell of one UTF-16 unit is drawn from the face.
    struct PlainGlyph {
        enum class Form : std::uint8_t { unknown,
            glyph, // the face's one glyph for it
            other }; // a surrogate, a selector, or what the face lacks: drawn the general way
        Form form = Form::unknown;
        quint32 glyph = 0;
    };

    QFont font;
    QRawFont raw;
    FontIdentity identity;
    // The face's slot in the glyph tiles and the epoch of their table it was given in; epochs
    // start at 1.
    int tileSlot = 0;
    std::uint64_t tileSlotEpoch = 0;

    const PlainGlyph& plainGlyph(char16_t unit)
    {
        // Asked for nearly every cell: a known ASCII unit is answered in place.
        if (unit < ascii_.size() && ascii_[unit].form != PlainGlyph::Form::unknown)
            return ascii_[unit];
        return findPlainGlyph(unit);
    }

private:
    const PlainGlyph& findPlainGlyph(char16_t unit);

    std::array<PlainGlyph, 128> ascii_{};
    std::unordered_map<char16_t, PlainGlyph> others_;
};

// Raw faces of the view's fonts and copies of them at other sizes, made once: Qt builds a new
// font engine for each.
class FontCache {
public:
    static constexpr std::size_t maxScaledFonts = 256;

    // Valid until a later call makes a face for a font not yet seen.
    FontFace& face(const QFont& font);
    QRawFont rawFont(const QFont& font) { return face(font).raw; }
    // `font` at its size × `scale`; the same face on every later call.
    QRawFont scaledFont(const QRawFont& font, double scale);
    std::uint64_t madeCount() const { return made_; }

private:
    static constexpr std::size_t maxRawFonts = 16;
    std::vector<std::unique_ptr<FontFace>> faces_;
    // Wide glyphs shrunk to fit their slots ask for sizes a peer chooses: bounded, oldest first.
    std::unordered_map<FontIdentity, QRawFont, FontIdentityHash> scaled_;
    std::deque<FontIdentity> scaledOrder_;
    std::uint64_t made_ = 0;
};

} // namespace tervex
