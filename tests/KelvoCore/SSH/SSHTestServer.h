#pragma once

#include "peers/TestLimits.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::test {

// A private OpenSSH sshd on 127.0.0.1: host keys, config, authorized_keys and log in a
// temporary folder; logs in the user running the tests (root in CI).
class SSHTestServer {
public:
    SSHTestServer()
    {
        char pattern[] = "/tmp/kelvo-sshd-XXXXXX";
        if (!::mkdtemp(pattern)) {
            throw std::runtime_error("mkdtemp");
        }
        dir_ = pattern;
        ::chmod(dir_.c_str(), 0755);
        for (const char* name : {"hostA", "hostB"}) {
            run("ssh-keygen -q -t ed25519 -N '' -C '' -f " + (dir_ / name).string());
        }
        std::ofstream(dir_ / "authorized_keys").close();
        std::filesystem::create_directories(dir_ / "home");
        user_ = ::getpwuid(::geteuid())->pw_name;
        port_ = freePort();
        // sshd refuses to start without its privilege separation directory.
        std::error_code ignored;
        std::filesystem::create_directories("/run/sshd", ignored);
    }

    ~SSHTestServer()
    {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void authorize(const std::string& authorizedKeyLine)
    {
        std::ofstream(dir_ / "authorized_keys", std::ios::app) << authorizedKeyLine << "\n";
    }

    void start(const std::string& hostKey = "hostA", const std::string& extraConfig = "")
    {
        std::ofstream config(dir_ / "sshd_config");
        config << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << (dir_ / hostKey).string()
               << "\nPidFile " << (dir_ / "sshd.pid").string() << "\nAuthorizedKeysFile "
               << (dir_ / "authorized_keys").string()
               << "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
                  "PermitRootLogin prohibit-password\nPubkeyAcceptedAlgorithms ssh-ed25519,rsa-sha2-512\n"
                  "LogLevel "
               << logLevel << "\nSubsystem sftp "
               << sftpSubsystem << "\n"
               // Shells and subsystems start with a home of their own, so the machine's dotfiles
               // (a slow or locked shell start-up) never reach them.
               << "SetEnv HOME=" << (dir_ / "home").string() << "\n"
               << extraConfig;
        config.close();
        std::filesystem::remove(dir_ / "sshd.log");
        pid_ = ::fork();
        if (pid_ == 0) {
            // Keep the test's output pipes free: a stray sshd must not hold them open.
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::string cfg = (dir_ / "sshd_config").string();
            std::string log = (dir_ / "sshd.log").string();
            ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", cfg.c_str(), "-E", log.c_str(), nullptr);
            ::_exit(127);
        }
        auto deadline = std::chrono::steady_clock::now() + liveWaitLimit;
        while (countInLog("Server listening on 127.0.0.1") == 0) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
                pid_ = -1;
                throw std::runtime_error("sshd did not start: " + log());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // Kills every process the server started for its connections, leaving the listener: the
    // server side of each connection dies at once. All are stopped first, so that no session
    // process sees its shell die and ends the channel in order before the connection goes.
    void killConnections() const
    {
        for (const pid_t each : stopDescendantsOf(pid_)) {
            ::kill(each, SIGKILL);
        }
    }

    // Kills the processes under the server that run the program `name` ("sftp-server"); the
    // connections they serve stay.
    int killProgram(const std::string& name) const
    {
        int killed = 0;
        for (const pid_t each : descendantsOf(pid_)) {
            std::ifstream comm("/proc/" + std::to_string(each) + "/comm");
            std::string program;
            if (std::getline(comm, program) && program == name) {
                killed += ::kill(each, SIGKILL) == 0;
            }
        }
        return killed;
    }

    std::string log() const
    {
        std::ifstream in(dir_ / "sshd.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    int countInLog(const std::string& needle) const
    {
        std::string text = log();
        int count = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
            ++count;
        }
        return count;
    }

    // Waits, bounded, until the log holds `needle`.
    bool waitFor(const std::string& needle, std::chrono::milliseconds limit = liveWaitLimit) const
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (countInLog(needle) > 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // DEBUG1 adds the algorithms each connection settled on.
    std::string logLevel = "VERBOSE";
    // Logs to its error stream, which reaches the client as extended data beside the packets.
    std::string sftpSubsystem = "/usr/lib/openssh/sftp-server -e -l VERBOSE";

    std::uint16_t port() const { return port_; }
    // The listening server's process.
    pid_t pid() const { return pid_; }
    const std::string& user() const { return user_; }
    const std::filesystem::path& dir() const { return dir_; }

    static std::uint16_t freePort()
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }

private:
    static std::vector<pid_t> descendantsOf(pid_t parent)
    {
        std::vector<pid_t> found;
        std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
        for (pid_t child = 0; children >> child;) {
            found.push_back(child);
            const auto below = descendantsOf(child);
            found.insert(found.end(), below.begin(), below.end());
        }
        return found;
    }

    // Stops every process under `parent`, each before its children, and returns them.
    static std::vector<pid_t> stopDescendantsOf(pid_t parent)
    {
        std::vector<pid_t> stopped;
        std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
        for (pid_t child = 0; children >> child;) {
            ::kill(child, SIGSTOP);
            stopped.push_back(child);
            const auto below = stopDescendantsOf(child);
            stopped.insert(stopped.end(), below.begin(), below.end());
        }
        return stopped;
    }

    static void run(const std::string& command)
    {
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("failed: " + command);
        }
    }

    std::filesystem::path dir_;
    std::string user_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

} // namespace kelvo::test
