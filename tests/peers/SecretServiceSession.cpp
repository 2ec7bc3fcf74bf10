/*
 * Starts a dbus-daemon in a temporary home, unlocks a keyring daemon on that bus and takes both
 * down again. The order matters: the directories and bus.conf come first, startBus() then fills
 * address_, and run() hands the home and that address to each command's environment. end() goes
 * the other way, keyring, bus, home, and resets busPID_ and home_ so that a second call does
 * nothing more.
 */
#include <peers/SecretServiceSession.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace kelvo::test {

SecretServiceSession& SecretServiceSession::shared()
{
    // Built by the first caller; if the constructor throws, the next call tries again.
    static SecretServiceSession session;
    return session;
}

SecretServiceSession::SecretServiceSession()
{
    // mkdtemp replaces the six X's in place, so the string then holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-keyring-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    home_ = pattern;
    std::filesystem::create_directories(home_ / ".local/share");
    std::filesystem::create_directories(home_ / "runtime");
    std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all);
    std::ofstream(home_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << (home_ / "bus").string()
        << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    startBus();
    // The daemon's output goes to /dev/null because it lives on in the background: holding run()'s
    // pipe open, it would keep the read there from ever ending. gdbus then waits up to 20 seconds
    // for the service's name to appear on the bus.
    auto [status, output] = run("sh -c 'printf test-password | gnome-keyring-daemon --unlock --components=secrets "
                                "--daemonize >/dev/null 2>&1' && gdbus wait --session --timeout 20 org.freedesktop.secrets");
    if (status != 0)
        throw std::runtime_error("gnome-keyring-daemon did not start: " + output);
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

SecretServiceSession::~SecretServiceSession()
{
    end();
}

namespace {

// Whether the process is gone: no longer there, or a zombie no one reaps (the daemon left its
// parent to run on its own).
bool processEnded(pid_t pid)
{
    if (kill(pid, 0) != 0)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The process name stands in parentheses and may itself hold one, so the last one counts: in
    // "1234 (name) Z 1" the state follows it. A file that is already gone reads as ended.
    const auto close = line.rfind(')');
    return close == std::string::npos || line.compare(close, 3, ") Z") == 0;
}

} // namespace

// The keyring daemon's process, as the bus knows it; 0 where it has none.
pid_t SecretServiceSession::keyringDaemon() const
{
    const auto [status, output] = run("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                                      "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets");
    // The reply looks like "(uint32 1234,)"; skipping the 7 characters of "uint32 " puts atol on
    // the digits, and it stops at the comma.
    const auto at = output.find("uint32 ");
    return status == 0 && at != std::string::npos ? pid_t(std::atol(output.c_str() + at + 7)) : 0;
}

void SecretServiceSession::end()
{
    // The keyring daemon writes into the home as it ends: it goes first, and is waited for.
    if (const pid_t keyring = busPID_ > 0 ? keyringDaemon() : 0; keyring > 0 && kill(keyring, SIGTERM) == 0) {
        // At most 500 waits of 10 ms, 5 seconds in all. The daemon is not a child of this process,
        // so waitpid cannot wait for it.
        for (int wait = 0; wait < 500 && !processEnded(keyring); ++wait)
            usleep(10000);
    }
    // The check also keeps -1 from kill, which would signal every process this user may signal.
    if (busPID_ > 0) {
        kill(busPID_, SIGTERM);
        waitpid(busPID_, nullptr, 0);
        busPID_ = -1;
    }
    if (home_.empty())
        return;
    std::error_code ignored;
    // home_ is emptied first, so the destructor finds nothing left after an explicit end(). The
    // error code keeps a failed removal from throwing.
    std::filesystem::remove_all(std::exchange(home_, {}), ignored);
}

void SecretServiceSession::startBus()
{
    int addressPipe[2];
    if (pipe(addressPipe) != 0)
        throw std::runtime_error("pipe failed");
    std::string config = "--config-file=" + (home_ / "bus.conf").string();
    busPID_ = fork();
    if (busPID_ == 0) {
        // Survives the exec: the bus gets SIGTERM when the thread that forked it ends, even if
        // end() never runs.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        dup2(addressPipe[1], 3);
        // With --nofork the daemon keeps the pid that fork returned, which end() signals and
        // reaps; descriptor 3 is the pipe's write end.
        execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--print-address=3", nullptr);
        _exit(127);
    }
    // Without this close, a daemon that dies before printing would never show as end of file, and
    // the read below would hang.
    close(addressPipe[1]);
    std::array<char, 512> buffer;
    ssize_t count;
    while ((count = read(addressPipe[0], buffer.data(), buffer.size())) > 0) {
        address_.append(buffer.data(), static_cast<std::size_t>(count));
        // The daemon may keep its end open, so the newline, not end of file, marks a complete
        // address.
        if (address_.find('\n') != std::string::npos)
            break;
    }
    close(addressPipe[0]);
    address_ = address_.substr(0, address_.find('\n'));
    if (busPID_ < 0 || address_.empty())
        throw std::runtime_error("dbus-daemon did not start");
}

std::pair<int, std::string> SecretServiceSession::run(const std::string& command) const
{
    std::string full = "export HOME='" + home_.string() + "' XDG_DATA_HOME='" + (home_ / ".local/share").string()
        + "' XDG_RUNTIME_DIR='" + (home_ / "runtime").string() + "' DBUS_SESSION_BUS_ADDRESS='" + address_ + "'; "
        + command + " 2>&1";
    std::string output;
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe)
        return {-1, "popen failed"};
    std::array<char, 4096> buffer;
    std::size_t count;
    while ((count = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), count);
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

} // namespace kelvo::test
