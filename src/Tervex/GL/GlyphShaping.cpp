/*
 * Spares Qt from shaping a text, looking up a character or building a font again while the earlier
 * answer is still held. A raw font is reduced to a FontIdentity, which keys the shaped runs
 * together with the text, and the scaled fonts once its size is multiplied. A miss asks Qt and
 * stores the answer, and full caches let their oldest entry go. A face's glyph table is not
 * trimmed; it lives as long as the face.
 */
#include <Tervex/GL/GlyphShaping.h>

#include <functional>

namespace tervex {

namespace {

void mix(std::size_t& h, std::size_t value) { h ^= value + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

} // namespace

FontIdentity FontIdentity::of(const QRawFont& font)
{
    return {font.familyName(), font.styleName(), int(font.style()), font.weight(), font.pixelSize()};
}

std::size_t FontIdentityHash::operator()(const FontIdentity& font) const
{
    std::size_t h = qHash(font.family);
    mix(h, qHash(font.styleName));
    // Weights run to 1000, below 1031, so slants do not overlap: slant 1 at weight 400 gives 1431.
    mix(h, std::size_t(font.slant) * 1031 + std::size_t(font.weight));
    mix(h, std::hash<double>()(font.pixelSize));
    return h;
}

std::size_t ShaperKeyHash::operator()(const ShaperKey& key) const
{
    std::size_t h = FontIdentityHash()(key.font);
    mix(h, qHash(key.text));
    return h;
}

std::optional<ShaperRun> ShaperCache::shape(const QRawFont& font, const FontIdentity& identity, const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    ShaperKey key{identity, text};
    if (const auto found = cache_.find(key); found != cache_.end())
        return found->second;
    ++shaped_;
    ShaperRun run;
    run.glyphs = font.glyphIndexesForString(text);
    run.advances = font.advancesForGlyphIndexes(run.glyphs);
    insert(key, run);
    return run;
}

void ShaperCache::insert(const ShaperKey& key, ShaperRun run)
{
    const auto [at, inserted] = cache_.insert_or_assign(key, std::move(run));
    // A replaced run keeps its key's place: a key queued twice would make order_ longer than
    // cache_ and evict too early.
    if (inserted)
        order_.push_back(key);
    while (order_.size() > maxEntries_) {
        cache_.erase(order_.front());
        order_.pop_front();
    }
}

const FontFace::PlainGlyph& FontFace::findPlainGlyph(char16_t unit)
{
    PlainGlyph& known = unit < ascii_.size() ? ascii_[unit] : others_[unit];
    if (known.form != PlainGlyph::Form::unknown)
        return known;
    // Set before the checks, so that a unit failing them is remembered too and not looked up
    // again.
    known.form = PlainGlyph::Form::other;
    const QChar c(unit);
    if (c.isSurrogate() || unit == 0xFE0E || !raw.supportsCharacter(c))
        return known;
    const QList<quint32> glyphs = raw.glyphIndexesForString(QString(c));
    if (glyphs.size() == 1) {
        known.form = PlainGlyph::Form::glyph;
        known.glyph = glyphs.front();
    }
    return known;
}

// Fonts come from the view's few attribute sets, mostly as copies of one another.
FontFace& FontCache::face(const QFont& font)
{
    // isCopyOf only compares shared data, so this pass is cheap; the full comparison below runs
    // when no copy matches.
    for (const std::unique_ptr<FontFace>& known : faces_) {
        if (known->font.isCopyOf(font))
            return *known;
    }
    for (const std::unique_ptr<FontFace>& known : faces_) {
        if (known->font == font)
            return *known;
    }
    // Erasing shifts the pointers, not the faces: references to the other faces stay good, those
    // to the oldest one dangle.
    if (faces_.size() >= maxRawFonts)
        faces_.erase(faces_.begin());
    ++made_;
    auto made = std::make_unique<FontFace>();
    made->font = font;
    made->raw = QRawFont::fromFont(font);
    made->identity = FontIdentity::of(made->raw);
    return *faces_.emplace_back(std::move(made));
}

QRawFont FontCache::scaledFont(const QRawFont& font, double scale)
{
    FontIdentity key = FontIdentity::of(font);
    // The key holds the resulting size, so 12 at 0.5 and 6 at 1 share one font.
    key.pixelSize *= scale;
    if (const auto found = scaled_.find(key); found != scaled_.end())
        return found->second;
    if (scaled_.size() >= maxScaledFonts) {
        scaled_.erase(scaledOrder_.front());
        scaledOrder_.pop_front();
    }
    ++made_;
    QRawFont scaled = font;
    scaled.setPixelSize(key.pixelSize);
    scaledOrder_.push_back(key);
    return scaled_.emplace(key, std::move(scaled)).first->second;
}

} // namespace tervex
