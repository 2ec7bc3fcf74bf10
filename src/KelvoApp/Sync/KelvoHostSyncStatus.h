#pragma once

#include <optional>
#include <string>

namespace kelvo {

// The state of host synchronisation through the system keyring.
class KelvoHostSyncStatus {
public:
    enum class Case { unavailable,
        localCache,
        syncing,
        ready };

    static KelvoHostSyncStatus unavailable(std::string error) { return {Case::unavailable, std::move(error)}; }
    static KelvoHostSyncStatus localCache() { return {Case::localCache, {}}; }
    static KelvoHostSyncStatus syncing() { return {Case::syncing, {}}; }
    static KelvoHostSyncStatus ready() { return {Case::ready, {}}; }

    Case statusCase() const { return case_; }
    std::string title() const;
    // The error text of `unavailable`, also when empty; absent for the other cases.
    std::optional<std::string> detail() const;

    friend bool operator==(const KelvoHostSyncStatus&, const KelvoHostSyncStatus&) = default;

private:
    KelvoHostSyncStatus(Case statusCase, std::string error)
        : case_(statusCase)
        , error_(std::move(error))
    {
    }

    Case case_;
    std::string error_;
};

} // namespace kelvo
