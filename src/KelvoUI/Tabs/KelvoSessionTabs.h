#pragma once

#include <KelvoCore/Support/KelvoUUID.h>
#include <KelvoUI/Tabs/KelvoTerminalWorkspaceState.h>

#include <QString>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace kelvo {

// The sessions of a workspace whose sessions each fill one tab, in tab order, with the selected one.
template <typename Session>
class KelvoSessionTabs {
public:
    const std::vector<std::shared_ptr<Session>>& sessions() const { return sessions_; }
    const std::optional<KelvoUUID>& selectedID() const { return selectedID_; }
    void select(std::optional<KelvoUUID> id) { selectedID_ = id; }
    Session* selected() const { return selectedID_ ? find(*selectedID_) : nullptr; }

    Session* find(const KelvoUUID& id) const
    {
        const auto found = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s->id() == id; });
        return found == sessions_.end() ? nullptr : found->get();
    }

    // Appends the session and selects it.
    void add(std::shared_ptr<Session> session)
    {
        selectedID_ = session->id();
        sessions_.push_back(std::move(session));
    }

    // Takes the session out of the list, handing it back so that it lives until the list no longer
    // names it; none when it was not listed. Its selection moves to the next session, else the previous.
    std::shared_ptr<Session> remove(const KelvoUUID& id)
    {
        const auto found = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s->id() == id; });
        if (found == sessions_.end())
            return nullptr;
        const auto index = std::size_t(found - sessions_.begin());
        auto removed = *found;
        sessions_.erase(found);
        if (selectedID_ == id) {
            if (index < sessions_.size())
                selectedID_ = sessions_[index]->id();
            else if (!sessions_.empty())
                selectedID_ = sessions_.back()->id();
            else
                selectedID_.reset();
        }
        return removed;
    }

private:
    std::vector<std::shared_ptr<Session>> sessions_;
    std::optional<KelvoUUID> selectedID_;
};

// One tab a session, the selection, and selecting and closing through the workspace.
template <typename Workspace, typename StatusOf>
void fillSessionTabs(KelvoTerminalWorkspaceState& state, Workspace& workspace, StatusOf statusOf)
{
    for (const auto& session : workspace.sessions())
        state.tabs.push_back({QString::fromStdString(session->id().lowercaseText()), session->title(), statusOf(*session)});
    if (const auto& selected = workspace.selectedSessionID())
        state.selectedID = QString::fromStdString(selected->lowercaseText());
    state.select = [&workspace](const KelvoTerminalTabItem& tab) {
        workspace.setSelectedSessionID(KelvoUUID::parse(tab.id.toStdString()));
    };
    state.close = [&workspace](const KelvoTerminalTabItem& tab) {
        const auto id = KelvoUUID::parse(tab.id.toStdString());
        if (auto* session = id ? workspace.session(*id) : nullptr)
            workspace.close(*session);
    };
}

} // namespace kelvo
