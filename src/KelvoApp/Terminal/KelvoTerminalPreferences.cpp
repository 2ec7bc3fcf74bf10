/*
 * Keeps the terminal's font, theme and GPU choices in memory and in QSettings. The constructor
 * reads each value through a helper that replaces unusable entries with a default, so a damaged
 * settings file still gives a working terminal. Setters update the member, write and sync the
 * store, then emit their signal. The font helpers find families that fit a cell grid and build the
 * font to draw with.
 */
#include <KelvoApp/Terminal/KelvoTerminalPreferences.h>

#include <QCollator>
#include <QFontDatabase>
#include <QRawFont>

#include <algorithm>
#include <cmath>
#include <optional>

namespace kelvo {

namespace {

const QString fontFamilyKey = QStringLiteral("terminal.fontFamily");
const QString fontSizeKey = QStringLiteral("terminal.fontSize");
const QString colorThemeKey = QStringLiteral("terminal.colorTheme");
const QString gpuRenderingKey = QStringLiteral("terminal.gpuRendering");

// A hand-edited size beyond these would make cells and glyph caches grow without bound.
constexpr double smallestStoredFontSize = 4;
constexpr double largestStoredFontSize = 200;

// Only text counts as a stored text; a list or other value written by hand does not.
std::optional<QString> storedText(const QSettings& settings, const QString& key)
{
    // A missing key gives an invalid QVariant, whose type is not QString either, so it too counts
    // as no text.
    const QVariant value = settings.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

QString readFontFamily(const QSettings& settings)
{
    return storedText(settings, fontFamilyKey).value_or(KelvoTerminalPreferences::systemFontFamily);
}

double readFontSize(const QSettings& settings)
{
    bool isNumber = false;
    const double size = settings.value(fontSizeKey).toDouble(&isNumber);
    // Missing, non-numeric, non-finite, zero and negative sizes give the default, while a usable
    // number is only pulled into range: 2 becomes 4 and 500 becomes 200.
    if (!isNumber || !std::isfinite(size) || size <= 0)
        return KelvoTerminalPreferences::defaultFontSize;
    return std::clamp(size, smallestStoredFontSize, largestStoredFontSize);
}

// Both a missing text and an unknown raw value end at kelvo.
KelvoTerminalColorTheme readColorTheme(const QSettings& settings)
{
    const std::optional<QString> rawValue = storedText(settings, colorThemeKey);
    if (!rawValue)
        return KelvoTerminalColorTheme::kelvo;
    return KelvoTerminalColorTheme::fromRawValue(rawValue->toStdString()).value_or(KelvoTerminalColorTheme::kelvo);
}

// A boolean, or the text settings files keep one as; anything else leaves the GPU on.
bool readGpuRendering(const QSettings& settings)
{
    const QVariant value = settings.value(gpuRenderingKey);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // An absent text also differs from "false", so a missing key means on.
    return storedText(settings, gpuRenderingKey) != QStringLiteral("false");
}

// The opposite default to readGpuRendering: only an explicit true counts. With no stored value the
// GPU is on but not requested, which keeps a user's choice apart from the default.
bool readGpuRenderingRequested(const QSettings& settings)
{
    const QVariant value = settings.value(gpuRenderingKey);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    return storedText(settings, gpuRenderingKey) == QStringLiteral("true");
}

QFont systemMonospacedFont(double size)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(size);
    font.setWeight(QFont::Normal);
    return font;
}

// Faces whose glyphs are colour bitmaps or layers: their cell widths follow no text advance.
bool drawsInColour(const QRawFont& face)
{
    // Font table tags are four bytes long, hence the space that ends "SVG ".
    for (const char* table : {"COLR", "CBDT", "sbix", "SVG "}) {
        if (!face.fontTable(table).isEmpty())
            return true;
    }
    return false;
}

// Text in cells needs one advance for every printable ASCII character. fontconfig's spacing
// alone misjudges both ways: it calls the colour emoji face monospace, as its bitmaps share a
// width, and the CJK monospace faces dual, as their ideographs take two cells.
bool laysTextInCells(const QString& family)
{
    QFont font(family);
    font.setPointSize(13);
    // Without this, characters the family lacks could be supplied by other fonts.
    font.setStyleStrategy(QFont::NoFontMerging);
    const QRawFont face = QRawFont::fromFont(font);
    // Font matching may substitute another family for the one asked for; comparing names keeps the
    // substitute from being measured in its place.
    if (!face.isValid() || face.familyName() != family || drawsInColour(face))
        return false;
    QString ascii;
    // 0x20 to 0x7e, 95 characters.
    for (char16_t c = 0x20; c < 0x7f; ++c)
        ascii.append(QChar(c));
    const QList<quint32> glyphs = face.glyphIndexesForString(ascii);
    // Glyph 0 is the font's missing-glyph mark, so one absent character rules the family out. Past
    // this test the list is not empty, which advances.front() below relies on.
    if (glyphs.size() != ascii.size() || glyphs.contains(0u))
        return false;
    const QList<QPointF> advances = face.advancesForGlyphIndexes(glyphs);
    return std::all_of(advances.begin(), advances.end(),
        [first = advances.front().x()](const QPointF& advance) { return std::abs(advance.x() - first) < 0.01; });
}

} // namespace

KelvoTerminalPreferences& KelvoTerminalPreferences::shared()
{
    // Created on first use and never deleted, so it can still be used while other static objects
    // are destroyed at exit.
    static KelvoTerminalPreferences* const preferences = new KelvoTerminalPreferences(std::make_unique<QSettings>(QStringLiteral("Kelvo"), QStringLiteral("Kelvo Shell")));
    return *preferences;
}

// The readers go through settings_ because the parameter has been moved from by then. Members are
// initialised in declaration order, so settings_ must stay declared before the values read from
// it.
KelvoTerminalPreferences::KelvoTerminalPreferences(std::unique_ptr<QSettings> settings)
    : settings_(std::move(settings))
    , fontFamily_(readFontFamily(*settings_))
    , fontSize_(readFontSize(*settings_))
    , colorTheme_(readColorTheme(*settings_))
    , gpuRendering_(readGpuRendering(*settings_))
    , gpuRenderingRequested_(readGpuRenderingRequested(*settings_))
{
}

// The signal comes last, so a slot connected directly finds the new value both in the member and
// in the store. It is emitted even when the value has not changed.
void KelvoTerminalPreferences::setFontFamily(const QString& family)
{
    fontFamily_ = family;
    settings_->setValue(fontFamilyKey, family);
    settings_->sync();
    emit fontFamilyChanged();
}

void KelvoTerminalPreferences::setFontSize(double size)
{
    fontSize_ = size;
    settings_->setValue(fontSizeKey, size);
    settings_->sync();
    emit fontSizeChanged();
}

void KelvoTerminalPreferences::setColorTheme(KelvoTerminalColorTheme theme)
{
    colorTheme_ = theme;
    settings_->setValue(colorThemeKey, QString::fromUtf8(theme.rawValue().data(), qsizetype(theme.rawValue().size())));
    settings_->sync();
    emit colorThemeChanged();
}

void KelvoTerminalPreferences::setGpuRendering(bool enabled)
{
    // Any call, even one that switches the GPU off, makes the two flags agree; they can differ
    // only as loaded.
    gpuRendering_ = enabled;
    gpuRenderingRequested_ = enabled;
    settings_->setValue(gpuRenderingKey, enabled);
    settings_->sync();
    emit gpuRenderingChanged();
}

// Goes through the setters, so each default is written out and each signal fires in turn. The GPU
// choice is left as it is.
void KelvoTerminalPreferences::reset()
{
    setFontFamily(systemFontFamily);
    setFontSize(defaultFontSize);
    setColorTheme(KelvoTerminalColorTheme::kelvo);
}

QStringList KelvoTerminalPreferences::availableFontFamilies()
{
    QStringList families = QFontDatabase::families();
    // Loads and measures a face for each installed family, so the cost grows with the number of
    // fonts.
    families.removeIf([](const QString& family) { return !laysTextInCells(family); });
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(families.begin(), families.end(),
        [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return families;
}

QFont KelvoTerminalPreferences::terminalFont() const
{
    // A family that is not installed falls back to the system font without touching the stored
    // name, so the choice takes effect again once the font is present.
    if (fontFamily_ == systemFontFamily || !QFontDatabase::hasFamily(fontFamily_))
        return systemMonospacedFont(fontSize_);
    QFont font(fontFamily_);
    font.setPointSizeF(fontSize_);
    return font;
}

} // namespace kelvo
