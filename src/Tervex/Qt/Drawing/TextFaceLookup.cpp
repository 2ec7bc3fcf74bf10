/*
 * Answers two font questions through fontconfig: which face without colour glyphs can draw a
 * character, and whether a family has colour faces. Each public function looks in its own static
 * table first and runs a fontconfig query only on a miss. The first query ranks installed fonts by
 * closeness to the family and takes the first usable one; the second lists only the faces of the
 * family itself. Neither table has a lock, so calls must stay on one thread.
 */
#include <Tervex/Qt/Drawing/TextFaceLookup.h>

#include <fontconfig/fontconfig.h>

#include <QHash>

#include <memory>
#include <unordered_map>

namespace tervex {

namespace {

// These deleters let unique_ptr release each fontconfig object on every return path, including the
// early ones.
struct PatternFree {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct CharSetFree {
    void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};
struct FontSetFree {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
struct ObjectSetFree {
    void operator()(FcObjectSet* set) const { FcObjectSetDestroy(set); }
};

struct TextFaceKey {
    char32_t scalar = 0;
    QString family;
    friend bool operator==(const TextFaceKey&, const TextFaceKey&) = default;
};
struct TextFaceKeyHash {
    // The shift binds tighter than the xor, so the scalar is doubled first and then mixed with the
    // family's hash.
    std::size_t operator()(const TextFaceKey& key) const { return qHash(key.family) ^ std::size_t(key.scalar) << 1; }
};

// Emptied wholesale when full: a screen of symbols asks for a few hundred.
constexpr std::size_t textFaceCacheLimit = 1024;

std::optional<QString> sortedTextFace(char32_t scalar, const QString& family)
{
    std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
    std::unique_ptr<FcCharSet, CharSetFree> wanted(FcCharSetCreate());
    if (!pattern || !wanted)
        return std::nullopt;
    FcCharSetAddChar(wanted.get(), FcChar32(scalar));
    // Fontconfig keeps its own copy of the string, so the temporary UTF-8 bytes need to last only
    // for this call.
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.toUtf8().constData()));
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
    // This only affects the ranking. Colour faces can still appear in the sorted set, which is why
    // the loop below tests each face again.
    FcPatternAddBool(pattern.get(), FC_COLOR, FcFalse);
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    // Trimming is off, so faces that add no new coverage stay in the list as candidates.
    std::unique_ptr<FcFontSet, FontSetFree> sorted(FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result));
    if (!sorted)
        return std::nullopt;
    for (int i = 0; i < sorted->nfont; ++i) {
        FcPattern* face = sorted->fonts[i];
        FcBool colour = FcFalse;
        FcCharSet* has = nullptr;
        FcChar8* name = nullptr;
        if (FcPatternGetBool(face, FC_COLOR, 0, &colour) == FcResultMatch && colour)
            continue;
        if (FcPatternGetCharSet(face, FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, FcChar32(scalar)))
            continue;
        // The name belongs to the face's pattern, so it is copied into a QString before the sorted
        // set is destroyed.
        if (FcPatternGetString(face, FC_FAMILY, 0, &name) == FcResultMatch)
            return QString::fromUtf8(reinterpret_cast<const char*>(name));
    }
    return std::nullopt;
}

// No substitution is applied here, so a family that is not installed gives an empty list and the
// answer false, rather than the answer for a fallback font. One colour face is enough to make the
// family count as colour.
bool listedAsColour(const QString& family)
{
    std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
    std::unique_ptr<FcObjectSet, ObjectSetFree> objects(FcObjectSetBuild(FC_COLOR, nullptr));
    if (!pattern || !objects)
        return false;
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.toUtf8().constData()));
    std::unique_ptr<FcFontSet, FontSetFree> faces(FcFontList(nullptr, pattern.get(), objects.get()));
    if (!faces)
        return false;
    for (int i = 0; i < faces->nfont; ++i) {
        FcBool colour = FcFalse;
        if (FcPatternGetBool(faces->fonts[i], FC_COLOR, 0, &colour) == FcResultMatch && colour)
            return true;
    }
    return false;
}

} // namespace

// Main thread only, as the rest of drawing.
std::optional<QString> textFaceFamilyFor(char32_t scalar, const QString& family)
{
    static std::unordered_map<TextFaceKey, std::optional<QString>, TextFaceKeyHash> known;
    TextFaceKey key{scalar, family};
    if (const auto found = known.find(key); found != known.end())
        return found->second;
    if (known.size() >= textFaceCacheLimit)
        known.clear();
    // The assignment evaluates its right side first, so the lookup finishes before the key is
    // moved into the table. An empty answer is stored too, which spares repeated searches for a
    // character that no suitable face has.
    return known[std::move(key)] = sortedTextFace(scalar, family);
}

bool isColourFamily(const QString& family)
{
    static QHash<QString, bool> known;
    if (const auto found = known.constFind(family); found != known.constEnd())
        return *found;
    const bool colour = listedAsColour(family);
    known.insert(family, colour);
    return colour;
}

} // namespace tervex
