#pragma once

#include <KelvoCore/Support/KelvoUUID.h>

#include <string>

namespace kelvo {

// A request of the home overview that waits for confirmation: detach or end a shell, detach a
// project from the tab bar, or close a project. It holds only the id and the name shown.
struct KelvoHostOverviewAction {
    enum class Kind { detachTerminal,
        terminateTerminal,
        detachProject,
        deleteProject };

    static KelvoHostOverviewAction detachTerminal(std::string id, std::string name);
    static KelvoHostOverviewAction terminateTerminal(std::string id, std::string name);
    static KelvoHostOverviewAction detachProject(const KelvoUUID& id, std::string name);
    static KelvoHostOverviewAction deleteProject(const KelvoUUID& id, std::string name);

    Kind kind;
    // The shell's terminal id for the shell requests.
    std::string terminalID;
    // The project's id for the project requests.
    KelvoUUID projectID;
    std::string name;

    std::string title() const;
    // The name is quoted unchanged.
    std::string message() const;
    // The button that carries the request out; "取消" always follows it.
    std::string actionTitle() const;
    bool destructive() const;
};

} // namespace kelvo
