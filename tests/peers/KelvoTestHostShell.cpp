/*
 * Runs a program on a pseudo-terminal and moves its input and output on one thread. Callers queue
 * input in pendingInput_, or set stopping_, under the mutex and then write a byte to a pipe, which
 * brings the thread out of poll. The thread alone reads and writes the terminal, adds to history_
 * and passes new output on. When the terminal ends, it reaps the child, stores the exit status and
 * leaves; once that status is set, input is dropped and no signal is sent.
 */
#include "KelvoTestHostShell.h"

#include <Tervex/Process/PseudoTerminalHelpers.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kelvo::test {

KelvoTestHostShell::KelvoTestHostShell(const std::vector<std::string>& argv, std::uint16_t rows, std::uint16_t columns,
    const std::filesystem::path& workingDirectory)
{
    if (argv.empty())
        throw std::invalid_argument("a shell needs a program");
    // Non-blocking at both ends: wake() must not stall on a full pipe, and run() drains it until a
    // read fails.
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot make the shell's wake pipe");
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    std::vector<std::string> arguments = argv;
    std::vector<char*> pointers;
    for (auto& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    // Each zero falls back on its own: 0 rows and 120 columns give 24 by 120.
    winsize size{rows ? rows : std::uint16_t{24}, columns ? columns : std::uint16_t{80}, 0, 0};
    child_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (child_ < 0)
        throw std::runtime_error("forkpty failed");
    // In the child, execvp returns only when it fails; _exit then leaves without running the
    // parent's exit handlers or flushing its copied buffers.
    if (child_ == 0) {
        // The host blocks the signals that stop it and ignores SIGPIPE; a shell starts as a login
        // shell does, so that Ctrl+C stops what it runs and a pipe's writer ends quietly.
        tervex::PseudoTerminalHelpers::resetSignals();
        if (!workingDirectory.empty())
            (void)::chdir(workingDirectory.c_str());
        ::setenv("TERM", "xterm-256color", 1);
        ::execvp(pointers[0], pointers.data());
        ::_exit(127);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

KelvoTestHostShell::~KelvoTestHostShell()
{
    {
        std::lock_guard lock(mutex_);
        // Set before the wake: the other way round, the thread could drain the byte, see no stop
        // and sleep in poll for good.
        stopping_ = true;
    }
    wake();
    thread_.join();
    // With no status, finish() has not reaped the child, so it is ended and reaped here. The
    // thread is joined, so no lock is needed.
    if (!exitStatus_) {
        ::kill(child_, SIGHUP);
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    ::close(master_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

void KelvoTestHostShell::write(const std::string& bytes)
{
    {
        std::lock_guard lock(mutex_);
        if (exitStatus_)
            return;
        pendingInput_ += bytes;
    }
    wake();
}

void KelvoTestHostShell::hangUp()
{
    std::lock_guard lock(mutex_);
    if (!exitStatus_) {
        ::kill(child_, SIGHUP);
        ::kill(child_, SIGKILL);
    }
}

void KelvoTestHostShell::resize(std::uint16_t rows, std::uint16_t columns, std::uint16_t pixelWidth,
    std::uint16_t pixelHeight)
{
    if (rows == 0 || columns == 0)
        return;
    winsize size{rows, columns, pixelWidth, pixelHeight};
    ::ioctl(master_, TIOCSWINSZ, &size);
}

std::string KelvoTestHostShell::subscribe(int id, Listener listener)
{
    std::lock_guard lock(mutex_);
    // deliver() adds to the history and copies the listeners under this same lock, so an output is
    // either in the returned text or goes to the listener.
    listeners_[id] = std::move(listener);
    return history_;
}

void KelvoTestHostShell::subscribeFromStart(int id, Listener listener)
{
    std::lock_guard lock(mutex_);
    if (!history_.empty())
        listener.output(history_);
    listeners_[id] = std::move(listener);
}

void KelvoTestHostShell::unsubscribe(int id)
{
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

std::optional<int> KelvoTestHostShell::exitStatus() const
{
    std::lock_guard lock(mutex_);
    return exitStatus_;
}

void KelvoTestHostShell::wake()
{
    // The result can be ignored: if the pipe is full, the bytes in it wake the thread anyway.
    const char byte = 1;
    (void)!::write(wakeWrite_, &byte, 1);
}

void KelvoTestHostShell::run()
{
    char buffer[16384];
    for (;;) {
        bool writing;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            writing = !pendingInput_.empty();
        }
        // POLLOUT is asked for only while input waits; a terminal ready for writing would
        // otherwise end every poll at once and spin the loop.
        pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents & POLLIN) {
            while (::read(wakeRead_, buffer, sizeof buffer) > 0) {
            }
        }
        if (fds[0].revents & POLLOUT) {
            std::lock_guard lock(mutex_);
            const ssize_t written = ::write(master_, pendingInput_.data(), pendingInput_.size());
            // The terminal may take only a part: of 10,000 bytes with 4,096 taken, 5,904 stay
            // queued for the next round.
            if (written > 0)
                pendingInput_.erase(0, static_cast<std::size_t>(written));
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got > 0) {
                // Linux reports EIO on the master, not end of file, once the last slave descriptor
                // is closed, so errors other than EAGAIN and EINTR count as the end.
                deliver(std::string(buffer, static_cast<std::size_t>(got)));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                finish();
                return;
            }
        }
    }
}

// Listeners are called outside the lock, in output order: only this thread delivers.
void KelvoTestHostShell::deliver(const std::string& output)
{
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        history_ += output;
        // Drops the oldest bytes: 1,048,500 held plus 100 new is 24 over the limit, so 24 go. The
        // cut may fall inside a character or an escape sequence.
        if (history_.size() > historyLimit)
            history_.erase(0, history_.size() - historyLimit);
        for (const auto& [id, listener] : listeners_)
            listeners.push_back(listener);
    }
    for (const auto& listener : listeners)
        listener.output(output);
}

void KelvoTestHostShell::finish()
{
    int status = 0;
    ::waitpid(child_, &status, 0);
    // As shells report it: exit 3 gives 3, death by SIGKILL (9) gives 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        exitStatus_ = code;
        pendingInput_.clear();
        for (const auto& [id, listener] : listeners_)
            listeners.push_back(listener);
    }
    for (const auto& listener : listeners)
        listener.exited(code);
}

} // namespace kelvo::test
