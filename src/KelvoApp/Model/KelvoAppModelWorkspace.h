#pragma once

#include <KelvoApp/Model/KelvoHostProfile.h>
#include <KelvoApp/Model/KelvoWorkspaceStatus.h>
#include <KelvoCore/Trust/KelvoKeychain.h>

#include <asio/awaitable.hpp>

#include <QSettings>

#include <functional>
#include <memory>
#include <string>

namespace kelvo {

// What the application model needs of a host's live workspace. Runs on the main thread.
class KelvoAppModelWorkspace {
public:
    virtual ~KelvoAppModelWorkspace() = default;

    virtual KelvoWorkspaceStatus status() const = 0;
    // Ends every connection and session and leaves the workspace disconnected and reusable.
    // Never fails.
    virtual asio::awaitable<void> disconnect() = 0;
};

// Called by a workspace on the main thread once it has unlocked its host's key, with the key's
// id and its authorized-keys line.
using KelvoIdentityUnlocked = std::function<void(const KelvoUUID& keyID, const std::string& publicKey)>;

// Makes an unconnected workspace for a host, with the model's keychain and the user defaults
// its remote projects are stored in.
using KelvoWorkspaceFactory = std::function<std::shared_ptr<KelvoAppModelWorkspace>(
    const KelvoHostProfile& host, const KelvoKeychain& keychain, const std::shared_ptr<QSettings>& defaults,
    KelvoIdentityUnlocked identityUnlocked)>;

} // namespace kelvo
