#include <Tervex/Process/PseudoTerminalHelpers.h>

#include <fcntl.h>
#include <sched.h>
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

// What the child needs between its start and execve, all made before it starts.
struct ChildSetup {
    int slave;
    const char* path;
    char* const* argv;
    char* const* envp;
    const char* directory;
    int maxFd;
};

// Runs in the child between its start and execve, in this program's memory and on a stack of its
// own: only async-signal-safe calls, and nothing written but that stack. Not instrumented by
// AddressSanitizer, whose bookkeeping would write this program's shadow memory from the child
// and take the borrowed stack for a stack switch.
[[noreturn]] __attribute__((no_sanitize("address"))) void execChild(const ChildSetup& child)
{
    const int slave = child.slave;
    // The terminal becomes the controlling terminal of a new session and the standard streams.
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0)
        ::_exit(127);
    for (int fd = 0; fd <= 2; ++fd) {
        int result = fd == slave ? ::fcntl(fd, F_SETFD, 0) : ::dup2(slave, fd);
        if (result < 0)
            ::_exit(127);
    }
    if (::close_range(3, ~0U, 0) != 0) {
        for (int fd = 3; fd < child.maxFd; ++fd)
            ::close(fd);
    }
    PseudoTerminalHelpers::resetSignals();

    if (child.directory)
        (void)::chdir(child.directory);
    ::execve(child.path, child.argv, child.envp);
    ::_exit(127);
}

__attribute__((no_sanitize("address"))) int runChild(void* setup)
{
    execChild(*static_cast<const ChildSetup*>(setup));
}

// Starts the child sharing this program's memory, suspending this thread until the child has
// called execve or exited, as posix_spawn does: no page of this program is copied or marked
// copy-on-write, so a large program starts a child in constant time and pays no page faults
// afterwards. Every signal stays blocked until the child has reset its handlers, so none of
// this program's handlers ever runs in the child.
pid_t startSharingMemory(ChildSetup& setup)
{
    constexpr std::size_t stackSize = 64 * 1024;
    const auto stack = std::make_unique_for_overwrite<char[]>(stackSize);
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::clone(runChild, stack.get() + stackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return pid;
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
    ChildSetup setup{terminal.slave, pathCopy.get(), argv->base(), envp->base(), directoryCopy.get(), maxFd};
    const pid_t pid = startSharingMemory(setup);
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

void PseudoTerminalHelpers::resetSignals()
{
    struct sigaction defaultAction { };
    defaultAction.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &defaultAction, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

} // namespace tervex
