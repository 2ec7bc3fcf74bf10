#pragma once

// The style folder: the application's fixed colours, metrics and symbols.

#include <QColor>

// The application's fixed chrome colours and top-bar metrics. Colours are kept as their exact
// sRGB components, opaque; lengths are in points, which the widgets use as device-independent
// pixels.
namespace kelvo::KelvoTheme {

struct Components {
    double red;
    double green;
    double blue;
};

inline constexpr Components accentComponents{0.39, 0.47, 0.98};
inline constexpr Components successComponents{0.24, 0.82, 0.62};
inline constexpr Components warningComponents{0.96, 0.67, 0.22};
inline constexpr Components backgroundComponents{0.035, 0.047, 0.075};
inline constexpr Components sidebarComponents{0.055, 0.067, 0.105};
inline constexpr Components tabBarComponents{0.043, 0.054, 0.084};
inline constexpr Components terminalComponents{0.035, 0.055, 0.09};

inline QColor makeColor(const Components& components)
{
    return QColor::fromRgbF(float(components.red), float(components.green), float(components.blue), 1.0f);
}

inline const QColor& accent()
{
    static const QColor color = makeColor(accentComponents);
    return color;
}

inline const QColor& success()
{
    static const QColor color = makeColor(successComponents);
    return color;
}

inline const QColor& warning()
{
    static const QColor color = makeColor(warningComponents);
    return color;
}

inline const QColor& background()
{
    static const QColor color = makeColor(backgroundComponents);
    return color;
}

inline const QColor& sidebar()
{
    static const QColor color = makeColor(sidebarComponents);
    return color;
}

inline const QColor& tabBar()
{
    static const QColor color = makeColor(tabBarComponents);
    return color;
}

inline const QColor& terminal()
{
    static const QColor color = makeColor(terminalComponents);
    return color;
}

inline constexpr double macOSTopBarHeight = 36;
inline constexpr double macOSTopBarControlSize = 28;
inline constexpr double macOSTopBarCornerRadius = 7;
inline constexpr double macOSTopBarIconSize = 12;
inline constexpr double macOSTopBarEmphasisInset = 2;
inline constexpr double macOSCollapsedTitlebarLeadingInset = 104;

} // namespace kelvo::KelvoTheme
