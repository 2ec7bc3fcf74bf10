/*
 * Builds a KelvoAppModel over fakes and a throwaway settings folder, so a test can steer the model
 * and see what it asked for. A test can fill the settings or the shared store first, then call
 * makeModel, whose factory gives the model a FakeWorkspace and records it in `made`. Both fakes
 * note a call before they wait on their hold flag, so a test can catch the model midway and then
 * let it go on. The flags are plain bools without locks, so the test and the coroutines have to
 * share one thread.
 */
#pragma once

#include "KelvoApp/UITestEnvironment.h"

#include <KelvoApp/Model/KelvoAppModel.h>
#include <KelvoCore/Trust/KelvoInMemoryKeychainBackend.h>
#include <KelvoCore/Trust/KelvoScriptedOwnerAuthenticator.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvo::test {

// Polls a flag on the main thread; only for fakes whose callers the test lets go.
inline asio::awaitable<void> waitUntil(const std::function<bool()>& condition)
{
    // The condition is tested before the first sleep, so a flag that is already clear causes no
    // wait. There is no deadline: a test that sets a hold must also release it. The caller's
    // lambda becomes a temporary std::function, held here by reference, which stays alive because
    // the call is awaited in the same expression.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!condition()) {
        timer.expires_after(std::chrono::milliseconds(1));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

class FakeWorkspace : public KelvoAppModelWorkspace {
public:
    explicit FakeWorkspace(KelvoHostProfile host, KelvoIdentityUnlocked unlocked)
        : host(std::move(host))
        , identityUnlocked(std::move(unlocked))
    {
    }

    KelvoWorkspaceStatus status() const override { return currentStatus; }

    asio::awaitable<void> disconnect() override
    {
        // Counted before the wait, so a held disconnect already shows in the count while the
        // status is still the old one.
        ++disconnects;
        co_await waitUntil([this] { return !holdDisconnect; });
        currentStatus = KelvoWorkspaceStatus::disconnected();
    }

    KelvoHostProfile host;
    KelvoIdentityUnlocked identityUnlocked;
    KelvoWorkspaceStatus currentStatus = KelvoWorkspaceStatus::disconnected();
    bool holdDisconnect = false;
    int disconnects = 0;
};

// A shared side that keeps what it is given, like a keyring another device also writes to.
class FakeHostSyncStore : public KelvoHostSyncStoring {
public:
    asio::awaitable<KelvoHostSyncSnapshot> synchronize(KelvoHostSyncSnapshot local) override
    {
        // Recorded before the hold and the failure, so calls that are stuck or end in an error are
        // kept too.
        received.push_back(local);
        co_await waitUntil([this] { return !hold; });
        // Read after the hold, so a test can still choose the outcome while the call is waiting.
        if (failure)
            throw std::runtime_error(*failure);
        // The merge result replaces the stored side, so entries from earlier calls take part in
        // later ones.
        stored = KelvoHostSyncSnapshot::merge(local, stored);
        co_return stored;
    }

    KelvoHostSyncSnapshot stored;
    std::vector<KelvoHostSyncSnapshot> received;
    std::optional<std::string> failure;
    bool hold = false;
};

class AppModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, so `folder` may take the path only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-model-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        folder = pattern;
        defaults = std::make_shared<QSettings>(QString::fromStdString((folder / "settings.ini").string()),
            QSettings::IniFormat);
    }

    void TearDown() override
    {
        // The model goes before its settings folder does. The error_code overload keeps a failed
        // removal from throwing out of the teardown.
        model.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Over the system key store when one is given, else over the in-memory keyring.
    KelvoAppModel& makeModel(std::shared_ptr<KelvoSystemKeychainBackend> keyStore = nullptr,
        KelvoAppModel::KeyListing keyListing = KelvoAppModel::KeyListing::atOnce)
    {
        // Has to come before the factory and the model are made, because keyStore is moved away in
        // the model's constructor call.
        if (keyStore)
            keychain = KelvoKeychain(keyStore, std::make_shared<KelvoScriptedOwnerAuthenticator>());
        auto factory = [this](const KelvoHostProfile& host, const KelvoKeychain&, const std::shared_ptr<QSettings>&,
                           KelvoIdentityUnlocked unlocked) {
            auto workspace = std::make_shared<FakeWorkspace>(host, std::move(unlocked));
            made.push_back(workspace);
            return workspace;
        };
        // On a second call the new model is built before the old one is destroyed, and both use
        // the same settings and sync store, as after a restart of the app.
        model = std::make_unique<KelvoAppModel>(keychain, defaults, store, factory, std::move(keyStore), nullptr, keyListing);
        return *model;
    }

    // The unchecked cast holds because the factory makes nothing but FakeWorkspace. A null pointer
    // stays null, and `made` keeps the object alive after the model lets go of it.
    FakeWorkspace* selected() const { return static_cast<FakeWorkspace*>(model->selectedWorkspace().get()); }
    FakeWorkspace* workspaceOf(const KelvoUUID& id) const { return static_cast<FakeWorkspace*>(model->workspace(id).get()); }

    void storeData(const char* key, const std::string& bytes)
    {
        defaults->setValue(key, QByteArray::fromStdString(bytes));
    }

    std::optional<std::string> stored(const char* key) const
    {
        QVariant value = defaults->value(key);
        if (!value.isValid())
            return std::nullopt;
        return value.toByteArray().toStdString();
    }

    static KelvoHostProfile host(std::string name, KelvoUUID keyID = KelvoUUID::random())
    {
        return KelvoHostProfile{KelvoUUID::random(), std::move(name), "example.org", 22, "u", keyID,
            KelvoHostProtocol::ssh};
    }

    void storeHosts(const std::vector<KelvoHostProfile>& hosts)
    {
        // An empty vector stores the text [] and does not remove the key.
        nlohmann::json list = nlohmann::json::array();
        for (const auto& each : hosts)
            list.push_back(each.json());
        storeData(KelvoAppModel::hostsKey, list.dump());
    }

    std::filesystem::path folder;
    std::shared_ptr<QSettings> defaults;
    std::shared_ptr<KelvoInMemoryKeychainBackend> backend = std::make_shared<KelvoInMemoryKeychainBackend>();
    // Uses `backend` in its initializer, so it must stay declared after it.
    KelvoKeychain keychain{backend, std::make_shared<KelvoScriptedOwnerAuthenticator>()};
    std::shared_ptr<FakeHostSyncStore> store = std::make_shared<FakeHostSyncStore>();
    std::vector<std::shared_ptr<FakeWorkspace>> made;
    std::unique_ptr<KelvoAppModel> model;
};

} // namespace kelvo::test
