#pragma once

#include <KelvoCore/Trust/KelvoOwnerAuthenticator.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvo {

// One question of the login-password check, shown with the reason for the unlock.
struct KelvoPasswordPrompt {
    // The label of the password field.
    static constexpr const char* passwordLabel = "使用系统密码";

    std::string reason;
    std::string message; // the PAM module's prompt, such as "Password: "
    bool echo = false; // whether the answer may be shown while typed
};

// Checks the user's login password through PAM. The password dialog is the conversation that
// the application installs; without one, or without the service's own PAM configuration,
// the check is unavailable. A success is reused for a short window, as the platform's
// biometric unlock is. The gate confirms the owner is present; it does not encrypt the keys.
//
// The service must have a PAM file of its own ("kelvo-shell" in /etc/pam.d, as shipped in
// pam.d/kelvo-shell) and that stack must not count failures: the fallback "other" stack, or
// one with pam_faillock or pam_tally, could lock the user's account after a few mistyped
// unlocks, so such a stack is refused before anything is asked. Without the file the error
// names scripts/install-pam.sh, which installs it.
class KelvoPAMOwnerAuthenticator : public KelvoOwnerAuthenticator {
public:
    // The answer, or absent when the user cancels.
    using Conversation = std::function<std::optional<std::string>(const KelvoPasswordPrompt&)>;
    // Informational or error lines of the PAM modules ("Place your finger ..."); isError for errors.
    using Notice = std::function<void(const std::string& text, bool isError)>;

    struct Options {
        std::string service = "kelvo-shell";
        std::vector<std::filesystem::path> configurationDirectories{"/etc/pam.d", "/usr/lib/pam.d"};
        std::chrono::steady_clock::duration reuseWindow = std::chrono::seconds(60);
        std::string user; // empty: the user running the process
    };

    KelvoPAMOwnerAuthenticator();
    explicit KelvoPAMOwnerAuthenticator(Options options);

    // The application's authenticator; the UI installs its dialog as the conversation.
    static std::shared_ptr<KelvoPAMOwnerAuthenticator> shared();

    void setConversation(Conversation conversation, Notice notice = {});
    void authenticate(const std::string& reason) override;

private:
    std::optional<std::filesystem::path> serviceFile() const;
    bool stackIsSafe(const std::filesystem::path& file) const;

    Options options_;
    std::mutex mutex_; // one check at a time, so prompts never overlap
    Conversation conversation_;
    Notice notice_;
    std::optional<std::chrono::steady_clock::time_point> lastSuccess_;
};

} // namespace kelvo
