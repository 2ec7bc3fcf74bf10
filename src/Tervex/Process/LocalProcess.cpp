/*
 * Moves bytes between a child on a pseudo-terminal and a delegate, with a shared State that can
 * outlive the LocalProcess while a callback still holds it. Output enters through childProcessRead
 * and goes either into a pending queue drained in timed passes on the main queue, or through a
 * blocking hand-over on another queue. Input and replies leave through queueWrite and the current
 * channel. Each child gets a generation number, by which late end and exit events of an earlier
 * child are ignored. callLock covers delegate calls, ioLock the channel and generations,
 * pendingLock the waiting output, syncLock the blocking hand-over.
 */
#include <Tervex/Process/LocalProcess.h>

#include <Tervex/Process/LocalProcessChannel.h>
#include <Tervex/Process/PseudoTerminalHelpers.h>
#include <Tervex/Support/DiagnosticLog.h>
#include <Tervex/Terminal/Terminal.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

namespace tervex {

namespace {

constexpr std::int64_t pendingChunkFlushThreshold = 32;
constexpr std::uint64_t pendingTimeSliceNs = 4000000;
// Two marks far apart keep reading from flipping on and off: it stops at 4 MiB waiting and starts
// again at 1 MiB.
constexpr std::int64_t pendingHighWaterBytes = 4194304;
constexpr std::int64_t pendingLowWaterBytes = 1048576;

std::uint64_t monotonicNs()
{
    return std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
                             .count());
}

void writeLogFile(const std::string& path, std::span<const std::uint8_t> chunk, bool& ok, int& error)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ok = false;
    if (fd < 0) {
        error = errno;
        return;
    }
    std::size_t done = 0;
    while (done < chunk.size()) {
        ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            ::close(fd);
            return;
        }
        done += std::size_t(n);
    }
    // close can report an error that write did not, so the dump counts as good only if close
    // succeeds.
    ok = ::close(fd) == 0;
    if (!ok)
        error = errno;
}

} // namespace

// Handlers and queued blocks hold this weakly and lock it for the length of one call, so events
// after destruction find nothing or a State without a delegate. callLock is recursive because a
// delegate may call startProcess or setDelegate from its callback, and both lock it again.
struct LocalProcess::State : std::enable_shared_from_this<State> {
    // Held for every delegate call, so that tear-down waits for a call in progress elsewhere.
    std::recursive_mutex callLock;
    LocalProcess* owner = nullptr;
    LocalProcessDelegate* delegate = nullptr;

    std::shared_ptr<DispatchQueue> queue;
    bool usesMainQueue = false;

    std::atomic<bool> running{false};
    std::atomic<std::int32_t> childfd{-1};
    std::atomic<std::int32_t> shellPid{0};
    std::atomic<bool> debugIO{false};
    std::atomic<std::int64_t> sendCount{0};
    std::atomic<std::int64_t> total{0};
    std::atomic<std::int64_t> totalRead{0};
    // Bytes of the child's output handed to the delegate, counting the chunk it is given now.
    std::atomic<std::uint64_t> delivered{0};
    std::atomic<std::int64_t> logFileCounter{0};

    mutable std::mutex ioLock;
    // Guarded by ioLock. Children are told apart by the generation they were started in.
    std::shared_ptr<LocalProcessChannel> io;
    std::uint64_t ioGeneration = 0;
    std::uint64_t monitorGeneration = 0; // the child whose exit is still to be reported; 0: none
    std::uint64_t generations = 0;
    std::optional<std::string> loggingDir;

    std::mutex pendingLock;
    // Guarded by pendingLock.
    std::vector<std::vector<std::uint8_t>> pendingChunks;
    std::int64_t pendingChunkIndex = 0;
    bool pendingScheduled = false;
    std::int64_t pendingBytes = 0;
    bool readSuspendedForBackpressure = false;
    // An exit observed while output still waited: reported by the pass that empties the queue.
    std::optional<std::pair<std::uint64_t, std::optional<int>>> exitAfterOutput;

    // A synchronous delivery waits here; tear-down releases it.
    std::mutex syncLock;
    std::condition_variable syncDone;
    bool detached = false;

    template <class Call>
    void withDelegate(Call call)
    {
        std::lock_guard lock(callLock);
        if (delegate)
            call(*delegate);
    }

    bool childProcessRead(std::span<const std::uint8_t> data);
    bool enqueueReceivedData(std::vector<std::uint8_t> chunk);
    void deliverSynchronously(std::vector<std::uint8_t> chunk);
    // Delivers pending output; a pass yields the queue after each time slice.
    void drainReceivedData();
    void scheduleDrain();
    bool delegateHoldsOutput();
    void resumePtyRead();
    void outputEnded(std::uint64_t generation);
    void processTerminated(std::uint64_t generation, std::optional<int> status);
    void reportExit(std::uint64_t generation, std::optional<int> status);
    void childStopped(bool cancelProcessMonitor);
    void written(std::int64_t number, std::size_t size, int error);
    // Numbers a write to the running child and names its channel; none while no child runs.
    std::optional<std::pair<std::int64_t, std::shared_ptr<LocalProcessChannel>>> queueWrite(
        std::span<const std::uint8_t> data, std::string_view what);
};

std::optional<std::pair<std::int64_t, std::shared_ptr<LocalProcessChannel>>> LocalProcess::State::queueWrite(
    std::span<const std::uint8_t> data, std::string_view what)
{
    if (!running)
        return std::nullopt;
    // The number is taken before the channel is looked up, so a write that finds no channel still
    // uses one up. The channel is returned as a shared pointer and written to after ioLock is
    // released, so it survives a terminate() on another thread.
    std::int64_t number = sendCount++;
    if (debugIO) {
        std::string line = "[SEND-" + std::to_string(number) + "] " + std::string(what) + ": [";
        for (std::size_t i = 0; i < data.size(); ++i)
            line += (i ? ", " : "") + std::to_string(data[i]);
        line += "] ";
        writeDiagnostic(line);
    }
    std::lock_guard lock(ioLock);
    if (!io)
        return std::nullopt;
    return std::pair(number, io);
}

bool LocalProcess::State::childProcessRead(std::span<const std::uint8_t> data)
{
    const auto sum = totalRead += std::int64_t(data.size());
    if (debugIO) {
        writeDiagnostic("[READ] count=" + std::to_string(data.size()) + " received from host total=" + std::to_string(sum));
    }
    std::vector<std::uint8_t> chunk(data.begin(), data.end());

    std::optional<std::string> directory;
    {
        std::lock_guard lock(ioLock);
        directory = loggingDir;
    }
    if (directory) {
        auto path = *directory + "/log-" + std::to_string(logFileCounter.load());
        bool ok;
        int error = 0;
        writeLogFile(path, chunk, ok, error);
        // The counter moves on after success alone: if log-5 fails, the next chunk tries log-5
        // again.
        if (ok) {
            ++logFileCounter;
        } else {
            writeDiagnostic("Got error while logging data dump to " + path + ": " + std::strerror(error));
        }
    }

    // A false result asks the channel to stop reading until resume(); on another queue the
    // blocking hand-over already holds the reader back, so the answer there is true.
    if (usesMainQueue)
        return enqueueReceivedData(std::move(chunk));
    deliverSynchronously(std::move(chunk));
    return true;
}

bool LocalProcess::State::enqueueReceivedData(std::vector<std::uint8_t> chunk)
{
    bool keep, wasScheduled;
    {
        std::lock_guard lock(pendingLock);
        pendingBytes += std::int64_t(chunk.size());
        pendingChunks.push_back(std::move(chunk));
        // With 4194303 bytes waiting reading goes on, with 4194304 it stops. The flag is set under
        // the same lock as the count, so the pass that brings the count down sees it.
        keep = pendingBytes < pendingHighWaterBytes;
        if (!keep)
            readSuspendedForBackpressure = true;
        wasScheduled = pendingScheduled;
        pendingScheduled = true;
    }
    if (!wasScheduled)
        scheduleDrain();
    return keep;
}

void LocalProcess::State::scheduleDrain()
{
    queue->async([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->drainReceivedData();
    });
}

bool LocalProcess::State::delegateHoldsOutput()
{
    bool holds = false;
    withDelegate([&](LocalProcessDelegate& d) { holds = d.holdsOutput(); });
    return holds;
}

void LocalProcess::State::deliverSynchronously(std::vector<std::uint8_t> chunk)
{
    // The flag is shared with the block, because the waiter may leave early on detached and the
    // block may run after that.
    auto done = std::make_shared<bool>(false);
    queue->async([weak = weak_from_this(), chunk = std::move(chunk), done] {
        auto self = weak.lock();
        if (!self)
            return;
        // Counted before the call, so a reply sent from inside dataReceived carries a count that
        // includes the chunk it answers.
        self->delivered += chunk.size();
        // syncLock is not held here: a delegate that destroys the LocalProcess from this callback
        // runs the destructor, which takes that lock.
        self->withDelegate([&](LocalProcessDelegate& d) { d.dataReceived(chunk); });
        {
            std::lock_guard lock(self->syncLock);
            *done = true;
        }
        self->syncDone.notify_all();
    });
    std::unique_lock lock(syncLock);
    syncDone.wait(lock, [&] { return *done || detached; });
}

void LocalProcess::State::drainReceivedData()
{
    auto start = monotonicNs();
    for (;;) {
        std::vector<std::uint8_t> chunk;
        bool resume;
        {
            // Held output stays here, counted, so that reading stops at the high-water mark.
            const bool held = delegateHoldsOutput();
            // The delegate was asked before this lock is taken, because holdsOutput runs under
            // callLock, and a callback on another thread may hold callLock while waiting for
            // pendingLock in deliverWaitingOutput; the opposite order could deadlock.
            std::unique_lock lock(pendingLock);
            if (held) {
                // With the flag cleared, the next chunk or deliverWaitingOutput can queue a new
                // pass.
                pendingScheduled = false;
                return;
            }
            if (pendingChunkIndex >= std::int64_t(pendingChunks.size())) {
                pendingChunks.clear();
                pendingChunkIndex = 0;
                pendingBytes = 0;
                pendingScheduled = false;
                // The stored exit is taken under the lock and reported after it is released, since
                // the callback may call deliverWaitingOutput, which locks pendingLock.
                auto exit = std::exchange(exitAfterOutput, std::nullopt);
                lock.unlock();
                if (exit)
                    reportExit(exit->first, exit->second);
                return;
            }
            chunk = std::move(pendingChunks[std::size_t(pendingChunkIndex)]);
            ++pendingChunkIndex;
            // Slots before the index are already moved out. With 40 chunks, taking the 32nd sets
            // the index to 32; those 32 are erased together, 8 remain and the index returns to 0.
            if (pendingChunkIndex >= pendingChunkFlushThreshold) {
                pendingChunks.erase(pendingChunks.begin(), pendingChunks.begin() + pendingChunkFlushThreshold);
                pendingChunkIndex = 0;
            }
            pendingBytes -= std::int64_t(chunk.size());
            // If reading stopped with 32 chunks of 131072 bytes waiting and none came since,
            // taking the 24th leaves 1048576 bytes and resumes it.
            resume = readSuspendedForBackpressure && pendingBytes <= pendingLowWaterBytes;
            if (resume)
                readSuspendedForBackpressure = false;
        }
        if (resume)
            resumePtyRead();
        delivered += chunk.size();
        withDelegate([&](LocalProcessDelegate& d) { d.dataReceived(chunk); });

        // The clock is read after delivery, so a pass that gets here has handed over at least one
        // chunk and may overrun by one callback. pendingScheduled stays true for the follow-up
        // pass.
        if (monotonicNs() - start >= pendingTimeSliceNs) {
            scheduleDrain();
            return;
        }
    }
}

void LocalProcess::State::resumePtyRead()
{
    std::shared_ptr<LocalProcessChannel> channel;
    {
        std::lock_guard lock(ioLock);
        channel = io;
    }
    if (running && channel)
        channel->resume();
}

void LocalProcess::State::outputEnded(std::uint64_t generation)
{
    {
        std::lock_guard lock(ioLock);
        // Generations start at 1, so the 0 set by terminate() or the destructor matches no child
        // and a late event ends here.
        if (generation != ioGeneration)
            return;
    }
    childfd = -1;
    // monitorGeneration is kept, so the exit of this child is still reported although running is
    // already false.
    if (running)
        childStopped(false);
}

void LocalProcess::State::processTerminated(std::uint64_t generation, std::optional<int> status)
{
    {
        std::lock_guard lock(ioLock);
        if (generation != monitorGeneration)
            return;
    }
    // What the child wrote before it ended comes first, still in passes of bounded length.
    {
        std::lock_guard lock(pendingLock);
        if (pendingScheduled) {
            exitAfterOutput.emplace(generation, status);
            return;
        }
    }
    reportExit(generation, status);
}

void LocalProcess::State::reportExit(std::uint64_t generation, std::optional<int> status)
{
    {
        std::lock_guard lock(ioLock);
        // Checked again because the exit may have waited behind output while terminate() or a new
        // start changed the generation.
        if (generation != monitorGeneration)
            return;
    }
    {
        // ioLock is free during the callback, which may start the next child or send, and both
        // need it.
        std::lock_guard lock(callLock);
        if (delegate && owner)
            delegate->processTerminated(*owner, status);
    }
    // If the callback for child 1 started child 2, the generations 1 and 2 differ, so running
    // stays true for the new child.
    std::lock_guard lock(ioLock);
    // A child started from the callback has a monitor of its own.
    if (generation == monitorGeneration) {
        running = false;
        monitorGeneration = 0;
    }
}

void LocalProcess::State::childStopped(bool cancelProcessMonitor)
{
    running = false;
    if (cancelProcessMonitor) {
        std::lock_guard lock(ioLock);
        monitorGeneration = 0;
    }
}

void LocalProcess::State::written(std::int64_t number, std::size_t size, int error)
{
    auto sum = total += std::int64_t(size);
    if (debugIO)
        writeDiagnostic("[SEND-" + std::to_string(number) + "] completed bytes=" + std::to_string(sum));
    if (error != 0)
        writeDiagnostic("Error writing data to the child, errno=" + std::to_string(error));
}

LocalProcess::LocalProcess(LocalProcessDelegate* delegate, std::shared_ptr<DispatchQueue> dispatchQueue)
    : state_(std::make_shared<State>())
{
    state_->owner = this;
    state_->delegate = delegate;
    // A program that hands in its own queue need not have installed a main queue.
    state_->queue = dispatchQueue ? std::move(dispatchQueue) : DispatchQueue::main();
    state_->usesMainQueue = DispatchQueue::isMain(*state_->queue);
}

// The order matters: detached first frees a reader blocked in deliverSynchronously, then callLock
// waits for a callback running on another thread, and after that no delegate call starts. The
// channel is closed last, without locks, since its handlers may need them.
LocalProcess::~LocalProcess()
{
    {
        std::lock_guard lock(state_->syncLock);
        state_->detached = true;
    }
    state_->syncDone.notify_all();
    {
        std::lock_guard lock(state_->callLock);
        state_->owner = nullptr;
        state_->delegate = nullptr;
    }
    std::shared_ptr<LocalProcessChannel> channel;
    {
        std::lock_guard lock(state_->ioLock);
        channel = std::move(state_->io);
        state_->ioGeneration = 0;
        state_->monitorGeneration = 0;
    }
    // The child is not signalled; closing the master hangs up its terminal.
    if (channel)
        channel->close();
}

bool LocalProcess::startProcess(const std::string& executable, const std::vector<std::string>& args,
    const std::optional<std::vector<std::string>>& environment, const std::optional<std::string>& execName,
    const std::optional<std::string>& currentDirectory)
{
    auto& s = *state_;
    if (s.running)
        return true;

    winsize windowSize{};
    s.withDelegate([&](LocalProcessDelegate& d) { windowSize = d.getWindowSize(); });
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(execName.value_or(executable));
    argv.insert(argv.end(), args.begin(), args.end());

    auto child = PseudoTerminalHelpers::fork(executable, argv, environment.value_or(Terminal::getEnvironmentVariables("xterm-256color", true)), currentDirectory, windowSize);
    if (!child)
        return false;

    // The State is made ready before the channel starts, because its handlers may fire at once and
    // must find running set and their generation current. delivered restarts at 0 since reply
    // positions count within one child's output.
    s.running = true;
    s.delivered = 0;
    s.childfd = child->masterFd;
    s.shellPid = child->pid;

    std::uint64_t generation;
    {
        std::lock_guard lock(s.ioLock);
        generation = ++s.generations;
        s.ioGeneration = generation;
        s.monitorGeneration = generation;
    }
    // The State owns the channel and the channel is given these handlers, so a strong capture
    // could keep both alive forever.
    std::weak_ptr<State> weak = state_;
    LocalProcessChannel::Handlers handlers{
        .chunk = [weak](std::span<const std::uint8_t> data) {
            auto self = weak.lock();
            return self ? self->childProcessRead(data) : true; },
        .outputEnded = [weak, generation] {
            if (auto self = weak.lock())
                self->outputEnded(generation); },
        .exited = [weak, generation](std::optional<int> status) {
            auto self = weak.lock();
            if (!self)
                return;
            // The exit moves to the delivery queue, where the delegate expects it; the State is
            // locked anew there because it may be gone by then.
            self->queue->async([weak, generation, status] {
                if (auto again = weak.lock())
                    again->processTerminated(generation, status);
            }); },
        .written = [weak](std::int64_t number, std::size_t size, int error) {
            if (auto self = weak.lock())
                self->written(number, size, error); },
    };
    auto channel = LocalProcessChannel::start(child->pid, child->masterFd, std::move(handlers));
    std::shared_ptr<LocalProcessChannel> previous;
    {
        std::lock_guard lock(s.ioLock);
        previous = std::move(s.io);
        s.io = channel;
    }
    if (previous)
        previous->close();
    return true;
}

void LocalProcess::deliverWaitingOutput()
{
    auto& s = *state_;
    {
        std::lock_guard lock(s.pendingLock);
        // A set flag means a pass is coming that asks holdsOutput itself. With nothing waiting,
        // the new pass finds an empty queue and ends.
        if (std::exchange(s.pendingScheduled, true))
            return;
    }
    s.scheduleDrain();
}

void LocalProcess::send(std::span<const std::uint8_t> data)
{
    if (auto channel = state_->queueWrite(data, "Queuing data to client"))
        channel->second->write(channel->first, std::vector<std::uint8_t>(data.begin(), data.end()));
}

void LocalProcess::sendReply(std::span<const std::uint8_t> data)
{
    auto channel = state_->queueWrite(data, "Queuing reply to client");
    // writeReply runs whenever there is a channel; debugIO decides just whether a refused reply is
    // logged. The delivered count tells the channel which output the reply answers.
    if (channel && !channel->second->writeReply(channel->first, std::vector<std::uint8_t>(data.begin(), data.end()), state_->delivered)
        && state_->debugIO)
        writeDiagnostic("[SEND-" + std::to_string(channel->first) + "] reply dropped: the queue of replies is full, or input came after its query");
}

std::size_t LocalProcess::queuedReplyBytes() const
{
    std::lock_guard lock(state_->ioLock);
    return state_->io ? state_->io->queuedReplyBytes() : 0;
}

void LocalProcess::terminate()
{
    auto& s = *state_;
    std::shared_ptr<LocalProcessChannel> channel;
    {
        std::lock_guard lock(s.ioLock);
        channel = std::move(s.io);
        // Zero makes a late outputEnded from this child return early, so it cannot change the
        // state of the next one.
        s.ioGeneration = 0;
    }
    s.childfd = -1;
    if (channel) {
        channel->close();
        if (channel->signal(SIGTERM))
            channel->killAfter(std::chrono::milliseconds(terminateGraceMs));
    }
    // Clearing monitorGeneration also silences an exit already queued or stored behind output, as
    // reportExit compares against it.
    s.childStopped(true);
}

void LocalProcess::setHostLogging(const std::optional<std::string>& directory)
{
    // Takes effect with the next chunk read; the file counter is not reset, so numbering runs on
    // in a new directory.
    std::lock_guard lock(state_->ioLock);
    state_->loggingDir = directory;
}

bool LocalProcess::running() const { return state_->running; }
std::int32_t LocalProcess::childfd() const { return state_->childfd; }
std::int32_t LocalProcess::shellPid() const { return state_->shellPid; }

LocalProcessDelegate* LocalProcess::delegate() const
{
    std::lock_guard lock(state_->callLock);
    return state_->delegate;
}

void LocalProcess::setDelegate(LocalProcessDelegate* delegate)
{
    // Waits for a callback in progress on another thread, so the old delegate is not being called
    // once this returns there.
    std::lock_guard lock(state_->callLock);
    state_->delegate = delegate;
}

const std::shared_ptr<DispatchQueue>& LocalProcess::dispatchQueue() const { return state_->queue; }
bool LocalProcess::debugIO() const { return state_->debugIO; }
void LocalProcess::setDebugIO(bool on) { state_->debugIO = on; }

std::optional<std::string> LocalProcess::loggingDir() const
{
    std::lock_guard lock(state_->ioLock);
    return state_->loggingDir;
}

std::int64_t LocalProcess::sendCount() const { return state_->sendCount; }
std::int64_t LocalProcess::total() const { return state_->total; }
std::int64_t LocalProcess::totalRead() const { return state_->totalRead; }
std::int64_t LocalProcess::logFileCounter() const { return state_->logFileCounter; }

} // namespace tervex
