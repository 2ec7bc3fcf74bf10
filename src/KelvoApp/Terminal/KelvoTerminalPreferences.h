#pragma once

// The terminal folder: colour themes, persisted terminal preferences and the host policy for links
// and clipboard.

#include <KelvoApp/Terminal/KelvoTerminalColorTheme.h>

#include <QFont>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>

namespace kelvo {

// The one terminal appearance of the application: font family, font size and colour theme,
// each written to the settings as soon as it is assigned. The object does not watch the
// settings for changes made elsewhere. Observers are told after the new value is in place.
class KelvoTerminalPreferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString fontFamily READ fontFamily WRITE setFontFamily NOTIFY fontFamilyChanged)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(bool gpuRendering READ gpuRendering WRITE setGpuRendering NOTIFY gpuRenderingChanged)

public:
    // The family value that means the system's monospaced font rather than a named family.
    static inline const QString systemFontFamily = QStringLiteral("__system_monospaced__");
    static constexpr double defaultFontSize = 13;

    // Made on first use from the application's settings (organisation "Kelvo", application
    // "Kelvo Shell"); lives on the main thread until the application ends.
    static KelvoTerminalPreferences& shared();

    // Reads the three values; writes nothing. Tests pass settings of their own.
    explicit KelvoTerminalPreferences(std::unique_ptr<QSettings> settings);

    QString fontFamily() const { return fontFamily_; }
    double fontSize() const { return fontSize_; }
    KelvoTerminalColorTheme colorTheme() const { return colorTheme_; }
    // Whether terminal views draw with the GPU where it can; off keeps them on the CPU path,
    // for drivers that draw wrongly. On unless stored off.
    bool gpuRendering() const { return gpuRendering_; }
    // Whether the user asked for the GPU: stored on. Only then do views draw with a software
    // rasteriser's GL, which is slower than the CPU path.
    bool gpuRenderingRequested() const { return gpuRenderingRequested_; }

    // Each assignment stores and notifies, also when the value is unchanged.
    void setFontFamily(const QString& family);
    void setFontSize(double size);
    void setColorTheme(KelvoTerminalColorTheme theme);
    void setGpuRendering(bool enabled);

    // Family, size and theme back to their defaults; all three keys are written.
    void reset();

    // The installed families that lay text in cells (one advance for all of printable ASCII, no
    // colour glyphs), sorted without regard to case; read anew each time.
    static QStringList availableFontFamilies();
    // The font of terminal text: the named family at the size, or the system's monospaced font
    // when the family is the sentinel or not installed.
    QFont terminalFont() const;

signals:
    void fontFamilyChanged();
    void fontSizeChanged();
    void colorThemeChanged();
    void gpuRenderingChanged();

private:
    std::unique_ptr<QSettings> settings_;
    QString fontFamily_;
    double fontSize_;
    KelvoTerminalColorTheme colorTheme_;
    bool gpuRendering_;
    bool gpuRenderingRequested_;
};

} // namespace kelvo
