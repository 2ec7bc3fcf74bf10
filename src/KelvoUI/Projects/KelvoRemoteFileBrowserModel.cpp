/*
 * Holds the state of a remote project's file browser: the folder tree, the breadcrumb trail, the
 * Git status and the running transfers, with changed() telling views to read it again. The tree is
 * filled page by page: loadNextPage() fetches, merge() sorts the page in and stores its cursor,
 * and visibleTreeItems() flattens the expanded folders into rows. Work on the host runs in
 * coroutines that hold shared_from_this() over their waits, so the model must be owned by a shared
 * pointer. Their failures are caught, the state is put right, and fail() then shows what is not a
 * cancellation; Git failures have a field of their own.
 */
#include <KelvoUI/Projects/KelvoRemoteFileBrowserModel.h>

#include <KelvoApp/Files/KelvoFileNameCollator.h>
#include <KelvoApp/Files/KelvoPreviewLocation.h>
#include <KelvoApp/Hosts/KelvoHostWorkspace.h>
#include <KelvoApp/Hosts/KelvoHostWorkspaceErrors.h>
#include <KelvoApp/Projects/KelvoRemoteProjectPath.h>
#include <KelvoApp/Support/KelvoMainThreadExecutor.h>
#include <KelvoApp/Support/KelvoTaskCancellation.h>
#include <KelvoApp/Text/KelvoFileName.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <QCollator>

#include <algorithm>
#include <chrono>

namespace kelvo {

namespace {

// A failure may not be awaited on inside a catch block, so it is carried out as a value.
asio::awaitable<std::exception_ptr> failureOf(asio::awaitable<void> work)
{
    try {
        co_await std::move(work);
    } catch (...) {
        co_return std::current_exception();
    }
    // Null stands for success, so callers can test the result directly and do their own waiting
    // outside the catch block.
    co_return nullptr;
}

bool isFolder(const KelvoRemoteFile& file) { return file.kind == KelvoRemoteFileKind::directory; }

std::vector<KelvoRemoteFileBrowserModel::Location> breadcrumbs(const KelvoRemoteProjectState& project)
{
    std::vector<KelvoRemoteFileBrowserModel::Location> locations;
    for (auto& crumb : KelvoRemoteProjectPath::breadcrumbs(project))
        locations.push_back({std::move(crumb.title), std::move(crumb.path)});
    return locations;
}

} // namespace

// Nothing is listed yet; restoreTree() or load() does that. Both callbacks are later called
// without a check, and an empty std::function would throw std::bad_function_call, so both have to
// be set.
KelvoRemoteFileBrowserModel::KelvoRemoteFileBrowserModel(const KelvoRemoteProjectState& project,
    std::function<void(const std::string&)> directoryChanged,
    std::function<void(const std::set<std::string>&)> expansionChanged)
    : locations_(breadcrumbs(project))
    , expandedDirectories_(project.expandedDirectories)
    , directoryChanged_(std::move(directoryChanged))
    , expansionChanged_(std::move(expansionChanged))
    , rootPath_(project.rootPath)
{
}

// ---- Reading the tree ---------------------------------------------------------------------------

std::vector<KelvoRemoteFileBrowserModel::TreeItem> KelvoRemoteFileBrowserModel::visibleTreeItems() const
{
    std::vector<TreeItem> rows;
    std::size_t listed = 0;
    for (const auto& [directory, listing] : childrenByDirectory_)
        listed += listing.children.size() + 1;
    // The extra one per listing is room for its "load more" row. A root with three children and a
    // listed subfolder with two reserves (3 + 1) + (2 + 1) = 7, which also covers folders that are
    // listed but collapsed.
    rows.reserve(listed);
    appendRows(rootPath_, 0, rows);
    return rows;
}

void KelvoRemoteFileBrowserModel::appendRows(const std::string& directory, std::int64_t depth,
    std::vector<TreeItem>& rows) const
{
    if (const auto children = childrenByDirectory_.find(directory); children != childrenByDirectory_.end()) {
        for (const Child& child : children->second.children) {
            // The aliasing constructor points at the file inside the entry while sharing ownership
            // of the whole entry. No file is copied, and a row stays valid after a refresh has
            // dropped the listing.
            rows.push_back({TreeItem::Kind::file, std::shared_ptr<const KelvoRemoteFile>(child, &child->file), depth});
            // Depth first: the rows of an expanded folder follow it directly, one level deeper. A
            // folder that is expanded but not yet listed adds no rows below itself.
            if (isFolder(child->file) && expandedDirectories_.contains(child->file.path))
                appendRows(child->file.path, depth + 1, rows);
        }
    }
    if (const auto cursor = nextCursorByDirectory_.find(directory);
        cursor != nextCursorByDirectory_.end() && !cursor->second.empty()) {
        // More pages are waiting, so a last row is added at the depth of the children. Its file
        // carries just the path of the folder whose next page is to be fetched.
        auto folder = std::make_shared<KelvoRemoteFile>();
        folder->path = directory;
        rows.push_back({TreeItem::Kind::loadMore, std::move(folder), depth});
    }
}

std::optional<std::vector<KelvoRemoteFile>> KelvoRemoteFileBrowserModel::children(const std::string& directory) const
{
    const auto found = childrenByDirectory_.find(directory);
    // No value means the folder has not been listed; a listed folder without entries gives an
    // empty vector instead.
    if (found == childrenByDirectory_.end())
        return std::nullopt;
    std::vector<KelvoRemoteFile> files;
    files.reserve(found->second.children.size());
    for (const Child& child : found->second.children)
        files.push_back(child->file);
    return files;
}

std::optional<std::string> KelvoRemoteFileBrowserModel::nextCursor(const std::string& directory) const
{
    const auto found = nextCursorByDirectory_.find(directory);
    // No value means that no page has been read yet, while an empty cursor means that the last
    // page has been.
    return found == nextCursorByDirectory_.end() ? std::nullopt : std::optional(found->second);
}

void KelvoRemoteFileBrowserModel::setPreviewURL(std::optional<std::filesystem::path> url)
{
    previewURL_ = std::move(url);
    emit changed();
}

void KelvoRemoteFileBrowserModel::setErrorMessage(std::optional<std::string> message)
{
    errorMessage_ = std::move(message);
    emit changed();
}

void KelvoRemoteFileBrowserModel::setTransfer(TransferKind kind, std::optional<KelvoTransfer> transfer)
{
    (kind == TransferKind::upload ? uploadTransfer_ : previewTransfer_) = std::move(transfer);
    // An upload takes precedence: while both run, the upload is shown, and when its slot is
    // emptied the preview's progress appears again. cancelTransfer() follows the same order.
    transfer_ = uploadTransfer_ ? uploadTransfer_ : previewTransfer_;
    emit changed();
}

void KelvoRemoteFileBrowserModel::fail(const std::exception_ptr& failure)
{
    // Cancellations end here without a message, so callers can pass on whatever they caught.
    if (!KelvoRemoteFileOperations::isCancellation(failure))
        setErrorMessage(userText(failure));
}

// ---- Order --------------------------------------------------------------------------------------

QCollatorSortKey KelvoRemoteFileBrowserModel::sortKey(const KelvoRemoteFile& file)
{
    return kelvoFileNameCollator().sortKey(QString::fromStdString(file.name()));
}

bool KelvoRemoteFileBrowserModel::childOrder(const Child& a, const Child& b)
{
    // Folders come before files, so a folder "b" precedes a file "a". Within each group the
    // collation key decides, and names that collate as equal fall back to the path, which keeps
    // their order the same from one listing to the next.
    if (isFolder(a->file) != isFolder(b->file))
        return isFolder(a->file);
    if (const int order = a->key.compare(b->key); order != 0)
        return order < 0;
    return a->file.path < b->file.path;
}

bool KelvoRemoteFileBrowserModel::fileTreeOrder(const KelvoRemoteFile& a, const KelvoRemoteFile& b)
{
    // Both sort keys are computed anew for one comparison; merge() sorts by the keys stored in the
    // entries instead.
    return childOrder(std::make_shared<const Entry>(Entry{a, sortKey(a)}),
        std::make_shared<const Entry>(Entry{b, sortKey(b)}));
}

std::size_t KelvoRemoteFileBrowserModel::pathDepth(const std::string& path)
{
    // Depth is the number of slashes: "src" gives 0 and "src/a/b" gives 2.
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// ---- Listing ------------------------------------------------------------------------------------

void KelvoRemoteFileBrowserModel::merge(const std::string& directory, std::vector<KelvoRemoteFile> files,
    std::string cursor)
{
    // Creates the listing if there is none, even for a page without files, so an empty folder
    // counts as listed and loadChildren() does not fetch it again.
    Listing& listing = childrenByDirectory_[directory];
    std::vector<Child>& children = listing.children;
    // The page is sorted on its own and merged in, so a large folder costs one pass per page.
    std::vector<Child> page;
    for (auto& file : files) {
        // insert() reports false for a path already listed, so an entry that turns up on two pages
        // is kept once, in its first form.
        if (listing.paths.insert(file.path).second) {
            // The key is taken first, because the next line moves the file away.
            QCollatorSortKey key = sortKey(file);
            page.push_back(std::make_shared<const Entry>(Entry{std::move(file), std::move(key)}));
        }
    }
    std::stable_sort(page.begin(), page.end(), childOrder);
    // Kept as an index because insert() may reallocate. With children a, c and a page b, d the
    // middle is 2; appending gives a, c, b, d, and the merge of the two sorted halves gives a, b,
    // c, d.
    const auto middle = static_cast<std::ptrdiff_t>(children.size());
    children.insert(children.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    std::inplace_merge(children.begin(), children.begin() + middle, children.end(), childOrder);
    nextCursorByDirectory_[directory] = std::move(cursor);
    emit changed();
}

asio::awaitable<void> KelvoRemoteFileBrowserModel::loadNextPage(std::string directory,
    std::shared_ptr<KelvoHostWorkspace> workspace)
{
    auto self = shared_from_this();
    // A second request for a folder already being fetched returns at once without waiting for the
    // first; otherwise both would ask for the same page.
    if (loadingDirectories_.contains(directory))
        co_return;
    const auto cursor = nextCursorByDirectory_.find(directory);
    // An empty stored cursor marks the end of the folder, whereas a missing one means that the
    // first page is still to come.
    if (cursor != nextCursorByDirectory_.end() && cursor->second.empty())
        co_return;
    std::string from = cursor == nextCursorByDirectory_.end() ? std::string() : cursor->second;
    loadingDirectories_.insert(directory);
    emit changed();
    std::exception_ptr failure;
    KelvoFileListPage page;
    try {
        page = co_await workspace->fileOperations().listRemoteFilePage(directory, std::move(from), pageSize);
    } catch (...) {
        failure = std::current_exception();
    }
    // Done on success and failure alike and before changed() goes out: a folder left in the set
    // would be refused by the check above from then on.
    loadingDirectories_.erase(directory);
    if (failure)
        emit changed();
    else
        merge(directory, std::move(page.files), std::move(page.nextCursor));
    // Rethrown only once the state is consistent again; whether to show the failure is left to the
    // caller.
    if (failure)
        std::rethrow_exception(failure);
}

asio::awaitable<void> KelvoRemoteFileBrowserModel::loadChildren(std::string directory,
    std::shared_ptr<KelvoHostWorkspace> workspace)
{
    auto self = shared_from_this();
    // A listed folder is answered from memory. A failed first page stores no listing, so the next
    // call tries again.
    if (!childrenByDirectory_.contains(directory))
        co_await loadNextPage(std::move(directory), std::move(workspace));
}

asio::awaitable<void> KelvoRemoteFileBrowserModel::load(std::shared_ptr<KelvoHostWorkspace> workspace, bool refresh)
{
    auto self = shared_from_this();
    loading_ = true;
    // Copied because the user may move to another folder while the listing is under way.
    const std::string path = currentLocation().path;
    if (refresh) {
        childrenByDirectory_.erase(path);
        // The cursor has to go together with the children: a leftover empty one would make
        // loadNextPage() return without listing anything. Listings of other folders stay in
        // memory.
        nextCursorByDirectory_.erase(path);
    }
    emit changed();
    const std::exception_ptr failure = co_await failureOf(loadChildren(path, std::move(workspace)));
    loading_ = false;
    emit changed();
    if (failure)
        fail(failure);
}

asio::awaitable<void> KelvoRemoteFileBrowserModel::restoreTree(std::shared_ptr<KelvoHostWorkspace> workspace)
{
    auto self = shared_from_this();
    // Works on a copy, since toggle() may change the set while a listing is awaited.
    std::vector<std::string> paths(expandedDirectories_.begin(), expandedDirectories_.end());
    // Shallow folders come first, so "src" is listed before "src/a" and the tree fills from the
    // top down.
    std::stable_sort(paths.begin(), paths.end(),
        [](const std::string& a, const std::string& b) { return pathDepth(a) < pathDepth(b); });
    std::exception_ptr failure;
    try {
        co_await loadChildren(rootPath_, workspace);
        for (const auto& path : paths) {
            if (path == rootPath_)
                continue;
            // Folders already listed return without contacting the host, so cancellation is
            // checked explicitly before each one.
            co_await KelvoRemoteFileOperations::throwIfCancelled();
            co_await loadChildren(path, workspace);
        }
    } catch (...) {
        // The first failure ends the restoring; the paths after it stay expanded but unlisted.
        failure = std::current_exception();
    }
    if (failure)
        fail(failure);
}

asio::awaitable<void> KelvoRemoteFileBrowserModel::toggle(KelvoRemoteFile file,
    std::shared_ptr<KelvoHostWorkspace> workspace)
{
    auto self = shared_from_this();
    if (!isFolder(file))
        co_return;
    // The clicked folder becomes the current one whether it is about to open or to close.
    selectDirectory(file.path);
    // erase() returns 1 if the folder was expanded, which makes this a collapse. Its listing is
    // kept, so expanding it again needs no request.
    if (expandedDirectories_.erase(file.path)) {
        emit changed();
        expansionChanged_(expandedDirectories_);
        co_return;
    }
    // Marked as expanded before the listing arrives, so the row changes at once and its children
    // appear as soon as merge() stores them.
    expandedDirectories_.insert(file.path);
    emit changed();
    const std::exception_ptr failure = co_await failureOf(loadChildren(file.path, std::move(workspace)));
    // A cancelled expansion is not passed to expansionChanged_, while one that failed otherwise is
    // shown as an error and still passed on.
    if (KelvoRemoteFileOperations::isCancellation(failure))
        co_return;
    if (failure)
        fail(failure);
    expansionChanged_(expandedDirectories_);
}

asio::awaitable<void> KelvoRemoteFileBrowserModel::loadMoreChildren(std::string directory,
    std::shared_ptr<KelvoHostWorkspace> workspace)
{
    auto self = shared_from_this();
    const std::exception_ptr failure = co_await failureOf(loadNextPage(std::move(directory), std::move(workspace)));
    if (failure)
        fail(failure);
}

// ---- Breadcrumbs --------------------------------------------------------------------------------

void KelvoRemoteFileBrowserModel::selectDirectory(const std::string& path)
{
    // A temporary state that serves just to have the trail computed from root to path. The first
    // entry of the trail is the root, so its title is carried over from there.
    KelvoRemoteProjectState shown(KelvoUUID(), rootPath_, locations_.front().title, path);
    locations_ = breadcrumbs(shown);
    emit changed();
    directoryChanged_(path);
}

void KelvoRemoteFileBrowserModel::open(const Location& location)
{
    const auto found = std::find(locations_.begin(), locations_.end(), location);
    // A location that is no longer on the trail is ignored, and directoryChanged_ is not told.
    if (found == locations_.end())
        return;
    locations_.erase(found + 1, locations_.end());
    emit changed();
    directoryChanged_(location.path);
}

void KelvoRemoteFileBrowserModel::goUp()
{
    // The root entry stays, because currentLocation() and selectDirectory() rely on the trail
    // having a first entry.
    if (locations_.size() == 1)
        return;
    locations_.pop_back();
    emit changed();
    directoryChanged_(locations_.back().path);
}

// ---- Git status ---------------------------------------------------------------------------------

asio::awaitable<void> KelvoRemoteFileBrowserModel::refreshGitStatus(std::shared_ptr<KelvoHostWorkspace> workspace)
{
    auto self = shared_from_this();
    std::exception_ptr failure;
    std::optional<KelvoGitRepositoryStatus> status;
    try {
        status = co_await workspace->fileOperations().remoteGitStatus(rootPath_);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled poll says nothing about the repository, so the status and marks found last are
    // left alone.
    if (KelvoRemoteFileOperations::isCancellation(failure))
        co_return;
    if (failure) {
        gitStatus_.reset();
        gitMarks_ = {};
        // Goes to its own field and not through fail(), so a poll that keeps failing does not set
        // errorMessage_ every few seconds.
        gitStatusError_ = userText(failure);
    } else {
        // A poll that finds the same status keeps its index.
        if (gitStatus_ != status)
            gitMarks_ = KelvoGitStatusIndex(*status);
        // Moved last, because the comparison and the index above still read it.
        gitStatus_ = std::move(status);
        gitStatusError_.reset();
    }
    emit changed();
}

asio::awaitable<void> KelvoRemoteFileBrowserModel::monitorGitStatus(std::shared_ptr<KelvoHostWorkspace> workspace)
{
    auto self = shared_from_this();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        // refreshGitStatus() returns normally when it is cancelled, so the loop has to look for
        // the cancellation itself.
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none)
            co_return;
        co_await refreshGitStatus(workspace);
        // The pause begins when a refresh has finished, so polls do not overlap: a refresh of two
        // seconds puts the starts seven seconds apart.
        timer.expires_after(std::chrono::seconds(5));
        std::error_code error;
        // A cancelled wait arrives as an error code instead of an exception and ends the loop
        // quietly.
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
        if (error)
            co_return;
    }
}

// ---- Changes on the host ------------------------------------------------------------------------

asio::awaitable<void> KelvoRemoteFileBrowserModel::changeAndReload(asio::awaitable<void> change,
    std::shared_ptr<KelvoHostWorkspace> workspace)
{
    // Takes no share of the model itself; its callers hold one over this wait. After a failure the
    // listing is left as it was.
    if (const std::exception_ptr failure = co_await failureOf(std::move(change))) {
        setErrorMessage(userText(failure));
        co_return;
    }
    co_await load(std::move(workspace), true);
}

asio::awaitable<void> KelvoRemoteFileBrowserModel::createDirectory(std::string name,
    std::shared_ptr<KelvoHostWorkspace> workspace)
{
    auto self = shared_from_this();
    if (name.empty())
        co_return;
    // The workspace is copied and not moved, because the other argument reads it in the same call
    // and the order in which arguments are evaluated is unspecified.
    co_await changeAndReload(
        workspace->fileOperations().createRemoteDirectory(currentLocation().path, std::move(name)), workspace);
}

asio::awaitable<void> KelvoRemoteFileBrowserModel::rename(KelvoRemoteFile file, std::string name,
    std::shared_ptr<KelvoHostWorkspace> workspace)
{
    auto self = shared_from_this();
    if (name.empty())
        co_return;
    // The new name goes with the file's own parent folder and not with currentLocation(), as a row
    // of the tree can lie deeper than the current folder.
    co_await changeAndReload(
        workspace->fileOperations().renameRemoteFile(
            file, std::string(KelvoFileName::deletingLastPathComponent(file.path)), std::move(name)),
        workspace);
}

asio::awaitable<void> KelvoRemoteFileBrowserModel::remove(KelvoRemoteFile file,
    std::shared_ptr<KelvoHostWorkspace> workspace)
{
    auto self = shared_from_this();
    co_await changeAndReload(workspace->fileOperations().removeRemoteFile(std::move(file)), workspace);
}

std::function<void(std::uint64_t, std::uint64_t)> KelvoRemoteFileBrowserModel::reportTransfer(TransferKind kind,
    std::string title)
{
    // The callback travels with the transfer, so it holds the model weakly: it does not prolong
    // the model's life and does nothing once the model is gone.
    std::weak_ptr<KelvoRemoteFileBrowserModel> weak = weak_from_this();
    return [weak, kind, title = std::move(title)](std::uint64_t done, std::uint64_t total) {
        if (auto model = weak.lock())
            model->setTransfer(kind, KelvoTransfer{title, done, total});
    };
}

asio::awaitable<void> KelvoRemoteFileBrowserModel::cancellable(TransferKind kind, asio::awaitable<void> transfer)
{
    // The transfer is spawned with a signal of its own, so cancelTransfer() can stop it without
    // cancelling the coroutine that waits for it. The local share keeps the signal alive until the
    // wait is over.
    auto signal = std::make_shared<asio::cancellation_signal>();
    (kind == TransferKind::upload ? uploadCancel_ : previewCancel_) = signal;
    const std::exception_ptr failure = co_await failureOf(asio::co_spawn(co_await asio::this_coro::executor,
        std::move(transfer), asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable)));
    auto& current = kind == TransferKind::upload ? uploadCancel_ : previewCancel_;
    // Another transfer of the same kind may have stored its signal during the wait; clearing that
    // one would make the newer transfer impossible to cancel.
    if (current == signal)
        current.reset();
    if (failure)
        std::rethrow_exception(failure);
}

void KelvoRemoteFileBrowserModel::cancelTransfer()
{
    // Picks the transfer that setTransfer() shows, so with both running the upload is cancelled
    // and the preview goes on.
    const auto& shown = uploadTransfer_ ? uploadCancel_ : previewCancel_;
    if (shown)
        cancelTask(*shown);
}

asio::awaitable<void> KelvoRemoteFileBrowserModel::upload(std::vector<std::filesystem::path> localFiles,
    std::shared_ptr<KelvoHostWorkspace> workspace)
{
    auto self = shared_from_this();
    // The target folder is fixed when the files are queued, so moving elsewhere afterwards does
    // not redirect them.
    for (auto& local : localFiles)
        pendingUploads_.emplace_back(std::move(local), currentLocation().path);
    // An upload loop is already running and will reach the files just queued, so this call can
    // end.
    if (uploading_)
        co_return;
    uploading_ = true;
    while (!pendingUploads_.empty()) {
        // Moved out of the queue before the entry is popped, since both values are needed
        // throughout the transfer.
        const auto [local, folder] = std::move(pendingUploads_.front());
        pendingUploads_.pop_front();
        const std::string title = "正在上传 " + local.filename().string();
        setTransfer(TransferKind::upload, KelvoTransfer{title, 0, 0});
        if (const std::exception_ptr failure = co_await failureOf(cancellable(TransferKind::upload,
                workspace->fileOperations().uploadRemoteFile(
                    local, folder, false, reportTransfer(TransferKind::upload, title))))) {
            // A failure or a cancellation drops the rest of the queue: if the second of five files
            // fails, the last three are not sent. uploading_ must be reset as well, or later calls
            // would queue files that nobody sends.
            pendingUploads_.clear();
            uploading_ = false;
            setTransfer(TransferKind::upload, std::nullopt);
            fail(failure);
            co_return;
        }
    }
    uploading_ = false;
    setTransfer(TransferKind::upload, std::nullopt);
    // One refresh after the whole queue instead of one per file; without the refresh flag the
    // listing in memory would hide the new files.
    co_await load(std::move(workspace), true);
}

asio::awaitable<void> KelvoRemoteFileBrowserModel::preview(KelvoRemoteFile file,
    std::shared_ptr<KelvoHostWorkspace> workspace)
{
    auto self = shared_from_this();
    if (isFolder(file))
        co_return;
    std::exception_ptr failure;
    try {
        // Inside the try block, so a failure to work out the destination is reported like a failed
        // download.
        const std::filesystem::path destination = KelvoPreviewLocation::previewCacheURL(file, workspace->id());
        const std::string title = "正在准备 " + file.name();
        setTransfer(TransferKind::preview, KelvoTransfer{title, 0, file.size});
        co_await cancellable(TransferKind::preview,
            workspace->fileOperations().downloadRemoteFile(file, destination, true,
                reportTransfer(TransferKind::preview, title), KelvoPreviewLocation::largestPreview));
        // Progress is taken down before the path is published, so whoever reacts to the path no
        // longer finds this transfer shown.
        setTransfer(TransferKind::preview, std::nullopt);
        setPreviewURL(destination);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // previewURL_ is left untouched here, so a failed or cancelled download does not present a
        // file.
        setTransfer(TransferKind::preview, std::nullopt);
        fail(failure);
    }
}

asio::awaitable<void> KelvoRemoteFileBrowserModel::preview(std::string path,
    std::shared_ptr<KelvoHostWorkspace> workspace)
{
    auto self = shared_from_this();
    std::optional<KelvoRemoteFile> file;
    std::exception_ptr failure;
    try {
        // A bare path lacks the kind and size the other overload needs, so they are asked for
        // first. If the path turns out to be a folder, that overload returns without doing
        // anything.
        file = co_await workspace->fileOperations().statRemoteFile(std::move(path));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        fail(failure);
        co_return;
    }
    co_await preview(std::move(*file), std::move(workspace));
}

} // namespace kelvo
