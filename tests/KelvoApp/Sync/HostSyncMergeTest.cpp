/*
 * Pins down how two host snapshots merge and how they are written and read as JSON, with no
 * keyring involved. The builders let a test choose the ID, time, mutation ID and name of an entry,
 * so each winner is predictable. A merge keeps one version per host, by later time, then by
 * greater mutation ID, then by earlier position, and sorts the result by host ID. A deletion
 * competes like another version and stays in the entries; only the list of active hosts leaves it
 * out.
 */
#include "KelvoApp/TestUUID.h"

#include <KelvoApp/Support/KelvoDecodingError.h>
#include <KelvoApp/Sync/KelvoHostSyncSnapshot.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace kelvo;

namespace {

using kelvo::test::uuid;

const KelvoUUID hostH = uuid("50000000-0000-4000-8000-000000000000");
// Sorts before letterA, both as bytes and as text, which is what decides a tie on time.
const KelvoUUID digitOne = uuid("10000000-0000-4000-8000-000000000000");
const KelvoUUID letterA = uuid("A0000000-0000-4000-8000-000000000000");

KelvoHostProfile profile(KelvoUUID id, std::string name = "h")
{
    return KelvoHostProfile{id, std::move(name), "host", 22, "user", uuid("F0000000-0000-4000-8000-000000000000"),
        KelvoHostProtocol::ssh};
}

// The mutation ID is a parameter rather than random because the tie cases depend on which of two
// IDs is greater.
KelvoHostSyncEntry entry(KelvoUUID id, double at, KelvoUUID mutation, bool deleted = false, std::string name = "h")
{
    return {profile(id, std::move(name)), at, mutation, deleted};
}

} // namespace

// Time and mutation ID ties are tried in both argument orders, so that position can't explain the
// winner. Position decides only when both are equal, and then also among duplicates inside one
// snapshot.
TEST(HostSyncMergeTest, NewestVersionOfEachHostWins)
{
    struct Case {
        const char* name;
        std::vector<KelvoHostSyncEntry> first;
        std::vector<KelvoHostSyncEntry> second;
        std::vector<KelvoHostSyncEntry> expected;
    };
    const auto e10 = entry(hostH, 10, digitOne);
    const auto e20 = entry(hostH, 20, digitOne);
    const auto tieDigit = entry(hostH, 10, digitOne, false, "digit");
    const auto tieLetter = entry(hostH, 10, letterA, false, "letter");
    // Differs from exactSecond in name alone, which makes it visible which of two otherwise tied
    // entries was kept.
    const auto exactFirst = entry(hostH, 10, letterA, false, "first");
    const auto exactSecond = entry(hostH, 10, letterA, false, "second");
    // At 30 it beats the live version at 20 but loses to the revived one at 40: a deletion has no
    // priority beyond its time.
    const auto tombstone = entry(hostH, 30, digitOne, true);
    const auto revived = entry(hostH, 40, digitOne, false, "back");
    const Case cases[] = {
        {"later second", {e10}, {e20}, {e20}},
        {"later first", {e20}, {e10}, {e20}},
        {"tie on time, letter id in second", {tieDigit}, {tieLetter}, {tieLetter}},
        {"tie on time, letter id in first", {tieLetter}, {tieDigit}, {tieLetter}},
        {"exact tie keeps the first", {exactFirst}, {exactSecond}, {exactFirst}},
        {"duplicates in one snapshot", {e10, e20, e10}, {}, {e20}},
        {"exact duplicates keep the earlier", {exactSecond, exactFirst}, {}, {exactSecond}},
        {"tombstone over older live", {e20}, {tombstone}, {tombstone}},
        {"newer live over tombstone", {tombstone}, {revived}, {revived}},
        {"both empty", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KelvoHostSyncSnapshot merged = KelvoHostSyncSnapshot::merge({c.first}, {c.second});
        EXPECT_EQ(merged.entries, c.expected);
    }
}

// The inputs hold A and 9 on one side and 0 on the other, and must come out as 0, 9, A. Hosts
// known to one side only are kept, including the deleted one.
TEST(HostSyncMergeTest, ResultHoldsEveryHostSortedByID)
{
    const auto nine = uuid("90000000-0000-4000-8000-000000000000");
    const auto zero = uuid("00000000-0000-4000-8000-000000000001");
    KelvoHostSyncSnapshot merged = KelvoHostSyncSnapshot::merge(
        {{entry(letterA, 1, digitOne), entry(nine, 1, digitOne, true)}}, {{entry(zero, 1, digitOne)}});
    ASSERT_EQ(merged.entries.size(), 3u);
    EXPECT_EQ(merged.entries[0].profile.id, zero);
    EXPECT_EQ(merged.entries[1].profile.id, nine);
    EXPECT_TRUE(merged.entries[1].isDeleted);
    EXPECT_EQ(merged.entries[2].profile.id, letterA);
}

// "Aardvark" would sort first if its tombstone weren't skipped, and "beta" comes first in the
// input, so the expected order can only come from the names.
TEST(HostSyncMergeTest, ActiveHostsSkipTombstonesAndSortStablyByName)
{
    KelvoHostSyncSnapshot snapshot{{
        entry(uuid("00000000-0000-4000-8000-000000000001"), 1, digitOne, false, "beta"),
        entry(uuid("00000000-0000-4000-8000-000000000002"), 1, digitOne, false, "Alpha"),
        entry(uuid("00000000-0000-4000-8000-000000000003"), 1, digitOne, true, "Aardvark"),
        entry(uuid("00000000-0000-4000-8000-000000000004"), 1, digitOne, false, "alpha"),
    }};
    std::vector<std::string> names;
    for (const KelvoHostProfile& host : snapshot.activeHosts())
        names.push_back(host.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
}

TEST(HostSyncMergeTest, EntriesAndSnapshotsRoundTripExactly)
{
    // The literal has more digits than a double holds at this size, where neighbouring values lie
    // about 0.0000001 apart. Reading back the same double requires the writer to print enough
    // digits.
    KelvoHostSyncEntry fractional = entry(hostH, 787'654'321.123456789, letterA);
    // Times may be negative. This entry has the smaller host ID yet stays second, since writing
    // and reading keep the order given.
    KelvoHostSyncEntry early = entry(digitOne, -12.5, digitOne, true);
    KelvoHostSyncSnapshot snapshot{{fractional, early}};
    EXPECT_EQ(KelvoHostSyncSnapshot::fromJSON(snapshot.json()), snapshot);

    nlohmann::json written = nlohmann::json::parse(snapshot.json());
    EXPECT_EQ(written["entries"][0]["mutationID"], "A0000000-0000-4000-8000-000000000000");
    EXPECT_EQ(written["entries"][1]["modifiedAt"], -12.5);
    // The key is written even without entries, because the decoder refuses a record that lacks it.
    EXPECT_EQ(KelvoHostSyncSnapshot{}.json(), R"({"entries":[]})");
}

TEST(HostSyncMergeTest, DecodingRejectsIncompleteRecords)
{
    nlohmann::json valid = nlohmann::json::parse(KelvoHostSyncSnapshot{{entry(hostH, 1, letterA)}}.json());
    const std::vector<std::pair<const char*, std::function<void(nlohmann::json&)>>> breakages = {
        {"no isDeleted", [](auto& d) { d["entries"][0].erase("isDeleted"); }},
        {"mutation id not a UUID", [](auto& d) { d["entries"][0]["mutationID"] = "x"; }},
        {"text time", [](auto& d) { d["entries"][0]["modifiedAt"] = "1"; }},
        {"no profile", [](auto& d) { d["entries"][0].erase("profile"); }},
        {"no entries", [](auto& d) { d.erase("entries"); }},
    };
    for (const auto& [name, breakage] : breakages) {
        SCOPED_TRACE(name);
        // Each case damages a fresh copy, so it has a single fault, and the valid record stays
        // intact for the last check.
        nlohmann::json broken = valid;
        breakage(broken);
        EXPECT_THROW(KelvoHostSyncSnapshot::fromJSON(broken.dump()), KelvoDecodingError);
    }
    // Text that isn't JSON at all must surface as the same error type as an incomplete record.
    EXPECT_THROW(KelvoHostSyncSnapshot::fromJSON("not json"), KelvoDecodingError);
    // An unknown key is ignored rather than refused.
    valid["version"] = 3;
    EXPECT_EQ(KelvoHostSyncSnapshot::fromJSON(valid.dump()).entries.size(), 1u);
}

// A deletion keeps the profile and takes the time it is given, but gets its own mutation ID. Two
// versions made from the same profile at the same time, 5, also differ in it, which lets a merge
// settle their tie regardless of argument order.
TEST(HostSyncMergeTest, NewVersionsGetFreshMutationIDs)
{
    KelvoHostSyncEntry live = KelvoHostSyncEntry::active(profile(hostH), 5);
    KelvoHostSyncEntry deleted = live.deleting(6);
    EXPECT_FALSE(live.isDeleted);
    EXPECT_TRUE(deleted.isDeleted);
    EXPECT_EQ(deleted.profile, live.profile);
    EXPECT_EQ(deleted.modifiedAt, 6);
    EXPECT_NE(deleted.mutationID, live.mutationID);
    EXPECT_NE(KelvoHostSyncEntry::active(profile(hostH), 5).mutationID, live.mutationID);
}
