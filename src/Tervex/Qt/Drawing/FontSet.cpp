/*
 * Derives bold, italic and bold italic faces from one given font, numbers each set it constructs,
 * and measures the underline on the regular face alone.
 */
#include <Tervex/Qt/Drawing/FontSet.h>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QRawFont>

#include <atomic>

namespace tervex {

namespace {

std::uint64_t nextFontSetIdentity()
{
    static std::atomic<std::uint64_t> counter{0};
    // The first set gets 1, and the atomic increment keeps numbers distinct even when several
    // threads build sets at once.
    return ++counter;
}

QFont withTraits(QFont font, bool bold, bool italic)
{
    // Traits are only added, so a font that is already bold stays bold in the italic face too.
    if (bold)
        font.setWeight(QFont::Bold);
    if (italic)
        font.setItalic(true);
    return font;
}

} // namespace

QFont FontSet::defaultFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(QGuiApplication::font().pointSizeF());
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

FontSet::FontSet(const QFont& font, std::optional<double>)
    : normal(font)
    , bold(withTraits(font, true, false))
    , italic(withTraits(font, false, true))
    , boldItalic(withTraits(font, true, true))
    , identity(nextFontSetIdentity())
{
}

double FontSet::underlinePosition() const
{
    // Qt measures the distance below the baseline; the drawing code counts upward from it.
    return -QRawFont::fromFont(normal).underlinePosition();
}

double FontSet::underlineThickness() const
{
    return QRawFont::fromFont(normal).lineThickness();
}

} // namespace tervex
