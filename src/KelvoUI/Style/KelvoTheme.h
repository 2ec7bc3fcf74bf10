#pragma once

// The style folder: the application's fixed colours, metrics and symbols.

#include <QColor>

// The application's fixed chrome colours and top-bar metrics. Lengths are in points, which the
// widgets use as device-independent pixels.
namespace kelvo::KelvoTheme {

inline const QColor& tabBar()
{
    static const QColor color = QColor::fromRgbF(0.043f, 0.054f, 0.084f);
    return color;
}

inline const QColor& success()
{
    static const QColor color = QColor::fromRgbF(0.24f, 0.82f, 0.62f);
    return color;
}

inline const QColor& warning()
{
    static const QColor color = QColor::fromRgbF(0.96f, 0.67f, 0.22f);
    return color;
}

inline constexpr int macOSTopBarHeight = 36;
inline constexpr int macOSTopBarControlSize = 28;
inline constexpr double macOSTopBarCornerRadius = 7;
inline constexpr int macOSTopBarIconSize = 12;
inline constexpr double macOSTopBarEmphasisInset = 2;

} // namespace kelvo::KelvoTheme
