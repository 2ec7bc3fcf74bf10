#include <Tervex/Process/LocalProcessChannel.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace tervex {

namespace {
// Without a pidfd the child is polled for at this interval.
constexpr int exitPollMs = 50;
// After the child has exited, at most this many reads pick up what it wrote last.
constexpr int finalReads = 16;
// Reads in a row before the thread looks at its other work again.
constexpr int readBurst = 32;

// A descriptor of the master's slave, -1 when it cannot be opened.
int openSlave(int master)
{
    return ::ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

bool holdsSignalCharacter(const termios& modes, std::span<const std::uint8_t> bytes)
{
    return std::ranges::any_of(std::array{VINTR, VQUIT, VSUSP}, [&](int which) {
        const cc_t character = modes.c_cc[which];
        return character != _POSIX_VDISABLE && std::ranges::find(bytes, character) != bytes.end();
    });
}

// The line discipline flushes the child's unread input when it takes a typed signal
// character, but it cannot take one behind a full input buffer: a child that reads nothing
// would never see its Ctrl+C. The flush is done here first, so that the character finds room.
// Answers whether the bytes hold a signal character the terminal acts on.
bool flushInputBeforeSignal(int master, std::span<const std::uint8_t> bytes)
{
    const bool control = std::ranges::any_of(bytes, [](std::uint8_t byte) { return byte < 0x20 || byte == 0x7f; });
    if (!control)
        return false;
    const int slave = openSlave(master);
    if (slave < 0)
        return false;
    termios modes{};
    const bool signal = ::tcgetattr(slave, &modes) == 0 && (modes.c_lflag & ISIG) && holdsSignalCharacter(modes, bytes);
    if (signal && !(modes.c_lflag & NOFLSH))
        ::tcflush(slave, TCIFLUSH);
    ::close(slave);
    return signal;
}

// Replies the terminal took for a program that read none of them and then set line mode, as one
// may on its way out, are left in the unended line the next reader of the terminal gets, and
// keys typed to it would join them. Once another group than the one they were for holds the
// foreground, that line goes before the keys do. Whole lines typed ahead are read by then or
// stay unflushed.
void flushRepliesLeftInTheLine(int master, pid_t repliedTo)
{
    if (repliedTo <= 0 || ::tcgetpgrp(master) == repliedTo)
        return;
    const int slave = openSlave(master);
    if (slave < 0)
        return;
    termios modes{};
    int wholeLines = 0;
    if (::tcgetattr(slave, &modes) == 0 && (modes.c_lflag & ICANON) && ::ioctl(slave, FIONREAD, &wholeLines) == 0
        && wholeLines == 0)
        ::tcflush(slave, TCIFLUSH);
    ::close(slave);
}

// The kernel's scheduling attributes, as sched_setattr takes them in their first version.
struct SchedulingAttributes {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime;
    std::uint64_t deadline;
    std::uint64_t period;
};

// The terminal holds a few KiB of the child's output, and the child stops writing once they
// wait: a reader woken while another thread of the program has the core, as the one it hands
// its chunks to often has, may come too late. A short slice lets the kernel run the
// reader as soon as it wakes, and it gets no more of the core than before. A kernel that
// knows no slice for such threads leaves it as it was; the thread's nice value is kept.
void askForShortTurns()
{
    constexpr std::uint64_t sliceNs = 100'000;
    SchedulingAttributes attributes{};
    if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0 || attributes.policy != SCHED_OTHER)
        return;
    attributes.size = sizeof attributes;
    attributes.flags = 0;
    attributes.runtime = sliceNs;
    (void)::syscall(SYS_sched_setattr, 0, &attributes, 0);
}

// The state letter of the group's leader in /proc, 0 when it is not known.
char stateOfGroupLeader(pid_t group)
{
    const std::string path = "/proc/" + std::to_string(group) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::array<char, 128> text{};
    const ssize_t n = ::read(fd, text.data(), text.size());
    ::close(fd);
    // The state follows the command's name in parentheses, which may hold any character.
    const std::string_view line(text.data(), n > 0 ? std::size_t(n) : 0);
    const auto end = line.rfind(')');
    return end != std::string_view::npos && end + 2 < line.size() ? line[end + 2] : 0;
}

// Whether a process group may still write to the terminal: some of it runs and its leader has
// neither stopped nor ended.
bool groupStillRuns(pid_t group)
{
    if (::kill(-group, 0) != 0 && errno == ESRCH)
        return false;
    const char state = stateOfGroupLeader(group);
    return state != 'T' && state != 't' && state != 'Z' && state != 'X';
}
} // namespace

std::shared_ptr<LocalProcessChannel> LocalProcessChannel::start(pid_t pid, int masterFd, Handlers handlers,
    std::chrono::microseconds handOverInterval)
{
    auto channel = std::shared_ptr<LocalProcessChannel>(new LocalProcessChannel(pid, masterFd, std::move(handlers), handOverInterval));
    std::thread([channel] {
        pthread_setname_np(pthread_self(), "tervex-pty");
        askForShortTurns();
        channel->run();
    }).detach();
    return channel;
}

LocalProcessChannel::LocalProcessChannel(pid_t pid, int masterFd, Handlers handlers, std::chrono::microseconds handOverInterval)
    : pid_(pid)
    , master_(masterFd)
    , handlers_(std::move(handlers))
    , handOverInterval_(handOverInterval)
    , buffer_(chunkSize)
{
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    pidfd_ = ::pidfd_open(pid_, 0);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

LocalProcessChannel::~LocalProcessChannel()
{
    if (master_ >= 0)
        ::close(master_);
    if (pidfd_ >= 0)
        ::close(pidfd_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void LocalProcessChannel::wake()
{
    std::uint64_t one = 1;
    (void)::write(wakeFd_, &one, sizeof one);
}

// A write with none queued before it goes to the terminal from the caller's thread, which saves a
// key's echo the trip through the channel's thread; what the terminal does not take at once waits
// there.
void LocalProcessChannel::write(std::int64_t number, std::vector<std::uint8_t> bytes)
{
    std::unique_lock lock(lock_);
    // Replies still waiting are held for a child that has not read what came before them: they
    // answer output the user has now moved on from, and so do later replies to output read
    // before this input. A reply begun still ends whole, before any input. A child that reads
    // has taken its replies and keeps those to come.
    const bool replyBegun = !replies_.empty() && replies_.front().done > 0;
    if (!replies_.empty()) {
        readBeforeInput_ = outputRead_;
        const auto kept = replyBegun ? replies_.begin() + 1 : replies_.begin();
        for (auto reply = kept; reply != replies_.end(); ++reply)
            replyBytes_ -= reply->bytes.size();
        replies_.erase(kept, replies_.end());
    }
    // At once too, not only when the write starts: a reply begun goes before it and may need the room.
    bool signals = false;
    if (master_ >= 0 && !closeRequested_) {
        if (!replyBegun)
            flushRepliesLeftInTheLine(master_, repliedSinceInputTo_);
        // A signal character stops the program, which until it dies would still take replies and
        // leave them in the terminal for the next reader: none goes to its output any more, what
        // it wrote before or goes on writing until the terminal runs dry.
        signals = flushInputBeforeSignal(master_, bytes);
        if (signals) {
            readBeforeInput_ = outputRead_;
            signalTyped_ = true;
        }
    }
    repliedSinceInputTo_ = 0;
    if (writes_.empty() && !replyBegun && !inputWaitsForSignalAnswer() && master_ >= 0 && !closeRequested_ && !bytes.empty()) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n == ssize_t(bytes.size()) || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            const int error = n < 0 ? errno : 0;
            if (signals && error == 0)
                inputHeldUntil_ = std::chrono::steady_clock::now() + signalAnswerWait;
            lock.unlock();
            handlers_.written(number, bytes.size(), error);
            return;
        }
        writes_.push_back(Write{number, std::move(bytes), n > 0 ? std::size_t(n) : 0, 0, signals});
    } else {
        writes_.push_back(Write{number, std::move(bytes), 0, 0, signals});
    }
    lock.unlock();
    wake();
}

bool LocalProcessChannel::writeReply(std::int64_t number, std::vector<std::uint8_t> bytes, std::uint64_t answeredOutput)
{
    {
        std::lock_guard lock(lock_);
        const pid_t askedBy = groupThatWrote(answeredOutput);
        if (readBeforeInput_ && answeredOutput <= *readBeforeInput_)
            return false;
        // One reply of any size is taken into an empty queue.
        if (!replies_.empty() && replyBytes_ + bytes.size() > replyQueueLimit)
            return false;
        replyBytes_ += bytes.size();
        replies_.push_back(Write{number, std::move(bytes), 0, askedBy});
    }
    wake();
    return true;
}

std::size_t LocalProcessChannel::queuedReplyBytes() const
{
    std::lock_guard lock(lock_);
    return replyBytes_;
}

void LocalProcessChannel::resume()
{
    {
        std::lock_guard lock(lock_);
        paused_ = false;
        resumedDuringChunk_ = true;
    }
    wake();
}

void LocalProcessChannel::close()
{
    {
        std::lock_guard lock(lock_);
        closeRequested_ = true;
    }
    wake();
}

bool LocalProcessChannel::signal(int sig)
{
    std::lock_guard lock(lock_);
    if (reaped_)
        return false;
    if (pidfd_ >= 0)
        return ::pidfd_send_signal(pidfd_, sig, nullptr, 0) == 0;
    // Until it is reaped here the child keeps its pid, so the pid cannot name another process.
    return ::kill(pid_, sig) == 0;
}

void LocalProcessChannel::killAfter(std::chrono::milliseconds grace)
{
    {
        std::lock_guard lock(lock_);
        killDeadline_ = std::chrono::steady_clock::now() + grace;
    }
    wake();
}

LocalProcessChannel::Step LocalProcessChannel::nextStep()
{
    std::lock_guard lock(lock_);
    const bool repliesWait = !replies_.empty() && repliesHeld_;
    // Nothing is written while input waits for the answer to a signal character, a reply begun
    // neither: it ends whole before the input that follows it.
    const bool inputWaits = inputWaitsForSignalAnswer();
    const bool wantWrite = !inputWaits && (!writes_.empty() || (!replies_.empty() && !repliesHeld_));
    Step step{paused_, closeRequested_, reaped_, wantWrite, repliesWait && !inputWaits};
    const auto now = std::chrono::steady_clock::now();
    const auto millisecondsUntil = [&](std::chrono::steady_clock::time_point when) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count();
    };
    if (killDeadline_ && !reaped_) {
        auto left = millisecondsUntil(*killDeadline_);
        step.killDue = left <= 0;
        step.timeout = step.killDue ? 0 : int(left) + 1;
    }
    if (inputWaits) {
        const int left = int(millisecondsUntil(*inputHeldUntil_)) + 1;
        step.timeout = step.timeout < 0 ? left : std::min(step.timeout, left);
    }
    return step;
}

void LocalProcessChannel::run()
{
    for (;;) {
        auto step = nextStep();
        if (step.closing && master_ >= 0)
            closeMaster();
        if (step.reaped && (master_ < 0 || !reading_)) {
            // Nothing can write to the terminal any more, so closing it hangs up no one.
            if (master_ >= 0)
                closeMaster();
            return;
        }
        if (step.killDue) {
            signal(SIGKILL);
            std::lock_guard lock(lock_);
            killDeadline_.reset();
            step.timeout = -1;
        }
        if (!step.reaped && pidfd_ < 0)
            step.timeout = step.timeout < 0 ? exitPollMs : std::min(step.timeout, exitPollMs);
        if (step.retryReplies)
            step.timeout = step.timeout < 0 ? replyRetryMs : std::min(step.timeout, replyRetryMs);
        if (!waitAndHandle(step))
            return;
    }
}

bool LocalProcessChannel::waitAndHandle(const Step& step)
{
    pollfd fds[3];
    int count = 0;
    fds[count++] = pollfd{wakeFd_, POLLIN, 0};
    int masterIndex = -1;
    if (master_ >= 0) {
        short events = 0;
        if (reading_ && !step.paused && !hungUp_)
            events |= POLLIN;
        if (step.wantWrite && !hungUp_)
            events |= POLLOUT;
        if (events) {
            masterIndex = count;
            fds[count++] = pollfd{master_, events, 0};
        }
    }
    int pidIndex = -1;
    if (!step.reaped && pidfd_ >= 0) {
        pidIndex = count;
        fds[count++] = pollfd{pidfd_, POLLIN, 0};
    }

    std::optional<std::chrono::steady_clock::duration> timeout;
    if (step.timeout >= 0)
        timeout = std::chrono::milliseconds(step.timeout);
    if (const auto held = heldFor())
        timeout = std::min(timeout.value_or(*held), *held);
    timespec wait{};
    if (timeout) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*timeout);
        wait.tv_sec = seconds.count();
        wait.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(*timeout - seconds).count();
    }
    if (::ppoll(fds, nfds_t(count), timeout ? &wait : nullptr, nullptr) < 0 && errno != EINTR)
        return false;
    if (fds[0].revents) {
        std::uint64_t value;
        (void)::read(wakeFd_, &value, sizeof value);
    }
    if (masterIndex >= 0 && fds[masterIndex].revents)
        handleMaster(fds[masterIndex].events, fds[masterIndex].revents);
    if (held_ > 0 && master_ >= 0 && heldFor() == std::chrono::steady_clock::duration::zero())
        handOver();
    if (step.retryReplies && !step.wantWrite && master_ >= 0 && !hungUp_)
        writeMaster();
    if (!step.reaped && (pidIndex < 0 || fds[pidIndex].revents != 0))
        reap(pidIndex >= 0);
    if (hungUp_ && reading_) {
        std::lock_guard lock(lock_);
        if (!paused_)
            hungUp_ = false;
    }
    return true;
}

void LocalProcessChannel::handleMaster(short events, short revents)
{
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        if (events & POLLIN) {
            // A terminal hands over a few KiB per read; reading on until it runs dry saves a
            // poll per read.
            for (int i = 0; i < readBurst && readMaster(); ++i) { }
        } else if (revents & (POLLHUP | POLLERR)) {
            hungUp_ = true; // not reading: left alone until reading resumes
        }
    }
    if (master_ >= 0 && (revents & POLLOUT))
        writeMaster();
}

bool LocalProcessChannel::readMaster()
{
    // Looked at before the read: the output waiting was written while this group or one before
    // it held the foreground, and a program writes only once it holds it.
    const pid_t group = foregroundGroup();
    ssize_t n = ::read(master_, buffer_.data() + held_, buffer_.size() - held_);
    if (n > 0) {
        const pid_t owner = groupOfRead(group, signalTyped_.exchange(false));
        {
            std::lock_guard lock(lock_);
            if (runBegins_ || foreground_.empty() || foreground_.back().group != owner) {
                if (foreground_.size() == foregroundRunsKept)
                    foreground_.pop_front();
                foreground_.push_back({outputRead_, owner});
            }
            runBegins_ = false;
            outputRead_ += std::uint64_t(n);
            // The program has answered the signal character: the input after it may go.
            if (std::exchange(inputHeldUntil_, std::nullopt))
                wake();
        }
        // A chunk holds one program's output, since its consumer tells a reply to any query in
        // it as answering the whole chunk: what is held goes first. Should that pause reading,
        // the new bytes go once due.
        bool goOn = true;
        if (held_ > 0 && owner != heldOwner_) {
            const std::size_t before = held_;
            goOn = handOver();
            std::memmove(buffer_.data(), buffer_.data() + before, std::size_t(n));
        }
        heldOwner_ = owner;
        held_ += std::size_t(n);
        if (!goOn)
            return false;
        if (held_ < buffer_.size() && heldFor() != std::chrono::steady_clock::duration::zero())
            return true;
        return handOver();
    }
    const int error = errno;
    if (n < 0 && (error == EAGAIN || error == EINTR)) {
        runBegins_ = true;
        return false;
    }
    // What was read before the end goes first.
    if (held_ > 0)
        handOver();
    // Linux answers EIO once every descriptor of the slave side is closed. The master stays
    // open: closing it would hang up a child that merely closed its output.
    if (n == 0 || error == EIO)
        handlers_.outputEnded();
    // Any other read error ends reading too; writes and the exit watch go on.
    reading_ = false;
    return false;
}

bool LocalProcessChannel::handOver()
{
    const std::size_t size = std::exchange(held_, 0);
    handOverDue_ = std::chrono::steady_clock::now() + handOverInterval_;
    {
        std::lock_guard lock(lock_);
        // Output read after close() is no one's.
        if (closeRequested_)
            return false;
        resumedDuringChunk_ = false;
    }
    bool keep = handlers_.chunk(std::span<const std::uint8_t>(buffer_.data(), size));
    std::lock_guard lock(lock_);
    // A resume() that came while the chunk was handed over answers this very pause.
    if (!keep && !resumedDuringChunk_)
        paused_ = true;
    return !paused_ && !closeRequested_;
}

std::optional<std::chrono::steady_clock::duration> LocalProcessChannel::heldFor() const
{
    if (held_ == 0)
        return std::nullopt;
    return std::max<std::chrono::steady_clock::duration>(handOverDue_ - std::chrono::steady_clock::now(), {});
}

void LocalProcessChannel::drainMaster()
{
    for (int i = 0; i < finalReads && master_ >= 0 && reading_; ++i) {
        {
            std::lock_guard lock(lock_);
            if (paused_ || closeRequested_)
                return;
        }
        if (!readMaster())
            return;
    }
}

void LocalProcessChannel::writeMaster()
{
    std::unique_lock lock(lock_);
    // A reply begun is ended before anything else, so that no input lands inside it.
    if (!replies_.empty() && replies_.front().done > 0 && !writeFront(replies_, lock))
        return;
    while (!writes_.empty()) {
        if (inputWaitsForSignalAnswer() || !writeFront(writes_, lock))
            return;
    }
    writeReplies(lock);
}

bool LocalProcessChannel::inputWaitsForSignalAnswer()
{
    if (inputHeldUntil_ && std::chrono::steady_clock::now() >= *inputHeldUntil_)
        inputHeldUntil_.reset();
    return inputHeldUntil_.has_value();
}

bool LocalProcessChannel::writeFront(std::deque<Write>& queue, std::unique_lock<std::mutex>& lock)
{
    Write& write = queue.front();
    if (&queue == &writes_ && write.done == 0)
        write.signals = flushInputBeforeSignal(master_, write.bytes);
    for (;;) {
        ssize_t n = write.bytes.empty() ? 0 : ::write(master_, write.bytes.data() + write.done, write.bytes.size() - write.done);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return false;
        int error = n < 0 ? errno : 0;
        if (n > 0) {
            write.done += std::size_t(n);
            if (&queue == &replies_)
                repliedSinceInputTo_ = write.askedBy;
        }
        if (error == 0 && write.done < write.bytes.size())
            continue;
        auto number = write.number;
        auto size = write.bytes.size();
        if (&queue == &replies_)
            replyBytes_ -= size;
        else if (write.signals && error == 0)
            inputHeldUntil_ = std::chrono::steady_clock::now() + signalAnswerWait;
        queue.pop_front();
        lock.unlock();
        handlers_.written(number, size, error);
        lock.lock();
        return true;
    }
}

void LocalProcessChannel::writeReplies(std::unique_lock<std::mutex>& lock)
{
    repliesHeld_ = false;
    if (replies_.empty())
        return;
    lock.unlock();
    const ChildInput input = childInput();
    const pid_t foreground = foregroundGroup();
    lock.lock();
    dropRepliesForOtherPrograms(foreground);
    // Bytes the kernel has not yet passed on to the child's input do not show in its count,
    // however many: only a child that has read everything gets more replies. A child in line
    // mode can read no reply before the user ends a line, and the line would then hold both:
    // its replies wait until it leaves line mode, as a program does before it reads them.
    if (input.unread > 0 || input.lineMode) {
        repliesHeld_ = !replies_.empty();
        return;
    }
    int unread = 0;
    while (!replies_.empty() && writes_.empty()) {
        const int size = static_cast<int>(std::min<std::size_t>(replies_.front().bytes.size(), replyWindow));
        if (unread > 0 && unread + size > replyWindow) {
            repliesHeld_ = true;
            return;
        }
        unread += size;
        if (!writeFront(replies_, lock))
            return;
        dropRepliesForOtherPrograms(foreground);
    }
}

void LocalProcessChannel::dropRepliesForOtherPrograms(pid_t foreground)
{
    if (foreground == 0)
        return;
    while (!replies_.empty() && replies_.front().done == 0 && replies_.front().askedBy != 0
        && replies_.front().askedBy != foreground) {
        replyBytes_ -= replies_.front().bytes.size();
        replies_.pop_front();
    }
}

pid_t LocalProcessChannel::foregroundGroup() const
{
    const pid_t group = master_ >= 0 ? ::tcgetpgrp(master_) : -1;
    return group > 0 ? group : 0;
}

// A program that ends or stops leaves what the terminal has not read yet to the next holder of
// the foreground, as a query flood stopped by Ctrl+C leaves the terminal full for the shell, and
// how much that is cannot be told: the count of bytes waiting that the master gives leaves out
// what the kernel still holds before its line discipline, some 16 KiB. So once a read first
// finds another group in the foreground than the one before, and that one no longer runs, all
// read until the terminal runs dry is that one's output, and its replies are dropped. The cost:
// a query the new holder prints in its very first bytes, as a prompt may, loses its reply that
// once. A group that still runs has handed the foreground on, as the shell does to a program it
// starts, and the program's first queries are its own.
//
// Output read after a typed signal character, until the terminal runs dry, is answered to no
// one: the user has stopped the program that wrote it.
pid_t LocalProcessChannel::groupOfRead(pid_t foreground, bool signalled)
{
    if (runBegins_)
        leftBy_ = 0;
    if (signalled)
        leftBy_ = -1;
    else if (leftBy_ == 0 && foregroundSeen_ > 0 && foreground != foregroundSeen_ && !groupStillRuns(foregroundSeen_))
        leftBy_ = foregroundSeen_;
    foregroundSeen_ = foreground;
    return leftBy_ != 0 ? leftBy_ : foreground;
}

pid_t LocalProcessChannel::groupThatWrote(std::uint64_t answeredOutput)
{
    if (answeredOutput == 0 || foreground_.empty())
        return 0;
    const std::uint64_t last = answeredOutput - 1;
    // Replies come in the order of the output they answer: what came before is of no more use.
    while (foreground_.size() > 1 && foreground_[1].offset <= last)
        foreground_.pop_front();
    // Output older than the runs kept: its program is not known, and no program holds this group.
    if (foreground_.front().offset > last)
        return -1;
    return foreground_.front().group;
}

LocalProcessChannel::ChildInput LocalProcessChannel::childInput() const
{
    ChildInput input;
    const int slave = openSlave(master_);
    if (slave < 0)
        return input;
    // Written bytes reach the count only once the kernel's worker has passed them on; polling
    // the slave waits for that worker while the child's input looks empty.
    pollfd ready{slave, POLLIN, 0};
    (void)::poll(&ready, 1, 0);
    if (::ioctl(slave, FIONREAD, &input.unread) != 0)
        input.unread = 0;
    termios modes{};
    input.lineMode = ::tcgetattr(slave, &modes) == 0 && (modes.c_lflag & ICANON);
    ::close(slave);
    return input;
}

void LocalProcessChannel::reap(bool block)
{
    int status = 0;
    pid_t result;
    {
        std::lock_guard lock(lock_);
        result = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (result == 0)
            return;
        reaped_ = true;
        killDeadline_.reset();
        if (pidfd_ >= 0) {
            ::close(pidfd_);
            pidfd_ = -1;
        }
    }
    // What the child wrote before it ended goes out before its exit.
    drainMaster();
    if (held_ > 0 && master_ >= 0)
        handOver();
    handlers_.exited(result == pid_ ? std::optional<int>(status) : std::nullopt);
}

void LocalProcessChannel::closeMaster()
{
    std::deque<Write> dropped;
    std::deque<Write> droppedReplies;
    std::lock_guard lock(lock_);
    // Under the lock: a writer on another thread must never see a descriptor number reused.
    ::close(master_);
    master_ = -1;
    held_ = 0;
    dropped.swap(writes_);
    droppedReplies.swap(replies_);
    replyBytes_ = 0;
}

} // namespace tervex
