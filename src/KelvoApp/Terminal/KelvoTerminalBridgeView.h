#pragma once

#include <KelvoApp/Terminal/KelvoTerminalColorTheme.h>

#include <Tervex/Support/Scheduler.h>
#include <Tervex/Terminal/StateImport.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

class QWidget;

namespace kelvo {

class KelvoTerminalBridge;

// The terminal view a bridge owns, as the bridge drives it. The widget side lives in the user
// interface; the bridge only feeds it, resizes its terminal and sets its input lease.
class KelvoTerminalBridgeView {
public:
    struct Viewport {
        std::int64_t row = 0;
        bool followsOutput = true;
    };

    virtual ~KelvoTerminalBridgeView() = default;

    // The widget to embed; it belongs to this object and only visits the containers it is shown in.
    virtual QWidget* widget() = 0;
    // Bytes for the terminal; a hidden view only updates its model.
    virtual void feed(std::string_view bytes) = 0;
    // Output fed but held back while an image is loaded elsewhere; once all of it has been taken
    // in, the view calls its bridge's heldOutputTaken.
    virtual std::size_t heldOutputBytes() const { return 0; }
    virtual void resizeTerminal(std::int64_t columns, std::int64_t rows) = 0;
    virtual void setAcceptsUserInput(bool accepts) = 0;
    // The user's font and colours.
    virtual void applyCurrentAppearance() = 0;
    // Loads a whole rendered state; throws the engine's error.
    virtual void importState(const tervex::TerminalStateImport& state) = 0;
    virtual Viewport importedDisplayViewport() const = 0;
    // The theme semantic states are drawn with: the user's.
    virtual KelvoTerminalColorTheme colorTheme() const;
    // Timers on the view's thread that pace semantic drawing to one state per frame; without
    // one every state is drawn as it comes.
    virtual tervex::Scheduler* frameScheduler() { return nullptr; }
};

// Makes the view of a new bridge with the terminal's first size; the view reports to the bridge.
using KelvoTerminalBridgeViewFactory = std::function<std::unique_ptr<KelvoTerminalBridgeView>(
    KelvoTerminalBridge& bridge, std::int64_t columns, std::int64_t rows)>;

} // namespace kelvo
