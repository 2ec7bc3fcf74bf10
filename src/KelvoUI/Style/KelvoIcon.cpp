/*
 * Turns a symbol name into a QIcon, with or without a fixed colour. Both overloads translate the
 * name through one table and see that an icon theme is set before they ask for the icon. Without a
 * colour the theme's plain icon comes first and a symbolic one is tinted; with a colour the
 * symbolic form comes first and the application's own drawing is the last resort. The tinting is
 * done by an icon engine that recolours the source pixmap at each request.
 */
#include <KelvoUI/Style/KelvoIcon.h>

#include <KelvoUI/Style/KelvoSymbol.h>

#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QStandardPaths>

#include <optional>

namespace kelvo {

namespace {

// Symbolic theme icons are drawn in one dark colour for light desktops; this engine paints
// them in the palette's text colour, or a colour of their own, so they stay visible on the dark
// window.
class TintedIconEngine : public QIconEngine {
public:
    explicit TintedIconEngine(QIcon source, std::optional<QColor> color = std::nullopt)
        : source_(std::move(source))
        , color_(color)
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // `rect` is in device-independent units, so the pixmap is requested in device pixels: a 16
        // by 16 rect at scale 2 asks pixmap() for 32 by 32.
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap tinted = pixmap(rect.size() * scale, mode, state);
        tinted.setDevicePixelRatio(scale);
        painter->drawPixmap(rect, tinted);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        // The source is asked for its Normal form even for a disabled icon, because the disabled
        // look is applied below and would otherwise come on top of another.
        QPixmap shape = source_.pixmap(size, QIcon::Normal, state);
        if (shape.isNull())
            return shape;
        const QPalette palette = QGuiApplication::palette();
        const QPalette::ColorGroup group = mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active;
        QPainter painter(&shape);
        // SourceIn keeps the alpha of the shape and replaces its colour, so the fill takes the
        // outline of the icon and clear areas stay clear.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QColor color = color_.value_or(palette.color(group, QPalette::ButtonText));
        // The palette has a disabled shade of its own; a fixed colour has none, so it is set to 40
        // percent opacity instead.
        if (color_ && mode == QIcon::Disabled)
            color.setAlphaF(0.4);
        painter.fillRect(shape.rect(), color);
        return shape;
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return source_.actualSize(size, mode, state);
    }

    // QIcon calls this when a shared icon detaches; the copy has to carry the fixed colour too.
    QIconEngine* clone() const override { return new TintedIconEngine(source_, color_); }

private:
    QIcon source_;
    std::optional<QColor> color_;
};

// Without a desktop session Qt knows only the bare "hicolor" theme, or none; the packaged
// Adwaita theme, which inherits it, stands in, looked up in the XDG data folders. A fallback
// theme set after the first lookup goes unheard, so the theme itself is replaced.
void useAdwaitaWhereNoThemeIsSet()
{
    // The initialiser of a local static runs once, at the first call, so a theme set later is left
    // alone.
    static const bool done = [] {
        if (!QIcon::themeName().isEmpty() && QIcon::themeName() != QLatin1String("hicolor"))
            return true;
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& folder : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory)) {
            // Folders already listed keep their place; new ones go to the end and are searched
            // last.
            if (!paths.contains(folder))
                paths.append(folder);
        }
        QIcon::setThemeSearchPaths(paths);
        QIcon::setThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)done;
}

QString themeIconName(const QString& symbol)
{
    // Several symbols share one theme icon. A symbol that is not listed gives an empty string,
    // which both overloads take to mean that no theme icon stands for it.
    static const QHash<QString, QString> themeNames = {
        {"desktopcomputer", "computer"},
        {"cable.connector", "network-wired"},
        {"key.fill", "dialog-password"},
        {"gearshape.fill", "preferences-system"},
        {"server.rack", "network-server"},
        {"plus", "list-add"},
        {"terminal", "utilities-terminal"},
        {"terminal.fill", "utilities-terminal"},
        {"trash", "user-trash"},
        {"pencil", "document-edit"},
        {"network.slash", "network-offline"},
        {"chevron.right", "go-next"},
        {"chevron.left", "go-previous"},
        {"chevron.down", "go-down"},
        {"folder", "folder"},
        {"folder.fill", "folder"},
        {"folder.badge.plus", "folder-new"},
        {"link", "emblem-symbolic-link"},
        {"doc", "text-x-generic"},
        {"doc.text", "text-x-generic"},
        {"doc.questionmark", "dialog-question"},
        {"doc.richtext", "x-office-document"},
        {"photo", "image-x-generic"},
        {"film", "video-x-generic"},
        {"waveform", "audio-x-generic"},
        {"archivebox", "package-x-generic"},
        {"arrow.clockwise", "view-refresh"},
        {"square.and.arrow.up", "go-up"},
        {"arrow.up", "go-up"},
        {"arrow.down", "go-down"},
        {"arrow.triangle.branch", "vcs-branch"},
        {"exclamationmark.triangle", "dialog-warning"},
        {"ellipsis.circle", "view-more"},
        {"eye", "document-preview"},
        {"xmark", "window-close"},
        {"rectangle.on.rectangle.slash", "window-close"},
        {"arrow.right.to.line", "go-last"},
        {"key", "dialog-password"},
        {"touchid", "channel-secure"},
        {"doc.on.doc", "edit-copy"},
        {"arrow.triangle.2.circlepath", "view-refresh"},
        {"square.and.arrow.down", "document-open"},
        {"checkmark.shield.fill", "security-high"},
        {"exclamationmark.shield", "security-low"},
    };
    return themeNames.value(symbol);
}

} // namespace

QIcon kelvoIcon(const QString& symbol)
{
    const QString name = themeIconName(symbol);
    if (name.isEmpty())
        return QIcon();
    useAdwaitaWhereNoThemeIsSet();
    if (QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    const QString symbolic = name + QStringLiteral("-symbolic");
    if (QIcon::hasThemeIcon(symbolic))
        return QIcon(new TintedIconEngine(QIcon::fromTheme(symbolic)));
    return QIcon();
}

QIcon kelvoIcon(const QString& symbol, const QColor& color)
{
    const QString name = themeIconName(symbol);
    if (!name.isEmpty()) {
        useAdwaitaWhereNoThemeIsSet();
        const QString symbolic = name + QStringLiteral("-symbolic");
        // The symbolic form is a single-colour shape that can take `color`, so it is preferred
        // here; the plain icon below keeps the theme's colours.
        if (QIcon::hasThemeIcon(symbolic))
            return QIcon(new TintedIconEngine(QIcon::fromTheme(symbolic), color));
        if (QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    }
    // Reached when the table lacks the symbol, as with "house", or the theme has neither form.
    return hasKelvoSymbol(symbol) ? kelvoSymbolIcon(symbol, color) : QIcon();
}

} // namespace kelvo
