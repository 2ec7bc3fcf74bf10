#include <Tervex/Process/PseudoTerminalHelpers.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace tervex {

namespace {

// A NULL-terminated vector of strdup copies for execve, built before forking because the child
// may not allocate.
class CStringArray {
public:
    static std::unique_ptr<CStringArray> allocate(const std::vector<std::string>& texts)
    {
        auto array = std::unique_ptr<CStringArray>(new CStringArray);
        array->slots_.reserve(texts.size() + 1);
        for (const auto& text : texts) {
            char* copy = ::strdup(text.c_str());
            if (!copy)
                return nullptr;
            array->slots_.push_back(copy);
        }
        array->slots_.push_back(nullptr);
        return array;
    }

    ~CStringArray()
    {
        for (char* slot : slots_)
            std::free(slot);
    }

    char* const* base() const { return slots_.data(); }

private:
    CStringArray() = default;
    std::vector<char*> slots_;
};

struct FreeString {
    void operator()(char* text) const { std::free(text); }
};
using CString = std::unique_ptr<char, FreeString>;

// Highest descriptor the child may have to close when close_range is missing.
int descriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536)
        return static_cast<int>(limit.rlim_cur);
    return 65536;
}

// A new pseudo-terminal pair, both ends close-on-exec from the moment they exist, so a fork on
// another thread never inherits them.
struct TerminalPair {
    int master = -1;
    int slave = -1;

    TerminalPair() = default;
    TerminalPair(const TerminalPair&) = delete;
    TerminalPair& operator=(const TerminalPair&) = delete;
    ~TerminalPair()
    {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }

    bool open(const winsize& windowSize)
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return false;
        char name[128];
        if (::ptsname_r(master, name, sizeof name) != 0)
            return false;
        slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        return slave >= 0 && ::ioctl(slave, TIOCSWINSZ, &windowSize) == 0;
    }
};

// Runs in the child between fork and execve: only async-signal-safe calls.
[[noreturn]] void execChild(int slave, const char* path, char* const* argv, char* const* envp, const char* directory, int maxFd)
{
    // The terminal becomes the controlling terminal of a new session and the standard streams.
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0)
        ::_exit(127);
    for (int fd = 0; fd <= 2; ++fd) {
        int result = fd == slave ? ::fcntl(fd, F_SETFD, 0) : ::dup2(slave, fd);
        if (result < 0)
            ::_exit(127);
    }
    if (::close_range(3, ~0U, 0) != 0) {
        for (int fd = 3; fd < maxFd; ++fd)
            ::close(fd);
    }
    struct sigaction defaultAction { };
    defaultAction.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &defaultAction, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (directory)
        (void)::chdir(directory);
    ::execve(path, argv, envp);
    ::_exit(127);
}

} // namespace

std::optional<PseudoTerminalHelpers::Child> PseudoTerminalHelpers::fork(const std::string& path,
    const std::vector<std::string>& args, const std::vector<std::string>& env,
    const std::optional<std::string>& currentDirectory, const winsize& desiredWindowSize)
{
    auto argv = CStringArray::allocate(args);
    if (!argv)
        return std::nullopt;
    auto envp = CStringArray::allocate(env);
    if (!envp)
        return std::nullopt;
    CString pathCopy(::strdup(path.c_str()));
    if (!pathCopy)
        return std::nullopt;
    CString directoryCopy;
    if (currentDirectory) {
        directoryCopy.reset(::strdup(currentDirectory->c_str()));
        if (!directoryCopy)
            return std::nullopt;
    }
    int maxFd = descriptorLimit();

    TerminalPair terminal;
    if (!terminal.open(desiredWindowSize))
        return std::nullopt;
    pid_t pid = ::fork();
    if (pid == 0)
        execChild(terminal.slave, pathCopy.get(), argv->base(), envp->base(), directoryCopy.get(), maxFd);
    if (pid < 0)
        return std::nullopt;
    return Child{pid, std::exchange(terminal.master, -1)};
}

int PseudoTerminalHelpers::setWinSize(int masterPtyDescriptor, const winsize& windowSize)
{
    return ::ioctl(masterPtyDescriptor, TIOCSWINSZ, &windowSize);
}

PseudoTerminalHelpers::Available PseudoTerminalHelpers::availableBytes(int fd)
{
    int size = 0;
    int status = ::ioctl(fd, FIONREAD, &size);
    return Available{status, size};
}

} // namespace tervex
