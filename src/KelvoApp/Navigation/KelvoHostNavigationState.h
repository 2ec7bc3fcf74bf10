#pragma once

#include <KelvoApp/Navigation/KelvoSidebarSelection.h>
#include <KelvoCore/Support/KelvoUUID.h>

#include <map>
#include <set>

namespace kelvo {

// A window's in-memory record of the tab last chosen on each host's page. It keeps whatever it
// was given and never checks that a remembered terminal or project still exists.
class KelvoHostNavigationState {
public:
    // The remembered tab, home when none.
    KelvoHostWorkspaceTabID selection(const KelvoUUID& hostID) const
    {
        const auto found = selections_.find(hostID);
        return found == selections_.end() ? KelvoHostWorkspaceTabID::home() : found->second;
    }

    void select(const KelvoHostWorkspaceTabID& tab, const KelvoUUID& hostID) { selections_.insert_or_assign(hostID, tab); }

    // Forgets every host not in the set.
    void retainHosts(const std::set<KelvoUUID>& hostIDs)
    {
        std::erase_if(selections_, [&](const auto& entry) { return !hostIDs.contains(entry.first); });
    }

private:
    std::map<KelvoUUID, KelvoHostWorkspaceTabID> selections_;
};

} // namespace kelvo
