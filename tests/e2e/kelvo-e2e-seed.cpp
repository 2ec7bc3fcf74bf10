// kelvo-e2e-seed: prepares a fresh home for an end-to-end run against kelvo-test-host and runs
// the given command inside it. It starts a private Secret Service session, makes a key there
// and saves a host for the test host the way the application does, authorises the key on the
// test host and pins the test host's certificate; with KELVO_E2E_SSH_PORT set it saves a second
// host for a private sshd on that port, for the current user and the same key; with
// KELVO_E2E_KEY_ONLY=1 it saves no host, for a run that adds its hosts through the window. The
// command then runs on the same session bus, which ends with this program.
#include "peers/SecretServiceSession.h"

#include <KelvoApp/Hosts/KelvoHostWorkspace.h>
#include <KelvoApp/Model/KelvoAppModel.h>
#include <KelvoApp/Support/KelvoMainThreadExecutor.h>
#include <KelvoApp/Sync/KelvoHostKeychainStore.h>
#include <KelvoCore/Support/KelvoXDGPaths.h>
#include <KelvoCore/Trust/KelvoScriptedOwnerAuthenticator.h>
#include <KelvoCore/Trust/KelvoSystemKeychainBackend.h>

#include <Tervex/Qt/Support/QtMainQueue.h>

#include <QCoreApplication>

#include <asio/co_spawn.hpp>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

void runOnMainThread(asio::awaitable<void> task)
{
    bool done = false;
    std::exception_ptr failure;
    asio::co_spawn(kelvo::KelvoMainThreadExecutor{}, std::move(task), [&](std::exception_ptr error) {
        failure = error;
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (failure)
        std::rethrow_exception(failure);
}

int runCommand(char** command)
{
    const pid_t child = fork();
    if (child == 0) {
        execvp(command[0], command);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) < 0)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6 || std::string(argv[4]) != "--") {
        std::cerr << "usage: kelvo-e2e-seed PORT KNOWN_HOSTS_LINE AUTHORIZED_KEYS_FILE -- COMMAND...\n";
        return 2;
    }
    try {
        kelvo::test::SecretServiceSession::shared();
        QCoreApplication application(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Kelvo"));
        QCoreApplication::setApplicationName(QStringLiteral("Kelvo Shell"));
        tervex::QtMainQueue::install();
        {
            kelvo::KelvoKeychain keychain(kelvo::KelvoSystemKeychainBackend::shared(),
                std::make_shared<kelvo::KelvoScriptedOwnerAuthenticator>());
            kelvo::KelvoAppModel model(keychain, kelvo::KelvoAppModel::standardDefaults(),
                kelvo::KelvoHostKeychainStore::shared(), kelvo::KelvoHostWorkspace::factory());
            runOnMainThread(model.createKey("E2E Key"));
            if (model.keys().empty())
                throw std::runtime_error("no key was made: " + model.errorMessage().value_or("unknown"));
            const kelvo::KelvoKeyRecord key = model.keys().back();
            const char* keyOnly = std::getenv("KELVO_E2E_KEY_ONLY");
            const bool saveHosts = !keyOnly || std::string(keyOnly) != "1";
            kelvo::KelvoHostProfile host;
            host.name = "E2E Host";
            host.host = "127.0.0.1";
            host.port = static_cast<std::uint16_t>(std::stoi(argv[1]));
            host.username = "kelvo";
            host.keyID = key.id;
            if (saveHosts)
                runOnMainThread(model.saveHost(host));
            // A second host, on a private sshd that takes the same key.
            if (const char* sshPort = std::getenv("KELVO_E2E_SSH_PORT"); sshPort && saveHosts) {
                kelvo::KelvoHostProfile ssh = host;
                ssh.id = kelvo::KelvoUUID::random();
                ssh.name = "E2E SSH";
                ssh.port = static_cast<std::uint16_t>(std::stoi(sshPort));
                ssh.username = ::getpwuid(::geteuid())->pw_name;
                ssh.connectionProtocol = kelvo::KelvoHostProtocol::ssh;
                runOnMainThread(model.saveHost(ssh));
            }
            std::ofstream(argv[3], std::ios::app) << key.publicKey << "\n";
            const std::filesystem::path knownHosts = kelvo::xdgDataHome() / "Kelvo" / "known_hosts";
            std::filesystem::create_directories(knownHosts.parent_path());
            std::ofstream(knownHosts, std::ios::app) << argv[2] << "\n";
        }
        return runCommand(argv + 5);
    } catch (const std::exception& error) {
        std::cerr << "kelvo-e2e-seed: " << error.what() << "\n";
        return 1;
    }
}
