#include <KelvoApp/Sync/KelvoHostSyncSnapshot.h>

#include <KelvoApp/Support/KelvoDecodingError.h>
#include <KelvoApp/Support/KelvoNameOrder.h>

#include <nlohmann/json.hpp>

#include <map>

namespace kelvo {

std::vector<KelvoHostProfile> KelvoHostSyncSnapshot::activeHosts() const
{
    std::vector<KelvoHostProfile> hosts;
    for (const KelvoHostSyncEntry& entry : entries) {
        if (!entry.isDeleted)
            hosts.push_back(entry.profile);
    }
    sortByName(hosts, [](const KelvoHostProfile& host) -> const std::string& { return host.name; });
    return hosts;
}

KelvoHostSyncSnapshot KelvoHostSyncSnapshot::merge(const KelvoHostSyncSnapshot& first, const KelvoHostSyncSnapshot& second)
{
    // The map's order by UUID bytes is the order of the ids' upper-case text.
    KelvoHostSyncEntriesByHost newest;
    for (const KelvoHostSyncEntry& entry : first.entries)
        keepNewestPerHost(newest, entry);
    for (const KelvoHostSyncEntry& entry : second.entries)
        keepNewestPerHost(newest, entry);
    KelvoHostSyncSnapshot result;
    result.entries.reserve(newest.size());
    for (auto& [id, entry] : newest)
        result.entries.push_back(std::move(entry));
    return result;
}

std::string KelvoHostSyncSnapshot::json() const
{
    nlohmann::json list = nlohmann::json::array();
    for (const KelvoHostSyncEntry& entry : entries)
        list.push_back(entry.json());
    return nlohmann::json{{"entries", std::move(list)}}.dump();
}

KelvoHostSyncSnapshot KelvoHostSyncSnapshot::fromJSON(std::string_view text)
{
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object())
        throw KelvoDecodingError("a host sync snapshot is not a JSON object");
    auto list = document.find("entries");
    if (list == document.end() || !list->is_array())
        throw KelvoDecodingError("a host sync snapshot has no \"entries\" array");
    KelvoHostSyncSnapshot snapshot;
    for (const nlohmann::json& entry : *list)
        snapshot.entries.push_back(KelvoHostSyncEntry::fromJSON(entry));
    return snapshot;
}

} // namespace kelvo
