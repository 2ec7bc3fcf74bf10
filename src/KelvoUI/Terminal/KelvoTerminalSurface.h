#pragma once

#include <KelvoUI/Terminal/KelvoNativeViewContainer.h>

#include <memory>

namespace kelvo {

class KelvoTerminalBridge;

// Shows the terminal view of one bridge. The view stays the bridge's: a surface made again for
// the same bridge moves the same view, with its content, into itself. It gives the view focus
// once shown and re-applies the terminal appearance whenever the preferences change.
class KelvoTerminalSurface : public KelvoNativeViewContainer {
    Q_OBJECT

public:
    explicit KelvoTerminalSurface(std::shared_ptr<KelvoTerminalBridge> bridge, QWidget* parent = nullptr);

    const std::shared_ptr<KelvoTerminalBridge>& bridge() const { return bridge_; }
    // Re-applies the user's terminal appearance.
    void updateAppearance();

private:
    std::shared_ptr<KelvoTerminalBridge> bridge_;
};

} // namespace kelvo
