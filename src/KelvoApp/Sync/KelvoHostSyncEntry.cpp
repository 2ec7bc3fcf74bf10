#include <KelvoApp/Sync/KelvoHostSyncEntry.h>

#include <KelvoApp/Support/KelvoDecodingError.h>
#include <KelvoApp/Support/KelvoJSONMember.h>

#include <nlohmann/json.hpp>

#include <chrono>

namespace kelvo {

namespace {

constexpr double referenceDateUnixSeconds = 978307200;

} // namespace

double KelvoHostSyncEntry::currentTime()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count() - referenceDateUnixSeconds;
}

KelvoHostSyncEntry KelvoHostSyncEntry::active(KelvoHostProfile profile, double at)
{
    return {std::move(profile), at, KelvoUUID::random(), false};
}

KelvoHostSyncEntry KelvoHostSyncEntry::deleting(double at) const
{
    return {profile, at, KelvoUUID::random(), true};
}

bool KelvoHostSyncEntry::isNewerThan(const KelvoHostSyncEntry& other) const
{
    if (modifiedAt != other.modifiedAt)
        return modifiedAt > other.modifiedAt;
    // Byte order of the UUID is the order of its upper-case text.
    return mutationID > other.mutationID;
}

void keepNewestPerHost(KelvoHostSyncEntriesByHost& byHost, const KelvoHostSyncEntry& entry)
{
    auto [known, inserted] = byHost.try_emplace(entry.profile.id, entry);
    if (!inserted && entry.isNewerThan(known->second))
        known->second = entry;
}

nlohmann::json KelvoHostSyncEntry::json() const
{
    return nlohmann::json{
        {"profile", profile.json()},
        {"modifiedAt", modifiedAt},
        {"mutationID", mutationID.uppercaseText()},
        {"isDeleted", isDeleted},
    };
}

KelvoHostSyncEntry KelvoHostSyncEntry::fromJSON(const nlohmann::json& object)
{
    if (!object.is_object())
        throw KelvoDecodingError("a host sync entry is not a JSON object");
    KelvoHostSyncEntry entry;
    entry.profile = KelvoHostProfile::fromJSON(member(object, "profile"));
    const nlohmann::json& modifiedAt = member(object, "modifiedAt");
    if (!modifiedAt.is_number())
        throw KelvoDecodingError("\"modifiedAt\" is not a number");
    entry.modifiedAt = modifiedAt.get<double>();
    entry.mutationID = uuidMember(object, "mutationID");
    const nlohmann::json& isDeleted = member(object, "isDeleted");
    if (!isDeleted.is_boolean())
        throw KelvoDecodingError("\"isDeleted\" is not a Boolean");
    entry.isDeleted = isDeleted.get<bool>();
    return entry;
}

} // namespace kelvo
