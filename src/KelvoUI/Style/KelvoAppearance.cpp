/*
 * Puts the whole application in the Fusion style and one dark palette, which widgets take up
 * unless they set colours of their own.
 */
#include <KelvoUI/Style/KelvoAppearance.h>

#include <KelvoUI/Style/KelvoTheme.h>

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace kelvo {

void applyKelvoDarkAppearance(QApplication& application)
{
    // QStyleFactory::create returns null for a style it cannot make; the current style then stays
    // and just the palette changes.
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        application.setStyle(fusion);
    QPalette dark;
    const QColor text(235, 237, 242);
    const QColor secondary(150, 156, 170);
    dark.setColor(QPalette::Window, KelvoTheme::background());
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, KelvoTheme::sidebar());
    dark.setColor(QPalette::AlternateBase, KelvoTheme::tabBar());
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::PlaceholderText, secondary);
    dark.setColor(QPalette::Button, QColor(38, 42, 54));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::Highlight, KelvoTheme::accent());
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::ToolTipBase, KelvoTheme::sidebar());
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::Mid, secondary);
    // darker(130) divides the brightness by 1.3, so the grey's 170 falls to about 130. These calls
    // come last because setColor without a group writes every group, the disabled one included.
    dark.setColor(QPalette::Disabled, QPalette::WindowText, secondary.darker(130));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, secondary.darker(130));
    dark.setColor(QPalette::Disabled, QPalette::Text, secondary.darker(130));
    application.setPalette(dark);
}

} // namespace kelvo
