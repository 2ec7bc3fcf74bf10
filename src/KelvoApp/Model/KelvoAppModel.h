#pragma once

// The model folder: the application model with saved hosts, keys, selection and host workspaces.

#include <KelvoApp/Model/KelvoAppModelWorkspace.h>
#include <KelvoApp/Sync/KelvoHostSyncSnapshot.h>
#include <KelvoApp/Sync/KelvoHostSyncStatus.h>
#include <KelvoApp/Sync/KelvoHostSyncStoring.h>
#include <KelvoCore/Trust/KelvoKeyAlgorithm.h>
#include <KelvoCore/Trust/KelvoKeyRecord.h>
#include <KelvoCore/Trust/KelvoKeychain.h>
#include <KelvoCore/Trust/KelvoSystemKeychainBackend.h>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSettings>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace kelvo {

// The application model of one main window: the saved hosts, the key list, the selection,
// one workspace per host used since the window opened, and host sync. Lives on the main thread;
// its coroutines run there and stop after a wait once the model is gone. Each published
// property has a change signal, emitted after every assignment, also of an equal value.
// Operations report no exceptions: failures reach errorMessage or hostSyncStatus.
class KelvoAppModel : public QObject {
    Q_OBJECT

public:
    static constexpr const char* hostsKey = "kelvo.hosts.v1";
    static constexpr const char* hostSyncStateKey = "kelvo.host-keychain-state.v1";
    static constexpr const char* legacyHostCloudStateKey = "kelvo.host-cloud-state.v1";
    static constexpr const char* keysKey = "kelvo.keys.v1";
    static constexpr const char* keyMetadataInitializedKey = "kelvo.keys.metadata-initialized.v1";
    // True once the user chose the 0600 file store for a session without a keyring service.
    static constexpr const char* fileKeyStoreKey = "kelvo.keys.file-store.v1";

    // Where new keys go: the keyring, nowhere (no keyring service, or one without a default
    // collection, and no file store chosen), or the file store.
    enum class KeyStoreStatus { keyring,
        keyringMissing,
        keyringWithoutCollection,
        fileStore };
    // When the keychain is first listed: while the model is made, or by the host-sync loop off the
    // main thread, where the keyring may take a session bus and its service a while to answer.
    enum class KeyListing { atOnce,
        offMainThread };
    // Where an unreadable stored host list is kept, so that no host is lost for good.
    static constexpr const char* unreadableHostsKey = "kelvo.hosts.v1.unreadable";

    // Loads everything stored and selects the first host; starts no task and no connection.
    // `keyStore` is the keychain's backend when it is the system one; without it the key store
    // is taken to be the keyring.
    KelvoAppModel(KelvoKeychain keychain, std::shared_ptr<QSettings> defaults,
        std::shared_ptr<KelvoHostSyncStoring> hostSyncStore, KelvoWorkspaceFactory makeWorkspace,
        std::shared_ptr<KelvoSystemKeychainBackend> keyStore = nullptr, QObject* parent = nullptr,
        KeyListing keyListing = KeyListing::atOnce);
    // The shared keychain, the application's settings and the shared host keychain store; the
    // keychain is listed off the main thread.
    explicit KelvoAppModel(KelvoWorkspaceFactory makeWorkspace, QObject* parent = nullptr);
    ~KelvoAppModel() override;

    // The application's settings: organisation "Kelvo", application "Kelvo Shell".
    static std::shared_ptr<QSettings> standardDefaults();
    // Puts the changes on disk. They go at once, except those made while the model loaded: they
    // wait for this call (the window's, after its first frame) or the model's end, as each write
    // waits for the disk twice. A start that changed nothing writes nothing.
    void flushDefaults();
    const std::shared_ptr<QSettings>& defaults() const { return defaults_; }

    const std::vector<KelvoHostProfile>& hosts() const { return hosts_; }
    const std::vector<KelvoKeyRecord>& keys() const { return keys_; }
    const std::optional<KelvoUUID>& selectedHostID() const { return selectedHostID_; }
    const std::shared_ptr<KelvoAppModelWorkspace>& selectedWorkspace() const { return selectedWorkspace_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(std::optional<std::string> message);
    const KelvoHostSyncStatus& hostSyncStatus() const { return hostSyncStatus_; }
    // The host's workspace, or null when it has none.
    std::shared_ptr<KelvoAppModelWorkspace> workspace(const KelvoUUID& hostID) const;

    // Hosts

    // Creates the host's workspace on first selection; never connects.
    void selectHost(std::optional<KelvoUUID> id);
    // Saving an existing host always replaces its workspace with a fresh, unconnected one.
    asio::awaitable<void> saveHost(KelvoHostProfile host);
    // Positions in hosts(); deleted hosts leave tombstones and their workspaces are disconnected.
    void deleteHosts(const std::set<std::size_t>& offsets);
    void deleteHost(const KelvoUUID& id);
    asio::awaitable<void> disconnectHost(KelvoUUID id);
    bool isHostConnected(const KelvoUUID& id) const;

    // Host sync

    // A pass now, then every 30 seconds, until the task is cancelled, each followed by a listing
    // of the keys. A pass that has begun runs to its end.
    asio::awaitable<void> runHostSyncLoop();
    // The first readable of the two stored states, else one live entry per host stamped now.
    static KelvoHostSyncSnapshot initialHostSyncSnapshot(const std::optional<QByteArray>& currentState,
        const std::optional<QByteArray>& legacyCloudState,
        const std::vector<KelvoHostProfile>& hosts,
        double now = KelvoHostSyncEntry::currentTime());

    // Keys

    asio::awaitable<void> createKey(std::string name, KelvoKeyAlgorithm algorithm = KelvoKeyAlgorithm::ed25519);
    void importKey(std::span<const std::uint8_t> data, const std::string& name, std::optional<KelvoUUID> replacing);
    void deleteKey(const KelvoKeyRecord& record);
    // The name trimmed; a name of spaces only changes nothing. A key this device holds is
    // renamed in the keychain too, a placeholder only here.
    void renameKey(const KelvoKeyRecord& record, const std::string& name);
    // Also finds where keys go now and whether the keyring is locked.
    void reloadKeys();
    KeyStoreStatus keyStoreStatus() const { return keyStoreStatus_; }
    // The folder of the file store; empty without a system key store.
    std::filesystem::path fileKeyStoreDirectory() const;
    // Keeps new keys in the file store from now on, and remembers the choice.
    void chooseFileKeyStore();
    // The last listing of the keys failed because the keyring is locked.
    bool keyringLocked() const { return keyringLocked_; }
    // Shows the keyring's own unlock prompt (off the main thread), or its prompt for a new default
    // collection where it has none, then reloads the keys.
    asio::awaitable<void> unlockKeyring();
    // The id an imported key is stored under: the named record when it is a placeholder or holds
    // the same key (else importedKeyMismatch), a record holding the same key, or a new id.
    static KelvoUUID importDestinationID(const std::string& publicKey, const std::optional<KelvoUUID>& replacing,
        const std::map<KelvoUUID, KelvoKeyRecord>& metadata);

signals:
    void hostsChanged();
    void keysChanged();
    void selectedHostIDChanged();
    void selectedWorkspaceChanged();
    void errorMessageChanged();
    void hostSyncStatusChanged();
    void keyStoreChanged();

private:
    void setHosts(std::vector<KelvoHostProfile> hosts);
    void setKeys(std::vector<KelvoKeyRecord> keys);
    void setSelectedHostID(std::optional<KelvoUUID> id);
    void setSelectedWorkspace(std::shared_ptr<KelvoAppModelWorkspace> workspace);
    void setHostSyncStatus(KelvoHostSyncStatus status);

    void loadHosts();
    void persistHosts();
    std::shared_ptr<KelvoAppModelWorkspace> makeWorkspace(const KelvoHostProfile& host);
    asio::awaitable<void> retireWorkspace(KelvoUUID id);
    void sortHosts();
    // Each sets its value unless the same one is stored; flushDefaults() puts the changes on disk.
    void writeData(const char* key, const std::string& bytes);
    void writeFlag(const char* key);
    void removeStored(const char* key);
    std::optional<QByteArray> storedData(const char* key) const;

    // True when no stored state was readable and the saved host list seeded it.
    bool loadHostSyncState();
    KelvoHostSyncSnapshot currentHostSyncSnapshot() const;
    static asio::awaitable<void> hostSyncLoop(QPointer<KelvoAppModel> alive);
    asio::awaitable<void> synchronizeHosts();
    // For passes started later on the executor, when the model may be gone.
    static asio::awaitable<void> synchronizeHostsIfAlive(QPointer<KelvoAppModel> model);
    void scheduleHostSync();
    static asio::awaitable<void> delayedHostSync(QPointer<KelvoAppModel> model);
    asio::awaitable<void> applyHostSyncSnapshot(KelvoHostSyncSnapshot snapshot);

    // What the keychain answered, read on any thread.
    struct KeyStoreReading {
        KeyStoreStatus status = KeyStoreStatus::keyring;
        std::vector<KelvoKeyRecord> records;
        std::optional<std::string> failure;
        bool locked = false;
    };
    std::function<KeyStoreReading()> keyStoreReader() const;
    asio::awaitable<KeyStoreReading> readKeyStoreOffMainThread() const;
    static KeyStoreStatus keyStoreStatusOf(KelvoSystemKeychainBackend* keyStore);
    void applyKeyStoreReading(KeyStoreReading reading);
    // Lists on a worker and applies the reading here, unless the keys changed meanwhile.
    static asio::awaitable<void> reloadKeysOffMainThread(QPointer<KelvoAppModel> model);
    // Off the main thread where the model lists keys so, else at once.
    static asio::awaitable<void> reloadKeysAfterPass(QPointer<KelvoAppModel> model);
    void publishKeys();
    void setKeyStoreStatus(KeyStoreStatus status);

    void loadKeyMetadata();
    void recoverReferencedKeyMetadataIfNeeded(bool force = false);
    void persistKeyMetadata();
    void updateKeyStoreStatus();
    void rememberKey(const KelvoKeyRecord& record);
    void rememberUnlockedKey(const KelvoUUID& id, const std::string& publicKey, const std::string& hostName);

    std::vector<KelvoHostProfile> hosts_;
    std::vector<KelvoKeyRecord> keys_;
    std::optional<KelvoUUID> selectedHostID_;
    std::shared_ptr<KelvoAppModelWorkspace> selectedWorkspace_;
    std::optional<std::string> errorMessage_;
    std::optional<std::string> lastKeyListingError_;
    KelvoHostSyncStatus hostSyncStatus_ = KelvoHostSyncStatus::localCache();
    std::map<KelvoUUID, std::shared_ptr<KelvoAppModelWorkspace>> workspaces_;
    std::set<KelvoUUID> retiringWorkspaceIDs_;
    // Cancelled when the retirement of that host's workspace has ended.
    std::map<KelvoUUID, std::shared_ptr<asio::steady_timer>> retirementsDone_;
    std::map<KelvoUUID, KelvoKeyRecord> keyMetadata_;
    std::map<KelvoUUID, KelvoHostSyncEntry> hostSyncEntries_;
    const KelvoKeychain keychain_;
    const std::shared_ptr<KelvoSystemKeychainBackend> keyStore_;
    KeyStoreStatus keyStoreStatus_ = KeyStoreStatus::keyring;
    const KeyListing keyListing_;
    // Counts writes of the key metadata, so that a listing read before one is not applied.
    std::uint64_t keyMetadataGeneration_ = 0;
    bool keyringLocked_ = false;
    const std::shared_ptr<QSettings> defaults_;
    const std::shared_ptr<KelvoHostSyncStoring> hostSyncStore_;
    const KelvoWorkspaceFactory makeWorkspace_;
    bool hostSyncInProgress_ = false;
    bool hostSyncPending_ = false;
    std::size_t unreadableHostCount_ = 0;
    bool loading_ = true;
    bool unflushedDefaults_ = false;
};

} // namespace kelvo
