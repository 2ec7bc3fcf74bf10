#pragma once

#include "KelvoApp/UITestEnvironment.h"
#include "peers/KelvoTestHost.h"
#include "peers/TestCertificate.h"
#include "peers/TestQUICServer.h"

#include <KelvoApp/Hosts/KelvoHostWorkspace.h>
#include <KelvoCore/Trust/KelvoInMemoryKeychainBackend.h>
#include <KelvoCore/Trust/KelvoScriptedOwnerAuthenticator.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::test {

// A Kelvo test host with real shells on loopback QUIC, which a test may stop and start again
// on the same port with the same certificate, and workspaces of one saved host pointing at it.
class HostWorkspaceTest : public ::testing::Test {
protected:
    HostWorkspaceTest()
        : folder_(std::filesystem::temp_directory_path() / ("kelvo-host-workspace-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(folder_);
        std::filesystem::remove(settingsFile());
        std::filesystem::create_directories(folder_ / "files");
        host_ = std::make_unique<KelvoTestHost>(folder_ / "files");
        host_->runShells({"/bin/sh"});
        startServer();
        defaults_ = std::make_shared<QSettings>(QString::fromStdString(settingsFile().string()), QSettings::IniFormat);
        key_ = keychain_.create("Kelvo Test");
        host_->allowKey(key_.publicKey);
        profile_.name = "Loopback";
        profile_.host = "127.0.0.1";
        profile_.port = port_;
        profile_.username = "kelvo";
        profile_.keyID = key_.id;
    }

    ~HostWorkspaceTest() override
    {
        for (auto& workspace : workspaces_)
            runOnMainThread(workspace->disconnect());
        workspaces_.clear();
        server_.reset();
        host_.reset();
        defaults_.reset();
        std::filesystem::remove_all(folder_);
    }

    // The settings write their file when the last of their holders goes, which may be work still
    // queued when the test ends: the file is in the test process's cache home, which goes after
    // the application and its queue.
    static std::filesystem::path settingsFile() { return testCacheHome() / "host-workspace-settings.ini"; }

    void startServer(std::chrono::milliseconds idleTimeout = TestQUICServer::Options{}.idleTimeout)
    {
        KelvoTestHost* served = host_.get();
        TestQUICServer::Options options;
        options.port = port_;
        options.idleTimeout = idleTimeout;
        server_ = std::make_unique<TestQUICServer>(
            certificate_, [served](std::shared_ptr<KelvoQUICStream> stream) { return served->serve(std::move(stream)); },
            options);
        port_ = server_->port();
    }

    void stopServer() { server_.reset(); }

    std::shared_ptr<KelvoHostWorkspace> makeWorkspace(KelvoHostProfile profile)
    {
        KelvoHostWorkspace::Options options;
        options.knownHostsFile = folder_ / "known_hosts";
        options.sshDefaults = std::make_shared<KelvoInMemoryUserDefaults>();
        if (shortenWaits_) {
            options.reconnectWait = [this](std::chrono::nanoseconds wait) {
                waits_.push_back(wait);
                return std::chrono::milliseconds(20);
            };
        }
        options.idleTimeout = idleTimeout_;
        if (detachGrace_)
            options.detachGrace = *detachGrace_;
        options.terminalViews = terminalViews_;
        options.positionSaveDelay = positionSaveDelay_;
        options.historyAnswerWait = historyAnswerWait_;
        auto workspace = std::make_shared<KelvoHostWorkspace>(
            profile, keychain_, defaults_,
            [this](const KelvoUUID&, const std::string&) { ++unlocks_; }, options);
        workspaces_.push_back(workspace);
        return workspace;
    }
    std::shared_ptr<KelvoHostWorkspace> makeWorkspace() { return makeWorkspace(profile_); }

    // Connected, with a new shell selected.
    std::shared_ptr<KelvoHostWorkspace> workspaceWithShell()
    {
        auto workspace = makeWorkspace();
        runOnMainThread(workspace->connect());
        runOnMainThread(workspace->newShell());
        return workspace;
    }

    // Another client's workspace, with the host's one terminal opened.
    std::shared_ptr<KelvoHostWorkspace> workspaceWatchingTheTerminal()
    {
        auto workspace = makeWorkspace();
        runOnMainThread(workspace->connect());
        EXPECT_EQ(workspace->remoteTerminals().size(), 1u);
        if (!workspace->remoteTerminals().empty())
            runOnMainThread(workspace->selectTerminal(workspace->remoteTerminals().at(0)));
        return workspace;
    }

    // What the session's terminal shows, collected from its bridge.
    std::shared_ptr<std::string> watchOutput(KelvoShellSession& session)
    {
        auto seen = std::make_shared<std::string>();
        session.terminalBridge()->setTerminal([seen](std::string_view bytes) { seen->append(bytes); });
        return seen;
    }

    static bool waitForText(const std::shared_ptr<std::string>& seen, const std::string& text,
        int timeoutMilliseconds = liveWaitMilliseconds)
    {
        return processEventsUntil([&] { return seen->find(text) != std::string::npos; }, timeoutMilliseconds);
    }

    static std::size_t count(const std::string& text, const std::string& needle)
    {
        std::size_t found = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++found;
        return found;
    }

    std::filesystem::path folder_;
    TestCertificate certificate_ = TestCertificate::generate();
    std::uint16_t port_ = 0;
    std::unique_ptr<KelvoTestHost> host_;
    std::unique_ptr<TestQUICServer> server_;
    std::shared_ptr<QSettings> defaults_;
    KelvoKeychain keychain_{std::make_shared<KelvoInMemoryKeychainBackend>(), std::make_shared<KelvoScriptedOwnerAuthenticator>()};
    KelvoKeyRecord key_;
    KelvoHostProfile profile_;
    std::vector<std::chrono::nanoseconds> waits_;
    // Off: the reconnection waits its own delays, as in the application.
    bool shortenWaits_ = true;
    // Of the client's connections; none for the transport's own.
    std::optional<std::chrono::milliseconds> idleTimeout_;
    // How long a disconnect waits for the host to take the detaches; the workspace's own unless set.
    std::optional<std::chrono::milliseconds> detachGrace_;
    // How long scroll positions wait to be saved: here only other saves take them, unless set.
    std::chrono::milliseconds positionSaveDelay_{std::chrono::hours(1)};
    // Times the shells' history requests; unset for the attachments' own timers.
    KelvoWaitStarter historyAnswerWait_;
    // More input than one stream's flow-control window takes.
    static constexpr std::size_t pastePastCredit = 12 * 1024 * 1024;
    int unlocks_ = 0;
    std::vector<std::shared_ptr<KelvoHostWorkspace>> workspaces_;
    // Views for the shells' bridges; none runs them headless.
    KelvoTerminalBridgeViewFactory terminalViews_;
};

} // namespace kelvo::test
