#pragma once

// The projects folder: remote project folders and file tabs, their snapshot and store.

#include <KelvoApp/Projects/KelvoRemoteOpenFileState.h>
#include <KelvoCore/Support/KelvoUUID.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// One open project folder of a host. Paths are raw remote bytes. Nothing is validated here:
// the workspace's operations keep the folders and tabs inside the root.
struct KelvoRemoteProjectState {
    KelvoUUID id;
    std::string rootPath;
    std::string displayName;
    std::string currentDirectory;
    std::set<std::string> expandedDirectories;
    std::vector<KelvoRemoteOpenFileState> openFiles;
    std::optional<std::string> selectedFilePath;

    // Without a current directory the project starts at its root.
    KelvoRemoteProjectState(KelvoUUID id, std::string rootPath, std::string displayName,
        std::optional<std::string> currentDirectory = std::nullopt,
        std::set<std::string> expandedDirectories = {},
        std::vector<KelvoRemoteOpenFileState> openFiles = {},
        std::optional<std::string> selectedFilePath = std::nullopt);
    // A project with a new random id, at its root, with no tabs.
    KelvoRemoteProjectState(std::string rootPath, std::string displayName);

    bool operator==(const KelvoRemoteProjectState&) const = default;
};

// All remote projects of one host, in tab order, and the selected one.
struct KelvoRemoteWorkspaceSnapshot {
    // The only format version written, and the highest read.
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;
    std::vector<KelvoRemoteProjectState> projects;
    std::optional<KelvoUUID> selectedProjectID;

    // Version 1, the first project of each id, and a selection naming a kept project (the
    // first one when the selection names none), absent only without projects. Negative tab
    // positions, which only a stored document can carry, become 0.
    KelvoRemoteWorkspaceSnapshot normalized() const;

    // The compact UTF-8 JSON document: byte strings as Base64, ids in upper case, optional
    // members left out when absent. Invalid UTF-8 in a title is written as U+FFFD, so
    // encoding never fails.
    std::string encoded() const;
    // Exactly what the document says, or nothing when any rule of the format is broken.
    static std::optional<KelvoRemoteWorkspaceSnapshot> decode(std::string_view document);

    bool operator==(const KelvoRemoteWorkspaceSnapshot&) const = default;
};

} // namespace kelvo
