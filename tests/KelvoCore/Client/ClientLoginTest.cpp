/*
 * Checks what a login negotiates and how a failed one reads to the user. The host must be
 * configured before login() or connect(), because versions, capabilities and the key check are
 * settled during that exchange. Successful logins are judged by negotiatedProtocol(), failures by
 * the exact text from errorOf().
 */
#include "ClientTestSupport.h"

#include <KelvoProtocol/KelvoProtocolCapability.h>

namespace kelvo::test {
namespace {

using ClientLoginTest = ClientTest;

TEST_F(ClientLoginTest, LogsInWithEd25519AndRSAIdentities)
{
    for (const KelvoIdentity* identity : {&ed25519Identity(), &rsaIdentity()}) {
        auto client = login(*identity);
        ASSERT_TRUE(client->negotiatedProtocol());
        EXPECT_EQ(client->negotiatedProtocol()->version, 2u);
        EXPECT_TRUE(client->negotiatedProtocol()->has(KelvoProtocolCapability::sessionObjects));
        // Having a capability and its version are separate facts: has() ignores the number, which
        // is read from the map here.
        EXPECT_EQ(client->negotiatedProtocol()->capabilities.at(std::string(KelvoProtocolCapability::semanticState)), 2u);
    }
}

TEST_F(ClientLoginTest, LegacyServerSelectsOnlyWhatItSupports)
{
    host_->setLegacyServer(true);
    auto client = login();
    EXPECT_FALSE(client->negotiatedProtocol()->has(KelvoProtocolCapability::sessionObjects));
}

TEST_F(ClientLoginTest, LoginFailuresCarryTheirExactTexts)
{
    struct Case {
        // Prepares a fresh host so that the login goes wrong in one particular way.
        std::function<void(KelvoTestHost&)> script;
        std::string text;
    };
    const Case cases[] = {
        {[](KelvoTestHost& h) { h.setLoginFault(KelvoTestHost::LoginFault::authResultForHello); },
            "unexpected Kelvo message: expected ServerHello"},
        {[](KelvoTestHost& h) { h.setLoginFault(KelvoTestHost::LoginFault::serverHelloForAuth); },
            "unexpected Kelvo message: expected AuthResult"},
        {[](KelvoTestHost& h) { h.refuseLogin("account locked"); }, "authentication failed: account locked"},
        {[](KelvoTestHost& h) { h.refuseLogin(""); }, "authentication failed: "},
        {[](KelvoTestHost& h) {
             // Offers the clipboard capability without the one it depends on, so the client must
             // reject the server's selection itself.
             h.setServerHello([](v1::ServerHello& hello) {
                 hello.clear_capabilities();
                 auto* clipboard = hello.add_capabilities();
                 clipboard->set_name("terminal.clipboard_write");
                 clipboard->set_version(1);
             });
         },
            "terminal.clipboard_write requires terminal.semantic_state v2"},
        {[](KelvoTestHost& h) { h.setServerHello([](v1::ServerHello& hello) { hello.set_protocol_version(3); }); },
            "server selected protocol version outside client range"},
    };
    for (const auto& c : cases) {
        // A new host drops the previous case's fault. The key is then allowed, so that the script
        // is the only reason left for the login to fail.
        resetHost();
        c.script(*host_);
        host_->allowKey(ed25519Identity().authorizedKey());
        EXPECT_EQ(errorOf(connect(ed25519Identity())), c.text);
    }
}

TEST_F(ClientLoginTest, HostRefusesAKeyItDoesNotKnow)
{
    // Another key is allowed, so the refusal concerns the key presented and not an empty list.
    host_->allowKey(rsaIdentity().authorizedKey());
    EXPECT_EQ(errorOf(connect(ed25519Identity())),
        "authentication failed: signature verification failed");
}

} // namespace
} // namespace kelvo::test
