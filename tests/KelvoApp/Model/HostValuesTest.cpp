/*
 * Pins down the small value types behind the host list: protocol, profile, workspace status and
 * sync status. The two sample builders feed the profile tests, one with a finished profile for
 * writing and comparing, the other with a JSON object for reading. Reading is driven by a table in
 * which each row alters a fresh copy of that object and states whether it still reads. The status
 * tests check that equality looks at the payload as well as the case.
 */
#include <KelvoApp/Model/KelvoHostProfile.h>
#include <KelvoApp/Model/KelvoWorkspaceStatus.h>
#include <KelvoApp/Support/KelvoDecodingError.h>
#include <KelvoApp/Sync/KelvoHostSyncStatus.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace kelvo;

namespace {

KelvoHostProfile sampleProfile()
{
    // Port 2222 and ssh both differ from the defaults of 4433 and kelvo, so a field lost in a
    // round trip can't be hidden by its default.
    return KelvoHostProfile{*KelvoUUID::parse("0A1B2C3D-4E5F-4061-8263-646566676869"), "构建机", "build.example", 2222,
        "ops", *KelvoUUID::parse("11111111-2222-4333-8444-555555555555"), KelvoHostProtocol::ssh};
}

nlohmann::json sampleObject()
{
    // The ids are in lower case and connectionProtocol is left out on purpose: the reading test
    // relies on both, for the upper-case id text and for the default protocol.
    return nlohmann::json::parse(R"({"id":"0a1b2c3d-4e5f-4061-8263-646566676869","name":"n","host":"h","port":22,)"
                                 R"("username":"u","keyID":"11111111-2222-4333-8444-555555555555"})");
}

} // namespace

TEST(HostProtocolTest, TitlesPortsAndExactRawValues)
{
    ASSERT_EQ(KelvoHostProtocol::allCases().size(), 2u);
    EXPECT_EQ(KelvoHostProtocol::allCases()[0], KelvoHostProtocol::kelvo);
    EXPECT_EQ(KelvoHostProtocol(KelvoHostProtocol::kelvo).title(), "Kelvo");
    EXPECT_EQ(KelvoHostProtocol(KelvoHostProtocol::kelvo).defaultPort(), 4433);
    EXPECT_EQ(KelvoHostProtocol(KelvoHostProtocol::ssh).title(), "SSH");
    EXPECT_EQ(KelvoHostProtocol(KelvoHostProtocol::ssh).defaultPort(), 22);
    // Raw values are matched by exact case, so the title "SSH" is not accepted as a raw value.
    EXPECT_EQ(KelvoHostProtocol::fromRawValue("ssh"), KelvoHostProtocol::ssh);
    EXPECT_FALSE(KelvoHostProtocol::fromRawValue("SSH"));
}

TEST(HostProfileTest, DefaultsAndJSONRoundTrip)
{
    // Leaves out id, port and connectionProtocol, so the checks below see their defaults.
    KelvoHostProfile fresh{.name = "a", .host = "b", .username = "c", .keyID = KelvoUUID::random()};
    EXPECT_EQ(fresh.port, 4433);
    EXPECT_EQ(fresh.connectionProtocol, KelvoHostProtocol::kelvo);
    // The default id is made anew for each profile, so two default profiles are never taken for
    // the same host.
    EXPECT_NE(fresh.id, KelvoHostProfile{}.id);

    KelvoHostProfile profile = sampleProfile();
    nlohmann::json written = profile.json();
    EXPECT_EQ(written["id"], "0A1B2C3D-4E5F-4061-8263-646566676869");
    EXPECT_EQ(written["keyID"], "11111111-2222-4333-8444-555555555555");
    // One member for each of the seven profile fields, with the protocol among them.
    EXPECT_EQ(written.size(), 7u);
    // Proves compact output, which works only as long as no sample value contains a space itself.
    EXPECT_EQ(written.dump().find(' '), std::string::npos);
    KelvoHostProfile read = KelvoHostProfile::fromJSON(nlohmann::json::parse(written.dump()));
    EXPECT_EQ(read, profile);
    EXPECT_EQ(std::hash<KelvoHostProfile>{}(read), std::hash<KelvoHostProfile>{}(profile));

    // The default protocol is written out too, not dropped for being the default.
    fresh.connectionProtocol = KelvoHostProtocol::kelvo;
    EXPECT_EQ(fresh.json()["connectionProtocol"], "kelvo");
}

TEST(HostProfileTest, EqualityIsCanonicalAndCoversEveryField)
{
    // The two spellings of é differ in bytes, 5 for the whole name against 6, yet have to compare
    // equal. Their hashes must agree as well, or equal profiles could land in different buckets of
    // a hash container.
    KelvoHostProfile precomposed = sampleProfile();
    precomposed.name = "caf\xC3\xA9"; // é
    KelvoHostProfile decomposed = precomposed;
    decomposed.name = "cafe\xCC\x81"; // e + combining acute
    EXPECT_EQ(precomposed, decomposed);
    EXPECT_EQ(std::hash<KelvoHostProfile>{}(precomposed), std::hash<KelvoHostProfile>{}(decomposed));

    // Each copy differs in a single field, so the inequality can come from nothing else.
    KelvoHostProfile renamed = precomposed;
    renamed.name = "other";
    EXPECT_NE(renamed, precomposed);
    KelvoHostProfile moved = precomposed;
    moved.port = 23;
    EXPECT_NE(moved, precomposed);
}

TEST(HostProfileTest, ReadingFollowsTheKeyTable)
{
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        bool reads;
        // The defaults are what the unchanged sample object yields, so a row names a port or
        // protocol only where it expects another one. Rows that must not read leave them unused.
        std::uint16_t port = 22;
        KelvoHostProtocol protocol = KelvoHostProtocol::kelvo;
    };
    // A null protocol counts as absent, while a wrong type or spelling is an error and not a
    // fallback to kelvo. Ports are checked by value: 22.0 is whole and reads as 22, 22.5 fails,
    // and 65536 is refused where a bare cast to 16 bits would give 0, just as -1 would give 65535.
    // Unknown keys are ignored.
    const Case cases[] = {
        {"no protocol", [](auto&) {}, true},
        {"null protocol", [](auto& o) { o["connectionProtocol"] = nullptr; }, true},
        {"ssh", [](auto& o) { o["connectionProtocol"] = "ssh"; }, true, 22, KelvoHostProtocol::ssh},
        {"upper-case protocol", [](auto& o) { o["connectionProtocol"] = "SSH"; }, false},
        {"unknown protocol", [](auto& o) { o["connectionProtocol"] = "telnet"; }, false},
        {"numeric protocol", [](auto& o) { o["connectionProtocol"] = 1; }, false},
        {"no key id", [](auto& o) { o.erase("keyID"); }, false},
        {"bad key id", [](auto& o) { o["keyID"] = "not-a-uuid"; }, false},
        {"no name", [](auto& o) { o.erase("name"); }, false},
        {"numeric name", [](auto& o) { o["name"] = 5; }, false},
        {"negative port", [](auto& o) { o["port"] = -1; }, false},
        {"port above range", [](auto& o) { o["port"] = 65536; }, false},
        {"fractional port", [](auto& o) { o["port"] = 22.5; }, false},
        {"whole float port", [](auto& o) { o["port"] = 22.0; }, true, 22},
        {"text port", [](auto& o) { o["port"] = "22"; }, false},
        {"port 0", [](auto& o) { o["port"] = 0; }, true, 0},
        {"port 65535", [](auto& o) { o["port"] = 65535; }, true, 65535},
        {"extra key", [](auto& o) { o["colour"] = "red"; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each row, so one change can't leak into the next.
        nlohmann::json object = sampleObject();
        c.change(object);
        if (!c.reads) {
            EXPECT_THROW(KelvoHostProfile::fromJSON(object), KelvoDecodingError);
            continue;
        }
        KelvoHostProfile read = KelvoHostProfile::fromJSON(object);
        EXPECT_EQ(read.port, c.port);
        EXPECT_EQ(read.connectionProtocol, c.protocol);
        // Checked against lower-case input, so this shows that the text form is always upper case.
        EXPECT_EQ(read.id.uppercaseText(), "0A1B2C3D-4E5F-4061-8263-646566676869");
    }
    // A document of the wrong kind raises the same error type as a bad member.
    EXPECT_THROW(KelvoHostProfile::fromJSON(nlohmann::json::array()), KelvoDecodingError);
}

TEST(HostStatusTest, EqualityByCaseAndPayload)
{
    // The attempt number is part of the value, so going from attempt 2 to 3 counts as a change of
    // status.
    EXPECT_NE(KelvoWorkspaceStatus::reconnecting(2), KelvoWorkspaceStatus::reconnecting(3));
    EXPECT_EQ(KelvoWorkspaceStatus::failed("x"), KelvoWorkspaceStatus::failed("x"));
    EXPECT_NE(KelvoWorkspaceStatus::failed("x"), KelvoWorkspaceStatus::failed("y"));
    EXPECT_NE(KelvoWorkspaceStatus::connecting(), KelvoWorkspaceStatus::connected());

    EXPECT_EQ(KelvoHostSyncStatus::unavailable("").detail(), std::optional<std::string>(""));
    EXPECT_EQ(KelvoHostSyncStatus::unavailable("断开").detail(), std::optional<std::string>("断开"));
    // Only the unavailable case carries a detail; the other three give no value at all.
    EXPECT_FALSE(KelvoHostSyncStatus::localCache().detail());
    EXPECT_FALSE(KelvoHostSyncStatus::syncing().detail());
    EXPECT_FALSE(KelvoHostSyncStatus::ready().detail());
    EXPECT_EQ(KelvoHostSyncStatus::localCache().title(), "本地缓存");
    EXPECT_EQ(KelvoHostSyncStatus::ready().title(), "系统密钥环（仅本机）");
    EXPECT_NE(KelvoHostSyncStatus::unavailable("a"), KelvoHostSyncStatus::unavailable("b"));
}
