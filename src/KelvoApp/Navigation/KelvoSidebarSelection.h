#pragma once

#include <KelvoCore/Support/KelvoUUID.h>

#include <string>
#include <variant>

namespace kelvo {

// What a window's sidebar has selected: a saved host by id, the local shell or the serial
// terminal. A window without a selection holds an empty optional of this.
class KelvoSidebarSelection {
public:
    struct LocalShell {
        bool operator==(const LocalShell&) const = default;
    };
    struct Serial {
        bool operator==(const Serial&) const = default;
    };

    static KelvoSidebarSelection host(const KelvoUUID& id) { return KelvoSidebarSelection(id); }
    static KelvoSidebarSelection localShell() { return KelvoSidebarSelection(LocalShell{}); }
    static KelvoSidebarSelection serial() { return KelvoSidebarSelection(Serial{}); }

    bool isHost() const { return std::holds_alternative<KelvoUUID>(value_); }
    bool isLocalShell() const { return std::holds_alternative<LocalShell>(value_); }
    bool isSerial() const { return std::holds_alternative<Serial>(value_); }
    // Only for a host selection.
    const KelvoUUID& hostID() const { return std::get<KelvoUUID>(value_); }

    bool operator==(const KelvoSidebarSelection&) const = default;

private:
    using Value = std::variant<KelvoUUID, LocalShell, Serial>;
    explicit KelvoSidebarSelection(Value value)
        : value_(std::move(value))
    {
    }
    Value value_;
};

// The tab shown on a host's page: its home overview, a remote terminal by id or an open remote
// project by id.
class KelvoHostWorkspaceTabID {
public:
    struct Home {
        bool operator==(const Home&) const = default;
    };
    struct Terminal {
        std::string id;
        bool operator==(const Terminal&) const = default;
    };
    struct Project {
        KelvoUUID id;
        bool operator==(const Project&) const = default;
    };

    static KelvoHostWorkspaceTabID home() { return KelvoHostWorkspaceTabID(Home{}); }
    static KelvoHostWorkspaceTabID terminal(std::string id) { return KelvoHostWorkspaceTabID(Terminal{std::move(id)}); }
    static KelvoHostWorkspaceTabID project(const KelvoUUID& id) { return KelvoHostWorkspaceTabID(Project{id}); }

    bool isHome() const { return std::holds_alternative<Home>(value_); }
    const Terminal* terminalTab() const { return std::get_if<Terminal>(&value_); }
    const Project* projectTab() const { return std::get_if<Project>(&value_); }

    bool operator==(const KelvoHostWorkspaceTabID&) const = default;

private:
    using Value = std::variant<Home, Terminal, Project>;
    explicit KelvoHostWorkspaceTabID(Value value)
        : value_(std::move(value))
    {
    }
    Value value_;
};

} // namespace kelvo
