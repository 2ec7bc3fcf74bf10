#pragma once

#include <KelvoApp/Terminal/KelvoTerminalBridge.h>
#include <KelvoCore/Attachment/KelvoTerminalAttaching.h>
#include <KelvoCore/Client/KelvoTerminalSummary.h>

#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kelvo {

// One attached remote terminal as the page shows it: its titles, status word, lease and the
// one bridge to its terminal view. Main thread only. It reports upwards through three
// callbacks and never detaches anything itself.
class KelvoShellSession : public QObject, public std::enable_shared_from_this<KelvoShellSession> {
    Q_OBJECT

public:
    struct Callbacks {
        std::function<void(const std::string& terminalID, std::exception_ptr error)> reconnectRequested;
        std::function<void()> leaseStateChanged;
        std::function<void(const std::string& title)> readOnlyInputAttempted;
        // Makes the bridge's terminal view; none runs the bridge headless.
        KelvoTerminalBridgeViewFactory makeTerminalView = {};
    };

    KelvoShellSession(KelvoTerminalSummary terminal, std::shared_ptr<KelvoTerminalAttaching> attachment,
        Callbacks callbacks);

    const std::string& id() const { return id_; }
    const KelvoTerminalSummary& terminal() const { return terminal_; }
    const std::shared_ptr<KelvoTerminalAttaching>& attachment() const { return attachment_; }
    const std::optional<std::string>& customName() const { return customName_; }
    void setCustomName(std::optional<std::string> name);
    const std::string& programTitle() const { return programTitle_; }
    const std::optional<std::string>& directoryTitle() const { return directoryTitle_; }
    bool interactive() const { return interactive_; }
    const std::string& status() const { return status_; }
    bool readOnly() const { return readOnly_; }
    bool claimingInput() const { return claimingInput_; }
    void setClaimingInput(bool claiming);

    std::string displayTitle() const;
    static std::string initialDisplayTitle(const KelvoTerminalSummary& summary);
    // "user@host:directory" gives the directory; any other title comes back as it is.
    static std::string compactInteractiveTitle(const std::string& title);

    // Made on first use, then the same one.
    const std::shared_ptr<KelvoTerminalBridge>& terminalBridge();
    bool hasTerminalBridge() const { return bridge_ != nullptr; }
    void replaceAttachment(std::shared_ptr<KelvoTerminalAttaching> attachment);
    void updateProgramTitle(const std::string& title);

    void markReconnecting();
    void markRecoveryFailed(const std::string& reason);

signals:
    void changed();

private:
    void setStatus(std::string status);

    std::string id_;
    KelvoTerminalSummary terminal_;
    std::shared_ptr<KelvoTerminalAttaching> attachment_;
    std::optional<std::string> customName_;
    std::string programTitle_;
    std::optional<std::string> directoryTitle_;
    bool interactive_ = true;
    std::string status_;
    bool readOnly_ = false;
    bool claimingInput_ = false;
    bool reportsInteractiveState_ = false;
    Callbacks callbacks_;
    std::shared_ptr<KelvoTerminalBridge> bridge_;
};

} // namespace kelvo
