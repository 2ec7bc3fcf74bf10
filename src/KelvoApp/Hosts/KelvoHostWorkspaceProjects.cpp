// Remote projects and their file tabs: the list, the selection, and their saving.
#include <KelvoApp/Hosts/KelvoHostWorkspace.h>

#include <KelvoApp/Projects/KelvoRemoteProjectPath.h>

#include <QString>

#include <algorithm>

namespace kelvo {

namespace {

// What stays selected after the item at `index` was removed: the one that followed it, else
// the one that preceded it, else none. A selection of another item stays.
template <typename Items, typename Key, typename KeyOf>
std::optional<Key> selectionAfterRemoving(const Items& items, std::size_t index, bool removedWasSelected,
    const std::optional<Key>& selected, KeyOf keyOf)
{
    // The caller compares before or after the removal, but passes the result in, since the removed
    // item can no longer be asked for its key.
    if (!removedWasSelected)
        return selected;
    if (items.empty())
        return std::nullopt;
    // The items no longer contain the removed one. Removing index 1 of A, B, C leaves A, C and
    // min(1, 1) picks C; removing index 2 leaves A, B and min(2, 1) picks B.
    return keyOf(items[std::min(index, items.size() - 1)]);
}

std::vector<KelvoRemoteOpenFileState>::iterator findTab(KelvoRemoteProjectState& project, const std::string& path)
{
    return std::find_if(project.openFiles.begin(), project.openFiles.end(),
        [&](const KelvoRemoteOpenFileState& file) { return file.path == path; });
}

// Where the tab for `path` stands, or none when the project or the tab is missing.
std::optional<std::size_t> findTabIndex(KelvoRemoteProjectState* project, const std::string& path)
{
    if (!project)
        return std::nullopt;
    const auto tab = findTab(*project, path);
    if (tab == project->openFiles.end())
        return std::nullopt;
    return static_cast<std::size_t>(tab - project->openFiles.begin());
}

std::vector<KelvoRemoteOpenFileState>::iterator tabAt(KelvoRemoteProjectState& project, std::size_t index)
{
    return project.openFiles.begin() + static_cast<std::ptrdiff_t>(index);
}

} // namespace

// The pointer leads into the vector, so it holds only until a project is added or removed.
KelvoRemoteProjectState* KelvoHostWorkspace::findRemoteProject(const KelvoUUID& id)
{
    const auto found = std::find_if(remoteProjects_.begin(), remoteProjects_.end(),
        [&](const KelvoRemoteProjectState& project) { return project.id == id; });
    return found == remoteProjects_.end() ? nullptr : &*found;
}

const KelvoRemoteProjectState* KelvoHostWorkspace::remoteProject(const KelvoUUID& id) const
{
    for (const auto& project : remoteProjects_) {
        if (project.id == id)
            return &project;
    }
    return nullptr;
}

const KelvoRemoteProjectState* KelvoHostWorkspace::selectedRemoteProject() const
{
    return selectedRemoteProjectID_ ? remoteProject(*selectedRemoteProjectID_) : nullptr;
}

// Saves before signalling, so a slot that runs on either signal finds the new state already handed
// to the store. Scroll positions take the delayed path in updateRemoteFilePosition instead.
void KelvoHostWorkspace::persistRemoteProjects()
{
    saveRemoteProjects();
    emit remoteProjectsChanged();
    emit changed();
}

void KelvoHostWorkspace::saveRemoteProjects()
{
    // The snapshot below holds the scroll positions too, so a pending delayed save has nothing
    // left to write.
    positionSave_.stop();
    KelvoRemoteWorkspaceSnapshot snapshot;
    snapshot.projects = remoteProjects_;
    snapshot.selectedProjectID = selectedRemoteProjectID_;
    projectStore_.save(snapshot, host_.id);
}

KelvoUUID KelvoHostWorkspace::openRemoteProject(const std::string& rootPath, const std::string& displayName)
{
    // Projects are told apart by root path, compared as exact strings. For a root already listed
    // the project is just selected and the given displayName is ignored.
    const auto existing = std::find_if(remoteProjects_.begin(), remoteProjects_.end(),
        [&](const KelvoRemoteProjectState& project) { return project.rootPath == rootPath; });
    if (existing != remoteProjects_.end()) {
        selectedRemoteProjectID_ = existing->id;
    } else {
        // Invalid UTF-8 in the path becomes U+FFFD in the title.
        const std::string title = displayName.empty()
            ? QString::fromUtf8(rootPath.data(), static_cast<qsizetype>(rootPath.size())).toStdString()
            : displayName;
        remoteProjects_.emplace_back(rootPath, title);
        selectedRemoteProjectID_ = remoteProjects_.back().id;
    }
    // Copied before the signals go out, because a slot may change or clear the selection before
    // this method returns.
    const KelvoUUID id = *selectedRemoteProjectID_;
    persistRemoteProjects();
    return id;
}

void KelvoHostWorkspace::selectRemoteProject(const std::optional<KelvoUUID>& id)
{
    // An id that is not in the list clears the selection, so the selection never names a project
    // that is missing from the list.
    selectedRemoteProjectID_ = id && findRemoteProject(*id) ? id : std::nullopt;
    persistRemoteProjects();
}

// Replaces the whole listed state by the given one, matched by id. A project closed in the
// meantime is not added again.
void KelvoHostWorkspace::updateRemoteProject(const KelvoRemoteProjectState& project)
{
    KelvoRemoteProjectState* listed = findRemoteProject(project.id);
    if (!listed)
        return;
    *listed = project;
    persistRemoteProjects();
}

void KelvoHostWorkspace::updateRemoteProjectDirectory(const KelvoUUID& projectID, const std::string& path)
{
    KelvoRemoteProjectState* project = findRemoteProject(projectID);
    // A path outside the project root is ignored, which keeps the current directory within the
    // project.
    if (!project || !KelvoRemoteProjectPath::contains(path, project->rootPath))
        return;
    project->currentDirectory = path;
    persistRemoteProjects();
}

void KelvoHostWorkspace::updateRemoteProjectExpandedDirectories(const KelvoUUID& projectID,
    const std::set<std::string>& paths)
{
    KelvoRemoteProjectState* project = findRemoteProject(projectID);
    if (!project)
        return;
    // The given set replaces the old one rather than adding to it. Paths outside the root are
    // dropped one by one, and the others are still taken.
    project->expandedDirectories.clear();
    for (const auto& path : paths) {
        if (KelvoRemoteProjectPath::contains(path, project->rootPath))
            project->expandedDirectories.insert(path);
    }
    persistRemoteProjects();
}

void KelvoHostWorkspace::openRemoteFile(const KelvoUUID& projectID, const std::string& path)
{
    KelvoRemoteProjectState* project = findRemoteProject(projectID);
    if (!project || !KelvoRemoteProjectPath::contains(path, project->rootPath))
        return;
    // A file that is already open gets no second tab and keeps its stored scroll position; a new
    // one goes to the end. Either way it becomes the selected file.
    if (findTab(*project, path) == project->openFiles.end())
        project->openFiles.emplace_back(path);
    project->selectedFilePath = path;
    persistRemoteProjects();
}

void KelvoHostWorkspace::selectRemoteFile(const KelvoUUID& projectID, const std::optional<std::string>& path)
{
    KelvoRemoteProjectState* project = findRemoteProject(projectID);
    if (!project)
        return;
    // A path with no open tab clears the selection, as does no path at all, so the selected file
    // has a tab.
    project->selectedFilePath = path && findTab(*project, *path) != project->openFiles.end() ? path : std::nullopt;
    persistRemoteProjects();
}

void KelvoHostWorkspace::updateRemoteFilePosition(const KelvoUUID& projectID, const std::string& path,
    std::int64_t topVisibleLine)
{
    KelvoRemoteProjectState* project = findRemoteProject(projectID);
    // findTabIndex accepts a null project, so the one check below covers a missing project as well
    // as a missing tab.
    const auto index = findTabIndex(project, path);
    if (!index)
        return;
    // Nothing on screen shows the position, so no change is published; the save waits for the
    // scroll to settle. A running wait is not restarted, so a long scroll is saved as it goes.
    project->openFiles[*index].topVisibleLine = std::max<std::int64_t>(topVisibleLine, 0);
    if (!positionSave_.isActive())
        positionSave_.start();
}

// The path is taken by value because a caller may pass the string stored in the tab itself. It is
// compared with the selection after that tab has been erased.
void KelvoHostWorkspace::closeRemoteFile(const KelvoUUID& projectID, std::string path)
{
    KelvoRemoteProjectState* project = findRemoteProject(projectID);
    const auto index = findTabIndex(project, path);
    if (!index)
        return;
    project->openFiles.erase(tabAt(*project, *index));
    // Closing a tab in the background leaves the selection alone. With tabs a, b, c and b
    // selected, closing b selects c; closing the last remaining tab selects nothing.
    project->selectedFilePath = selectionAfterRemoving(project->openFiles, *index, project->selectedFilePath == path,
        project->selectedFilePath, [](const KelvoRemoteOpenFileState& file) { return file.path; });
    persistRemoteProjects();
}

void KelvoHostWorkspace::closeOtherRemoteFiles(const KelvoUUID& projectID, std::string keeping)
{
    KelvoRemoteProjectState* project = findRemoteProject(projectID);
    const auto index = findTabIndex(project, keeping);
    if (!index)
        return;
    // A copy, so the tab keeps its scroll position when the vector holding the original is
    // replaced.
    const KelvoRemoteOpenFileState kept = project->openFiles[*index];
    project->openFiles = {kept};
    project->selectedFilePath = keeping;
    persistRemoteProjects();
}

void KelvoHostWorkspace::closeRemoteFilesToRight(const KelvoUUID& projectID, std::string after)
{
    KelvoRemoteProjectState* project = findRemoteProject(projectID);
    const auto index = findTabIndex(project, after);
    // When the tab is already the last one nothing changes, so nothing is saved or signalled. With
    // three tabs, index 2 gives 2 + 1 == 3 and returns here.
    if (!index || *index + 1 == project->openFiles.size())
        return;
    project->openFiles.erase(tabAt(*project, *index + 1), project->openFiles.end());
    // The selection moves only if its own tab was among those erased; a selected tab to the left
    // of `after` stays selected.
    if (project->selectedFilePath && findTab(*project, *project->selectedFilePath) == project->openFiles.end())
        project->selectedFilePath = after;
    persistRemoteProjects();
}

// The id is taken by value because it is still compared with the selection after the erase, when a
// reference into the removed project would dangle.
void KelvoHostWorkspace::closeRemoteProject(KelvoUUID id)
{
    const auto found = std::find_if(remoteProjects_.begin(), remoteProjects_.end(),
        [&](const KelvoRemoteProjectState& project) { return project.id == id; });
    if (found == remoteProjects_.end())
        return;
    // Computed before the erase, which invalidates the iterator; the index then points at the
    // project that followed.
    const auto index = static_cast<std::size_t>(found - remoteProjects_.begin());
    remoteProjects_.erase(found);
    selectedRemoteProjectID_ = selectionAfterRemoving(remoteProjects_, index, selectedRemoteProjectID_ == id,
        selectedRemoteProjectID_, [](const KelvoRemoteProjectState& project) { return project.id; });
    persistRemoteProjects();
}

} // namespace kelvo
