#pragma once

// The text folder: the remote text cache in memory and on disk, decoding and syntax highlighting.

#include <KelvoApp/Text/KelvoRemoteTextDiskLevel.h>
#include <KelvoApp/Text/KelvoRemoteTextDocument.h>
#include <KelvoApp/Text/KelvoRemoteTextMemoryLevel.h>
#include <KelvoApp/Text/KelvoRemoteTextWorkspace.h>
#include <KelvoCore/Client/KelvoRemoteFile.h>
#include <KelvoCore/Support/KelvoUUID.h>

#include <QObject>
#include <QPointer>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// One host's cache of remote text files for display, on the main thread. It answers at once
// from its state (document, loading flag, last error, generation of a path) and runs the load
// that brings a path up to date from memory, from the copy on disk, or by download, the host's
// version of the file deciding whether anything is downloaded. Paths are the remote path's
// bytes, compared byte for byte. Observers follow revisionChanged and read the lookups again.
class KelvoRemoteTextCache : public QObject {
    Q_OBJECT
    Q_PROPERTY(quint64 revision READ revision NOTIFY revisionChanged)

public:
    static constexpr std::uint64_t maximumFileSize = 5'242'880;
    static constexpr std::int64_t memoryLimit = 33'554'432;
    static constexpr std::int64_t diskLimit = 268'435'456;

    struct Decoded {
        std::vector<std::string> lines; // never empty
        std::string encodingName;
    };

    explicit KelvoRemoteTextCache(KelvoUUID hostID, QObject* parent = nullptr);

    std::uint64_t revision() const { return revision_; }
    const KelvoUUID& hostID() const { return hostID_; }

    // The held document, or null; valid until the next change of revision.
    const KelvoRemoteTextDocument* document(const std::string& path) const { return memory_.document(path); }
    bool isLoading(const std::string& path) const { return loadingPaths_.contains(path); }
    std::optional<std::string> errorMessage(const std::string& path) const;
    // How often the path was invalidated since the cache was made.
    std::uint64_t generation(const std::string& path) const;

    // Marks the paths for a check with the host at their next load; what is held stays readable
    // and a running load goes on. Publishes once when there was any path.
    template <std::ranges::input_range Paths>
    void invalidate(const Paths& paths)
    {
        bool any = false;
        for (const auto& path : paths) {
            markInvalidated(std::string(path));
            any = true;
        }
        if (any)
            publish();
    }

    // Loads run on the main thread whatever the caller's executor, and never fail: a failure
    // becomes the path's error text, a cancellation ends the load silently (a caller cancelled
    // before it awaits the load is refused by Asio's own check, and the load never begins). The
    // workspace is the cache's own host workspace, which owns the cache.
    asio::awaitable<void> load(std::string path, KelvoRemoteTextWorkspace& workspace, bool force = false);
    // Invalidates the path, then loads it with force.
    asio::awaitable<void> reload(std::string path, KelvoRemoteTextWorkspace& workspace);

    // Lines and encoding of a file's bytes by their byte-order mark; anything that is not strict
    // UTF-8 or UTF-16 fails with unsupportedEncoding.
    static Decoded decode(std::string_view bytes);
    // Fails with tooLarge above maximumFileSize.
    static void validateSize(std::uint64_t size);
    // The version of a file on an SSH host: SHA-256 of its size and modification time.
    static std::string metadataVersion(const KelvoRemoteFile& file);

signals:
    void revisionChanged();

private:
    asio::awaitable<void> reloadOnMainThread(std::string path, KelvoRemoteTextWorkspace& workspace);
    asio::awaitable<void> loadOnMainThread(std::string path, KelvoRemoteTextWorkspace& workspace, bool force);
    asio::awaitable<void> bringUpToDate(const std::string& path, KelvoRemoteTextWorkspace& workspace, bool force,
        const QPointer<KelvoRemoteTextCache>& alive);
    // The file's current version as the host reports it, with what its download needs.
    struct RemoteVersion {
        std::string version;
        std::optional<KelvoDownloadDescriptor> descriptor; // own protocol
        std::optional<KelvoRemoteFile> file; // SSH
    };

    asio::awaitable<RemoteVersion> remoteVersion(const std::string& path, KelvoRemoteTextWorkspace& workspace,
        const QPointer<KelvoRemoteTextCache>& alive);
    // Serves a held or stored document of that version, if there is one.
    bool confirmKnownVersion(const std::string& path, const std::string& version);
    asio::awaitable<void> download(const RemoteVersion& remote, KelvoRemoteTextWorkspace& workspace,
        const KelvoRemoteTextDiskLevel::Locations& locations,
        const QPointer<KelvoRemoteTextCache>& alive);
    void showStoredCopy(const std::string& path);
    bool serveFromMemory(const std::string& path);
    void store(KelvoRemoteTextDocument document, const std::string& path);
    void finish(const std::string& path, const std::exception_ptr& failure);
    void markInvalidated(std::string path);
    void publish();

    std::uint64_t revision_ = 0;
    KelvoUUID hostID_;
    KelvoRemoteTextMemoryLevel memory_;
    KelvoRemoteTextDiskLevel disk_;
    std::map<std::string, std::string> errors_;
    std::set<std::string> invalidatedPaths_;
    std::set<std::string> loadingPaths_;
    std::map<std::string, std::uint64_t> generations_;
};

} // namespace kelvo
