/*
 * Builds the four requests and derives their dialog texts from kind and name alone. Each factory
 * fills just the id that fits its kind and leaves the other at its default, so code that carries a
 * request out must check kind before it reads an id.
 */
#include <KelvoUI/HostPage/KelvoHostOverviewAction.h>

namespace kelvo {

// The braces follow the order of the struct's fields: kind, terminal id, project id, name.
KelvoHostOverviewAction KelvoHostOverviewAction::detachTerminal(std::string id, std::string name)
{
    return {Kind::detachTerminal, std::move(id), {}, std::move(name)};
}

KelvoHostOverviewAction KelvoHostOverviewAction::terminateTerminal(std::string id, std::string name)
{
    return {Kind::terminateTerminal, std::move(id), {}, std::move(name)};
}

KelvoHostOverviewAction KelvoHostOverviewAction::detachProject(const KelvoUUID& id, std::string name)
{
    return {Kind::detachProject, {}, id, std::move(name)};
}

KelvoHostOverviewAction KelvoHostOverviewAction::deleteProject(const KelvoUUID& id, std::string name)
{
    return {Kind::deleteProject, {}, id, std::move(name)};
}

std::string KelvoHostOverviewAction::title() const
{
    switch (kind) {
    case Kind::detachTerminal: return "分离 Shell？";
    case Kind::terminateTerminal: return "结束 Shell？";
    case Kind::detachProject: return "分离 Files？";
    case Kind::deleteProject: return "删除 Files？";
    }
    // Reached only if kind holds no listed value; the switches have no default, so compilers can
    // warn when a new kind lacks a text.
    return {};
}

std::string KelvoHostOverviewAction::message() const
{
    switch (kind) {
    case Kind::detachTerminal: return "将从当前客户端分离“" + name + "”，远端 Shell 会继续运行。";
    case Kind::terminateTerminal: return "将结束远端 Shell“" + name + "”，此操作无法撤销。";
    case Kind::detachProject: return "将从标签栏分离“" + name + "”，仍可从主页重新打开。";
    case Kind::deleteProject: return "将关闭并移除 Files 项目“" + name + "”。";
    }
    return {};
}

std::string KelvoHostOverviewAction::actionTitle() const
{
    switch (kind) {
    case Kind::detachTerminal:
    case Kind::detachProject: return "分离";
    case Kind::terminateTerminal: return "结束 Shell";
    case Kind::deleteProject: return "删除 Files";
    }
    return {};
}

bool KelvoHostOverviewAction::destructive() const
{
    // Both detach requests can be undone by opening the item again.
    return kind == Kind::terminateTerminal || kind == Kind::deleteProject;
}

} // namespace kelvo
