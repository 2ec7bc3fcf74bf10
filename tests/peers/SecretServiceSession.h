#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include <sys/types.h>

namespace kelvo::test {

// A private D-Bus session bus with gnome-keyring-daemon serving an unlocked login keyring in a
// temporary home, so that no real keyring is touched. Made once per test process on first use;
// it points DBUS_SESSION_BUS_ADDRESS at itself. The bus has no service activation and dies with
// this process, and the keyring daemon with the bus; an ending session stops both.
class SecretServiceSession {
public:
    static SecretServiceSession& shared();

    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;
    ~SecretServiceSession();

    // Stops the bus and removes the home, as the destructor does: for a child process that
    // leaves with _exit, which runs none.
    void end();

    // Runs a shell command inside the session; its exit status and output.
    std::pair<int, std::string> run(const std::string& command) const;

private:
    SecretServiceSession();
    void startBus();
    pid_t keyringDaemon() const;

    std::filesystem::path home_;
    std::string address_;
    pid_t busPID_ = -1;
};

} // namespace kelvo::test
