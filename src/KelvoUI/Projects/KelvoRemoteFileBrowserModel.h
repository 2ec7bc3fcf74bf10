#pragma once

#include <KelvoApp/Files/KelvoTransfer.h>
#include <KelvoApp/Projects/KelvoRemoteProjectState.h>
#include <KelvoCore/Client/KelvoGitStatus.h>
#include <KelvoCore/Client/KelvoGitStatusIndex.h>
#include <KelvoCore/Client/KelvoRemoteFile.h>

#include <QCollatorSortKey>
#include <QObject>

#include <asio/cancellation_signal.hpp>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace kelvo {

class KelvoHostWorkspace;

// The file sidebar of one remote project: the trail from the root to the current folder, a
// tree of folders listed lazily one page at a time, the expanded folders, the Git status of
// the root, and the one running upload or preview download. Main thread only; owned through a
// shared pointer, and every operation keeps the model alive until it ends. Failures become
// errorMessage (gitStatusError for the Git status); cancellation is silent.
class KelvoRemoteFileBrowserModel : public QObject, public std::enable_shared_from_this<KelvoRemoteFileBrowserModel> {
    Q_OBJECT

public:
    static constexpr std::uint32_t pageSize = 500;

    struct Location {
        std::string title;
        std::string path;

        bool operator==(const Location&) const = default;
    };

    struct TreeItem {
        enum class Kind { file,
            loadMore };
        Kind kind;
        // The entry of a file row, shared with the folder's listing; for a load-more row only
        // its path (the folder) is set.
        std::shared_ptr<const KelvoRemoteFile> file;
        std::int64_t depth;

        const std::string& path() const { return file->path; }
    };

    KelvoRemoteFileBrowserModel(const KelvoRemoteProjectState& project,
        std::function<void(const std::string&)> directoryChanged,
        std::function<void(const std::set<std::string>&)> expansionChanged);

    const std::vector<Location>& locations() const { return locations_; }
    const Location& currentLocation() const { return locations_.back(); }
    const std::string& rootPath() const { return rootPath_; }
    // The rows the sidebar draws, depth first from the root's children; rebuilt on every call.
    std::vector<TreeItem> visibleTreeItems() const;
    // The listed children of a folder; none before its first page arrived.
    std::optional<std::vector<KelvoRemoteFile>> children(const std::string& directory) const;
    std::optional<std::string> nextCursor(const std::string& directory) const;
    const std::set<std::string>& loadingDirectories() const { return loadingDirectories_; }
    const std::set<std::string>& expandedDirectories() const { return expandedDirectories_; }
    bool loading() const { return loading_; }
    const std::optional<KelvoGitRepositoryStatus>& gitStatus() const { return gitStatus_; }
    // The marks of gitStatus() by path; empty without a status.
    const KelvoGitStatusIndex& gitMarks() const { return gitMarks_; }
    const std::optional<std::string>& gitStatusError() const { return gitStatusError_; }
    const std::optional<KelvoTransfer>& transfer() const { return transfer_; }
    const std::optional<std::filesystem::path>& previewURL() const { return previewURL_; }
    void setPreviewURL(std::optional<std::filesystem::path> url);
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(std::optional<std::string> message);

    // Browsing.
    asio::awaitable<void> load(std::shared_ptr<KelvoHostWorkspace> workspace, bool refresh = false);
    asio::awaitable<void> restoreTree(std::shared_ptr<KelvoHostWorkspace> workspace);
    asio::awaitable<void> toggle(KelvoRemoteFile file, std::shared_ptr<KelvoHostWorkspace> workspace);
    asio::awaitable<void> loadMoreChildren(std::string directory, std::shared_ptr<KelvoHostWorkspace> workspace);
    // Adds a page that arrived for the folder: entries already listed keep their first copy.
    void merge(const std::string& directory, std::vector<KelvoRemoteFile> files, std::string cursor);
    // These two throw their failures.
    asio::awaitable<void> loadChildren(std::string directory, std::shared_ptr<KelvoHostWorkspace> workspace);
    asio::awaitable<void> loadNextPage(std::string directory, std::shared_ptr<KelvoHostWorkspace> workspace);
    // The trail is rebuilt from the path: the root, then one location per component below it.
    void selectDirectory(const std::string& path);
    void open(const Location& location);
    void goUp();

    // Changes on the host, each listing the current folder again on success.
    asio::awaitable<void> monitorGitStatus(std::shared_ptr<KelvoHostWorkspace> workspace);
    asio::awaitable<void> refreshGitStatus(std::shared_ptr<KelvoHostWorkspace> workspace);
    asio::awaitable<void> createDirectory(std::string name, std::shared_ptr<KelvoHostWorkspace> workspace);
    asio::awaitable<void> rename(KelvoRemoteFile file, std::string name, std::shared_ptr<KelvoHostWorkspace> workspace);
    asio::awaitable<void> remove(KelvoRemoteFile file, std::shared_ptr<KelvoHostWorkspace> workspace);
    // One file after another into the current folder; the first failure ends the batch. Files
    // given while an upload runs join its queue, each for the folder current when it was given,
    // and this call returns at once.
    asio::awaitable<void> upload(std::vector<std::filesystem::path> localFiles,
        std::shared_ptr<KelvoHostWorkspace> workspace);
    // Downloads into the host's preview folder and publishes previewURL. Nothing is opened.
    asio::awaitable<void> preview(KelvoRemoteFile file, std::shared_ptr<KelvoHostWorkspace> workspace);
    asio::awaitable<void> preview(std::string path, std::shared_ptr<KelvoHostWorkspace> workspace);
    // Ends the transfer that transfer() shows, silently as any cancellation: an upload with the
    // files still waiting for it, or a preview download. Nothing when none runs.
    void cancelTransfer();

    // Folders first, then names as a file manager sorts them, then the path bytes.
    static bool fileTreeOrder(const KelvoRemoteFile& a, const KelvoRemoteFile& b);
    static std::size_t pathDepth(const std::string& path);

signals:
    void changed();

private:
    struct Entry {
        KelvoRemoteFile file;
        QCollatorSortKey key;
    };
    // Shared with the rows, so that moving and showing entries copies no names.
    using Child = std::shared_ptr<const Entry>;
    struct Listing {
        std::vector<Child> children;
        std::unordered_set<std::string> paths;
    };

    static QCollatorSortKey sortKey(const KelvoRemoteFile& file);
    static bool childOrder(const Child& a, const Child& b);
    void appendRows(const std::string& directory, std::int64_t depth, std::vector<TreeItem>& rows) const;
    void fail(const std::exception_ptr& failure);
    // A failed change is shown; a change that succeeded lists the current folder again.
    asio::awaitable<void> changeAndReload(asio::awaitable<void> change, std::shared_ptr<KelvoHostWorkspace> workspace);
    // An upload and a preview may run at once: each keeps its own record, and the upload's is
    // the one shown while it runs.
    enum class TransferKind { upload,
        preview };
    void setTransfer(TransferKind kind, std::optional<KelvoTransfer> transfer);
    std::function<void(std::uint64_t, std::uint64_t)> reportTransfer(TransferKind kind, std::string title);
    // Runs one transfer of the kind so that cancelTransfer() can end it.
    asio::awaitable<void> cancellable(TransferKind kind, asio::awaitable<void> transfer);

    std::vector<Location> locations_;
    std::map<std::string, Listing> childrenByDirectory_;
    std::map<std::string, std::string> nextCursorByDirectory_;
    std::set<std::string> loadingDirectories_;
    std::set<std::string> expandedDirectories_;
    std::optional<KelvoGitRepositoryStatus> gitStatus_;
    KelvoGitStatusIndex gitMarks_;
    std::optional<std::string> gitStatusError_;
    bool loading_ = false;
    std::optional<KelvoTransfer> transfer_;
    std::optional<KelvoTransfer> uploadTransfer_;
    std::optional<KelvoTransfer> previewTransfer_;
    std::shared_ptr<asio::cancellation_signal> uploadCancel_;
    std::shared_ptr<asio::cancellation_signal> previewCancel_;
    // Files waiting for the running upload, with the folder each goes into.
    std::deque<std::pair<std::filesystem::path, std::string>> pendingUploads_;
    bool uploading_ = false;
    std::optional<std::filesystem::path> previewURL_;
    std::optional<std::string> errorMessage_;
    const std::function<void(const std::string&)> directoryChanged_;
    const std::function<void(const std::set<std::string>&)> expansionChanged_;
    const std::string rootPath_;
};

} // namespace kelvo
