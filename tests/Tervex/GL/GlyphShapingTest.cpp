#include "GlTestSupport.h"

#include <Tervex/GL/GlyphShaping.h>

#include <gtest/gtest.h>

using namespace tervex;

namespace {

TEST(ShaperCache, KeepsTheLatestInsertionsAndShapesEachTextOnce)
{
    const QRawFont font = QRawFont::fromFont(glTestFont());
    const FontIdentity identity = FontIdentity::of(font);
    ShaperCache cache;
    EXPECT_FALSE(cache.shape(font, identity, QString()));
    EXPECT_EQ(cache.size(), 0u);

    const std::optional<ShaperRun> first = cache.shape(font, identity, "A");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->glyphs, font.glyphIndexesForString("A"));
    EXPECT_EQ(first->advances.size(), 1);
    // The same face made again shares the entry.
    EXPECT_TRUE(cache.shape(QRawFont::fromFont(glTestFont()), FontIdentity::of(QRawFont::fromFont(glTestFont())), "A"));
    EXPECT_EQ(cache.shapedCount(), 1u);

    // First in, first out: looking the first text up again does not keep it.
    for (int i = 1; i < int(ShaperCache::defaultMaxEntries); ++i) {
        ASSERT_TRUE(cache.shape(font, identity, QString::number(i)));
        if (i == 1000)
            cache.shape(font, identity, "A");
    }
    EXPECT_EQ(cache.size(), ShaperCache::defaultMaxEntries);
    EXPECT_TRUE(cache.contains({identity, "A"}));
    cache.shape(font, identity, "one more");
    EXPECT_EQ(cache.size(), ShaperCache::defaultMaxEntries);
    EXPECT_FALSE(cache.contains({identity, "A"}));
    EXPECT_TRUE(cache.contains({identity, "1"}));
    EXPECT_EQ(cache.shapedCount(), ShaperCache::defaultMaxEntries + 1);
}

// Slanted and upright, bold and regular of one face are different faces to the caches, even
// where Qt synthesises them and the style name stays the same.
TEST(ShaperCache, TellsSynthesisedStylesApart)
{
    QFont italic = glTestFont();
    italic.setItalic(true);
    QFont bold = glTestFont();
    bold.setBold(true);
    const FontIdentity upright = FontIdentity::of(QRawFont::fromFont(glTestFont()));
    EXPECT_NE(FontIdentity::of(QRawFont::fromFont(italic)), upright);
    EXPECT_NE(FontIdentity::of(QRawFont::fromFont(bold)), upright);
}

TEST(FontCache, MakesEachFaceAndSizeOnce)
{
    FontCache fonts;
    const QRawFont raw = fonts.rawFont(glTestFont());
    EXPECT_EQ(fonts.rawFont(glTestFont()).pixelSize(), raw.pixelSize());
    EXPECT_EQ(fonts.madeCount(), 1u);
    const QRawFont half = fonts.scaledFont(raw, 0.5);
    EXPECT_DOUBLE_EQ(half.pixelSize(), raw.pixelSize() * 0.5);
    EXPECT_EQ(fonts.scaledFont(raw, 0.5).pixelSize(), half.pixelSize());
    EXPECT_EQ(fonts.madeCount(), 2u);

    // Sizes a peer chooses (wide glyphs shrunk to their slots) are bounded.
    for (int i = 0; i < int(FontCache::maxScaledFonts) + 50; ++i)
        fonts.scaledFont(raw, 0.1 + i * 0.001);
    const std::uint64_t made = fonts.madeCount();
    fonts.scaledFont(raw, 0.1);
    EXPECT_EQ(fonts.madeCount(), made + 1) << "the oldest size was dropped";
}

// A cell of one UTF-16 unit is drawn straight from the face's glyph only where the general way
// would draw that same one glyph; the rest goes the general way.
TEST(FontFace, TakesTheFacesOneGlyphOnlyForWhatItDrawsAlone)
{
    FontCache fonts;
    FontFace& face = fonts.face(glTestFont());
    ShaperCache shaper;
    using Form = FontFace::PlainGlyph::Form;
    struct Case {
        const char* name;
        char16_t unit;
        Form form;
    };
    const std::vector<Case> cases{
        {"a letter", u'A', Form::glyph},
        {"a letter beyond ASCII", u'\u00e9', Form::glyph},
        {"a box-drawing line", u'\u2502', Form::glyph},
        {"a text presentation selector", u'\ufe0e', Form::other},
        {"half of a surrogate pair", u'\xd83d', Form::other},
        {"a character the face lacks", u'\u4e2d', Form::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FontFace::PlainGlyph& plain = face.plainGlyph(c.unit);
        EXPECT_EQ(plain.form, c.form);
        if (c.form != Form::glyph)
            continue;
        const std::optional<ShaperRun> shaped = shaper.shape(face.raw, face.identity, QString(QChar(c.unit)));
        ASSERT_TRUE(shaped);
        ASSERT_EQ(shaped->glyphs.size(), 1);
        EXPECT_EQ(plain.glyph, shaped->glyphs.front());
    }
}

// Rows ask for their pieces' fonts, copies of a few, for every piece.
TEST(FontCache, FindsTheFaceOfACopyOrAnEqualFontWithoutMakingItAgain)
{
    FontCache fonts;
    const QFont font = glTestFont();
    FontFace& face = fonts.face(font);
    EXPECT_EQ(&fonts.face(QFont(font)), &face);
    EXPECT_EQ(&fonts.face(glTestFont()), &face);
    QFont bold = font;
    bold.setBold(true);
    EXPECT_NE(&fonts.face(bold), &face);
    EXPECT_EQ(fonts.madeCount(), 2u);
    EXPECT_NE(fonts.face(bold).identity, face.identity);
}

} // namespace
