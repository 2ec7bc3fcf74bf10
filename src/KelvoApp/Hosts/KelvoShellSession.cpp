/*
 * Holds the state of one shell tab: its titles, its status, whether it may take input, and the
 * attachment that carries its data. The terminal bridge is built on first use and reports back
 * through callbacks, which update this state, emit changed() and pass lease changes and lost
 * connections on to the owner. After a reconnection or an input claim the owner hands in a new
 * attachment, and an existing bridge is switched over to it.
 */
#include <KelvoApp/Hosts/KelvoShellSession.h>

namespace kelvo {

// The attachment must not be null, as readOnly_ is read from it. Members are initialized in the
// order of their declaration, so id_ has to come before terminal_, which moves the summary away,
// and the fields read from terminal_ after it.
KelvoShellSession::KelvoShellSession(KelvoTerminalSummary terminal, std::shared_ptr<KelvoTerminalAttaching> attachment,
    Callbacks callbacks)
    : id_(terminal.id)
    , terminal_(std::move(terminal))
    , attachment_(std::move(attachment))
    , customName_(terminal_.customName)
    , programTitle_(terminal_.name)
    , interactive_(terminal_.interactive)
    , status_(terminal_.status)
    , readOnly_(attachment_->readOnly())
    , reportsInteractiveState_(terminal_.reportsInteractiveState)
    , callbacks_(std::move(callbacks))
{
    const std::string compact = compactInteractiveTitle(terminal_.name);
    if (compact != terminal_.name)
        directoryTitle_ = compact;
}

void KelvoShellSession::setCustomName(std::optional<std::string> name)
{
    customName_ = std::move(name);
    emit changed();
}

void KelvoShellSession::setClaimingInput(bool claiming)
{
    claimingInput_ = claiming;
    emit changed();
}

std::string KelvoShellSession::displayTitle() const
{
    if (customName_)
        return *customName_;
    if (directoryTitle_)
        return *directoryTitle_;
    return terminal_.name;
}

std::string KelvoShellSession::initialDisplayTitle(const KelvoTerminalSummary& summary)
{
    return summary.interactive ? compactInteractiveTitle(summary.name) : summary.name;
}

// Byte positions are safe here: ':' and '@' never occur inside a UTF-8 sequence.
std::string KelvoShellSession::compactInteractiveTitle(const std::string& title)
{
    // The last colon splits the title: "me@box:~/src" gives "~/src". "build:all" has no '@' before
    // the colon and "me@box:" has nothing after it, so both come back whole.
    const std::size_t colon = title.rfind(':');
    if (colon == std::string::npos)
        return title;
    const std::string prefix = title.substr(0, colon);
    const std::string suffix = title.substr(colon + 1);
    if (prefix.find('@') != std::string::npos && !suffix.empty())
        return suffix;
    return title;
}

const std::shared_ptr<KelvoTerminalBridge>& KelvoShellSession::terminalBridge()
{
    if (bridge_)
        return bridge_;
    // The session owns the bridge and the bridge its callbacks, so a strong pointer in them would
    // be a cycle that never frees either.
    std::weak_ptr<KelvoShellSession> weak = weak_from_this();
    KelvoTerminalBridge::Callbacks callbacks{
        [weak](const std::string& status) {
            if (auto self = weak.lock())
                self->setStatus(status);
        },
        [weak](const std::string& title) {
            if (auto self = weak.lock())
                self->updateProgramTitle(title);
        },
        [weak](bool interactive) {
            if (auto self = weak.lock()) {
                self->interactive_ = interactive;
                emit self->changed();
            }
        },
        [weak](bool readOnly) {
            if (auto self = weak.lock()) {
                self->readOnly_ = readOnly;
                // A lease report settles a pending claim, whichever way it went.
                self->claimingInput_ = false;
                emit self->changed();
                if (self->callbacks_.leaseStateChanged)
                    self->callbacks_.leaseStateChanged();
            }
        },
        [weak] {
            if (auto self = weak.lock(); self && self->callbacks_.readOnlyInputAttempted)
                self->callbacks_.readOnlyInputAttempted(self->displayTitle());
        },
        [weak](std::exception_ptr error) {
            if (auto self = weak.lock(); self && self->callbacks_.reconnectRequested)
                self->callbacks_.reconnectRequested(self->id_, error);
        }};
    bridge_ = KelvoTerminalBridge::make(attachment_, std::move(callbacks), callbacks_.makeTerminalView);
    return bridge_;
}

void KelvoShellSession::replaceAttachment(std::shared_ptr<KelvoTerminalAttaching> attachment)
{
    attachment_ = std::move(attachment);
    status_ = attachment_->terminal().status;
    interactive_ = attachment_->terminal().interactive;
    readOnly_ = attachment_->readOnly();
    claimingInput_ = false;
    // The bridge is kept and only its attachment changes. If there is none yet, terminalBridge()
    // will build it on the new attachment.
    if (bridge_)
        bridge_->replaceAttachment(attachment_);
    emit changed();
    if (callbacks_.leaseStateChanged)
        callbacks_.leaseStateChanged();
}

void KelvoShellSession::updateProgramTitle(const std::string& title)
{
    programTitle_ = title;
    const std::string compact = compactInteractiveTitle(title);
    // A title such as "me@box:~/src" is taken for a shell prompt: it sets the directory title and,
    // if the terminal does not report the state itself, marks it interactive. A later "vim" clears
    // that mark but keeps "~/src" as the directory title. Before any such prompt title, a plain
    // one changes nothing here.
    if (compact != title) {
        directoryTitle_ = compact;
        if (!reportsInteractiveState_)
            interactive_ = true;
    } else if (!reportsInteractiveState_ && directoryTitle_) {
        interactive_ = false;
    }
    emit changed();
}

void KelvoShellSession::markReconnecting()
{
    setStatus("reconnecting");
    // A shell that was never shown has no bridge, so it changes its status without a message.
    if (bridge_)
        bridge_->showSystemMessage("连接已中断，正在自动恢复…", false);
}

void KelvoShellSession::markRecoveryFailed(const std::string& reason)
{
    setStatus("disconnected");
    if (bridge_)
        bridge_->showSystemMessage("无法恢复 Terminal：" + reason, true);
}

void KelvoShellSession::setStatus(std::string status)
{
    status_ = std::move(status);
    emit changed();
}

} // namespace kelvo
