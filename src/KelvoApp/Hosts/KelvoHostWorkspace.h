#pragma once

#include <KelvoApp/Files/KelvoRemoteFileHost.h>
#include <KelvoApp/Files/KelvoRemoteFileOperations.h>
#include <KelvoApp/Hosts/KelvoShellSession.h>
#include <KelvoApp/Model/KelvoAppModelWorkspace.h>
#include <KelvoApp/Projects/KelvoRemoteProjectState.h>
#include <KelvoApp/Projects/KelvoRemoteProjectStore.h>
#include <KelvoApp/Support/KelvoMainThreadTask.h>
#include <KelvoApp/Text/KelvoRemoteTextCache.h>
#include <KelvoApp/Text/KelvoRemoteTextWorkspace.h>
#include <KelvoCore/Attachment/KelvoAttachedTerminal.h>
#include <KelvoCore/Client/KelvoClient.h>
#include <KelvoCore/SSH/KelvoSSHClient.h>

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvo {

// The live side of one saved host: its connection over SSH or the own protocol, the server's
// terminals, the attached shell sessions and the selection, and the texts the user must see.
// Main thread only; owned through a shared pointer, and its coroutines keep it alive while
// they run. Operations report failures through status and errorMessage, never by throwing.
class KelvoHostWorkspace : public QObject,
                           public KelvoAppModelWorkspace,
                           public KelvoRemoteFileHost,
                           public KelvoRemoteTextWorkspace,
                           public std::enable_shared_from_this<KelvoHostWorkspace> {
    Q_OBJECT

public:
    struct Options {
        // The pins of Kelvo host certificates.
        std::filesystem::path knownHostsFile = KelvoKnownHosts::defaultFileURL();
        // Where SSH host keys are trusted on first use.
        std::shared_ptr<KelvoUserDefaults> sshDefaults;
        // Maps the reconnection's wait to the one really waited (tests shorten it).
        std::function<std::chrono::nanoseconds(std::chrono::nanoseconds)> reconnectWait;
        // How long a silent connection to a Kelvo host lives; none for the transport's own.
        std::optional<std::chrono::milliseconds> idleTimeout;
        // How long a disconnect lets the host take the shells' detaches before it closes the
        // connection, which drops whatever is still unsent.
        std::chrono::milliseconds detachGrace{2000};
        // Gives each shell's bridge its terminal view; none runs the bridges headless.
        KelvoTerminalBridgeViewFactory terminalViews;
        // How long a tab's reported scroll position waits before the projects are saved, so
        // that a scroll saves once, not at every step. Any other save takes it along.
        std::chrono::milliseconds positionSaveDelay{1000};
        // Times the shells' history requests; unset for the attachment's own timer.
        KelvoWaitStarter historyAnswerWait;
    };

    KelvoHostWorkspace(KelvoHostProfile host, KelvoKeychain keychain, std::shared_ptr<QSettings> defaults,
        KelvoIdentityUnlocked identityUnlocked, Options options);
    // Saves a scroll position still waiting.
    ~KelvoHostWorkspace() override;
    // The application model's factory, over the user's own files and settings.
    static KelvoWorkspaceFactory factory(KelvoTerminalBridgeViewFactory terminalViews = {});

    const KelvoUUID& id() const { return host_.id; }
    const KelvoHostProfile& host() const { return host_; }
    KelvoWorkspaceStatus status() const override { return status_; }
    const std::vector<KelvoTerminalSummary>& remoteTerminals() const { return remoteTerminals_; }
    const std::vector<std::shared_ptr<KelvoShellSession>>& sessions() const { return sessions_; }
    const std::optional<std::string>& selectedSessionID() const { return selectedSessionID_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(std::optional<std::string> message);
    const std::optional<std::string>& readOnlyInputWarning() const { return readOnlyInputWarning_; }
    void setReadOnlyInputWarning(std::optional<std::string> warning);
    bool showsShellWorkspace() const;

    // The connected clients, for the remote file operations; null when not connected.
    const std::shared_ptr<KelvoClient>& client() const { return client_; }
    const std::shared_ptr<KelvoSSHClient>& sshClient() const { return sshClient_; }
    // The running reconnection, to be waited for after a transport failure; null when none runs.
    const std::shared_ptr<KelvoMainThreadTask>& reconnectTask() const { return reconnectTask_; }

    // Never throws: a failure is published in the status and the error message.
    asio::awaitable<void> connect() override;
    asio::awaitable<void> refresh();
    asio::awaitable<void> disconnect() override;

    // Tabs and attaching.
    std::vector<KelvoTerminalSummary> terminalTabs() const;
    static std::vector<KelvoTerminalSummary> mergeTerminalTabs(const std::vector<KelvoTerminalSummary>& remote,
        const std::vector<KelvoTerminalSummary>& attached, const std::set<std::string>& hiddenIDs = {});
    std::shared_ptr<KelvoShellSession> session(const std::string& terminalID) const;
    std::shared_ptr<KelvoShellSession> selectedSession() const;
    asio::awaitable<void> selectTerminal(KelvoTerminalSummary terminal);
    // Throws what the attach threw; starts a reconnection first on a lost connection.
    asio::awaitable<void> open(KelvoTerminalSummary terminal, bool takeover, bool readOnly = false);
    // Drops the tab at once; the host gets the detach when it takes it, or never.
    void detachSession(const std::shared_ptr<KelvoShellSession>& session, bool hideTab = true);

    // Shell operations.
    asio::awaitable<void> newShell();
    asio::awaitable<void> claimInput(std::shared_ptr<KelvoShellSession> session);
    asio::awaitable<void> closeTab(KelvoTerminalSummary terminal);
    asio::awaitable<void> renameTerminal(KelvoTerminalSummary terminal, std::string name);
    asio::awaitable<void> terminateTerminal(KelvoTerminalSummary terminal);

    // Reconnection after a lost connection (own protocol only).
    void beginReconnection(std::exception_ptr error);
    static std::uint64_t reconnectDelayNanoseconds(std::int64_t attempt);

    // Remote projects and their file tabs (KelvoHostWorkspaceProjects.cpp). Paths are raw
    // remote bytes; every change is saved at once, and nothing here touches the host. Lookups
    // answer null for no project and stay valid until the next change.
    const std::vector<KelvoRemoteProjectState>& remoteProjects() const { return remoteProjects_; }
    const std::optional<KelvoUUID>& selectedRemoteProjectID() const { return selectedRemoteProjectID_; }
    const KelvoRemoteProjectState* selectedRemoteProject() const;
    const KelvoRemoteProjectState* remoteProject(const KelvoUUID& id) const;
    KelvoUUID openRemoteProject(const std::string& rootPath, const std::string& displayName);
    void selectRemoteProject(const std::optional<KelvoUUID>& id);
    void updateRemoteProject(const KelvoRemoteProjectState& project);
    void updateRemoteProjectDirectory(const KelvoUUID& projectID, const std::string& path);
    void updateRemoteProjectExpandedDirectories(const KelvoUUID& projectID, const std::set<std::string>& paths);
    void openRemoteFile(const KelvoUUID& projectID, const std::string& path);
    void selectRemoteFile(const KelvoUUID& projectID, const std::optional<std::string>& path);
    void updateRemoteFilePosition(const KelvoUUID& projectID, const std::string& path, std::int64_t topVisibleLine);
    void closeRemoteFile(const KelvoUUID& projectID, std::string path);
    void closeOtherRemoteFiles(const KelvoUUID& projectID, std::string keeping);
    void closeRemoteFilesToRight(const KelvoUUID& projectID, std::string after);
    void closeRemoteProject(KelvoUUID id);

    // Remote files over the host's protocol, and the host's cache of text files.
    KelvoRemoteFileOperations& fileOperations() { return fileOperations_; }
    KelvoRemoteTextCache& remoteTextCache() { return *remoteTextCache_; }
    KelvoHostProtocol connectionProtocol() const override { return host_.connectionProtocol; }
    asio::awaitable<std::shared_ptr<KelvoClient>> currentFileClient() override;
    std::shared_ptr<KelvoSSHClient> currentSSHClient() override { return sshClient_; }
    void sshConnectionEnded(const std::shared_ptr<KelvoSSHClient>& ended) override;
    asio::awaitable<void> reconnectAfter(std::exception_ptr failure) override;
    void remoteFilesChanged(const std::vector<std::string>& paths) override;
    asio::awaitable<KelvoDownloadDescriptor> beginRemoteFileDownload(std::string path) override;
    asio::awaitable<KelvoRemoteFile> statRemoteFile(std::string path) override;
    asio::awaitable<void> downloadRemoteFile(KelvoDownloadDescriptor descriptor, std::filesystem::path destination,
        bool overwrite, KelvoDownloadProgress progress) override;
    asio::awaitable<void> downloadRemoteFile(KelvoRemoteFile file, std::filesystem::path destination, bool overwrite,
        KelvoDownloadProgress progress) override;

signals:
    void changed();
    // The project list, the selected project or a project's folders and tabs changed.
    void remoteProjectsChanged();

private:
    struct ServerSessionSnapshot {
        bool usesObjects = false;
        std::optional<std::string> defaultWorkspaceID;
        std::vector<KelvoTerminalSummary> visibleTerminals;
        std::vector<KelvoTerminalSummary> allTerminals;
    };
    enum class AttemptOutcome { succeeded,
        retry,
        protocolFailure };

    bool isSSH() const;
    void setStatus(KelvoWorkspaceStatus status);
    void handleOperationFailure(std::exception_ptr error);
    asio::awaitable<std::shared_ptr<KelvoClient>> makeClient(KelvoIdentity identity);
    static asio::awaitable<ServerSessionSnapshot> fetchServerSessionSnapshot(std::shared_ptr<KelvoClient> client);
    void apply(const ServerSessionSnapshot& snapshot);
    std::shared_ptr<KelvoShellSession> makeSession(KelvoTerminalSummary terminal,
        std::shared_ptr<KelvoTerminalAttaching> attachment);
    void attachmentDisconnected(const std::string& terminalID, std::exception_ptr error);
    asio::awaitable<void> newSSHShell();
    asio::awaitable<void> newKelvoShell();
    // The failure of the attempt, or null.
    asio::awaitable<std::exception_ptr> openSSHShell(std::shared_ptr<KelvoSSHClient> ssh);
    asio::awaitable<std::exception_ptr> spawnAndOpen(std::shared_ptr<KelvoClient> client);
    bool hasShellsToResume() const;
    static asio::awaitable<void> forgetSSHClientIfEnded(std::weak_ptr<KelvoHostWorkspace> weak,
        std::shared_ptr<KelvoSSHClient> ssh);
    static asio::awaitable<void> runReconnection(std::weak_ptr<KelvoHostWorkspace> weak,
        std::shared_ptr<KelvoMainThreadTask> task);
    asio::awaitable<void> reconnectSessions(std::shared_ptr<KelvoMainThreadTask> task);
    asio::awaitable<AttemptOutcome> reconnectAttempt(KelvoIdentity identity, const KelvoMainThreadTask& task,
        std::string& failureText);
    void endReconnection(const std::shared_ptr<KelvoMainThreadTask>& task);
    asio::awaitable<std::shared_ptr<KelvoTerminalAttaching>> reattach(KelvoClient& client, KelvoShellSession& session);
    // After a connect by hand: the sessions a failed reconnection left waiting.
    asio::awaitable<void> resumeWaitingSessions(std::shared_ptr<KelvoClient> client, std::set<std::string> active);
    asio::awaitable<std::shared_ptr<KelvoTerminalAttaching>> attachReadOnly(KelvoClient& client,
        KelvoShellSession& session);
    std::shared_ptr<KelvoTerminalAttaching> startAttachment(KelvoAttachedTerminal attached) const;
    static void detachInBackground(std::shared_ptr<KelvoTerminalAttaching> attachment,
        std::shared_ptr<asio::steady_timer> allDetached = nullptr, std::shared_ptr<std::size_t> left = nullptr);
    static asio::awaitable<void> detachThenCount(std::shared_ptr<KelvoTerminalAttaching> attachment,
        std::shared_ptr<asio::steady_timer> allDetached, std::shared_ptr<std::size_t> left);
    // Returns once every attachment has detached, or after `grace`.
    static asio::awaitable<void> detachWithinGrace(std::vector<std::shared_ptr<KelvoTerminalAttaching>> attachments,
        std::chrono::milliseconds grace);
    KelvoRemoteProjectState* findRemoteProject(const KelvoUUID& id);
    void persistRemoteProjects();
    void saveRemoteProjects();

    const KelvoHostProfile host_;
    const KelvoKeychain keychain_;
    KelvoRemoteProjectStore projectStore_;
    const KelvoIdentityUnlocked identityUnlocked_;
    const Options options_;

    KelvoWorkspaceStatus status_ = KelvoWorkspaceStatus::disconnected();
    std::vector<KelvoTerminalSummary> remoteTerminals_;
    std::vector<std::shared_ptr<KelvoShellSession>> sessions_;
    std::optional<std::string> selectedSessionID_;
    std::vector<KelvoRemoteProjectState> remoteProjects_;
    std::optional<KelvoUUID> selectedRemoteProjectID_;
    QTimer positionSave_;
    std::optional<std::string> errorMessage_;
    std::optional<std::string> readOnlyInputWarning_;
    std::set<std::string> hiddenTerminalIDs_;
    KelvoRemoteFileOperations fileOperations_{*this};
    std::unique_ptr<KelvoRemoteTextCache> remoteTextCache_;

    std::shared_ptr<KelvoClient> client_;
    std::shared_ptr<KelvoSSHClient> sshClient_;
    std::optional<KelvoIdentity> unlockedIdentity_;
    std::shared_ptr<KelvoMainThreadTask> reconnectTask_;
    std::optional<std::string> defaultServerWorkspaceID_;
    // Bumped by disconnect(): a connect or attach that finishes under an older one is dropped.
    std::uint64_t connectionGeneration_ = 0;
    // Attaches under way, per terminal, so that a second open waits for the first.
    std::map<std::string, std::shared_ptr<KelvoMainThreadTask>> opening_;
};

} // namespace kelvo
