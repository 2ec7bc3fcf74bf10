/*
 * Puts the bridge's view into the container base class and re-applies its appearance at
 * construction and on font and theme changes. The shared pointer keeps the bridge alive as long as
 * the surface.
 */
#include <KelvoUI/Terminal/KelvoTerminalSurface.h>

#include <KelvoApp/Terminal/KelvoTerminalBridge.h>
#include <KelvoApp/Terminal/KelvoTerminalPreferences.h>

#include <QTimer>

namespace kelvo {

namespace {

QWidget* viewOf(const KelvoTerminalBridge& bridge)
{
    return bridge.view() ? bridge.view()->widget() : nullptr;
}

} // namespace

// The base class is initialised before bridge_, so viewOf reads the bridge before the pointer is
// moved away.
KelvoTerminalSurface::KelvoTerminalSurface(std::shared_ptr<KelvoTerminalBridge> bridge, QWidget* parent)
    : KelvoNativeViewContainer(viewOf(*bridge), parent)
    , bridge_(std::move(bridge))
{
    auto& preferences = KelvoTerminalPreferences::shared();
    connect(&preferences, &KelvoTerminalPreferences::fontFamilyChanged, this, &KelvoTerminalSurface::updateAppearance);
    connect(&preferences, &KelvoTerminalPreferences::fontSizeChanged, this, &KelvoTerminalSurface::updateAppearance);
    connect(&preferences, &KelvoTerminalPreferences::colorThemeChanged, this, &KelvoTerminalSurface::updateAppearance);
    updateAppearance();
    // The zero timer waits for the event loop, by when the surface may be in a shown window. It is
    // dropped if the surface goes first.
    QTimer::singleShot(0, this, [this] {
        if (QWidget* view = contentView(); view && view->window()->isVisible())
            view->setFocus();
    });
}

void KelvoTerminalSurface::updateAppearance()
{
    bridge_->applyCurrentAppearance();
}

} // namespace kelvo
