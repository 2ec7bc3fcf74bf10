#include <KelvoCore/SSH/KelvoSSHLoop.h>

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <utility>

namespace kelvo {

namespace {

int drainWakeFd(socket_t fd, int, void*)
{
    std::uint64_t count = 0;
    (void)::read(fd, &count, sizeof count);
    return 0;
}

} // namespace

KelvoSSHLoop::KelvoSSHLoop()
{
    session_ = ssh_new();
    event_ = ssh_event_new();
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!session_ || !event_ || wakeFd_ < 0) {
        if (wakeFd_ >= 0) {
            ::close(wakeFd_);
        }
        ssh_event_free(event_);
        ssh_free(session_);
        throw std::runtime_error("cannot create an SSH session");
    }
    ssh_event_add_fd(event_, wakeFd_, POLLIN, drainWakeFd, nullptr);
    thread_ = std::thread([this, release = release_] {
        threadMain(release->released);
        if (release->freeSession) {
            release->freeSession();
        }
    });
}

KelvoSSHLoop::~KelvoSSHLoop()
{
    if (thread_.get_id() != std::this_thread::get_id()) {
        shutdown();
        return;
    }
    // Released by its own work: the thread stops without touching this object again, and what
    // still waits here hears that the connection is gone. The session may be inside a libssh
    // call below this frame, so the thread frees it once it is out.
    release_->released = true;
    release_->freeSession = sessionFreer();
    thread_.detach();
    for (auto& task : std::exchange(tasks_, {})) {
        if (task.refuse) {
            task.refuse();
        }
    }
    refuseRetries();
}

void KelvoSSHLoop::post(std::function<void()> work, std::function<void()> refuse)
{
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            tasks_.push_back({std::move(work), std::move(refuse)});
            wake();
            return;
        }
    }
    refuse();
}

void KelvoSSHLoop::wake()
{
    std::uint64_t one = 1;
    (void)::write(wakeFd_, &one, sizeof one);
}

void KelvoSSHLoop::adoptSocket(socket_t fd)
{
    socket_ = fd;
    struct stat identity { };
    if (::fstat(fd, &identity) == 0) {
        socketDevice_ = identity.st_dev;
        socketInode_ = identity.st_ino;
    }
    if (ssh_options_set(session_, SSH_OPTIONS_FD, &fd) != SSH_OK)
        throw KelvoSSHLibraryError(ssh_get_error(session_));
}

// Frees the session, its event and the wake-up descriptor, and closes the socket only while
// the descriptor still names the socket the loop was handed. Run once the thread has left
// every libssh call; it touches the loop no more.
std::function<void()> KelvoSSHLoop::sessionFreer()
{
    return [session = session_, event = event_, wakeFd = wakeFd_, polling = polling_, socket = socket_,
               device = socketDevice_, inode = socketInode_] {
        if (polling) {
            ssh_event_remove_session(event, session);
        }
        ssh_event_remove_fd(event, wakeFd);
        ssh_event_free(event);
        ssh_free(session);
        struct stat now { };
        if (socket != SSH_INVALID_SOCKET && ::fstat(socket, &now) == 0 && now.st_dev == device && now.st_ino == inode)
            ::close(socket);
        ::close(wakeFd);
    };
}

void KelvoSSHLoop::startPolling()
{
    if (!polling_ && ssh_event_add_session(event_, session_) == SSH_OK) {
        polling_ = true;
        ssh_set_blocking(session_, 0);
    }
}

void KelvoSSHLoop::keepTrying(std::function<bool()> step)
{
    retry({std::move(step), nullptr});
}

void KelvoSSHLoop::retry(Retry retry)
{
    if (ended_) {
        if (retry.done) {
            retry.done->resumeThrowing(KelvoSSHError(KelvoSSHError::Case::connectionClosed));
        }
        return;
    }
    if (!attempt(retry)) {
        retries_.push_back(std::move(retry));
    }
}

bool KelvoSSHLoop::attempt(Retry& retry)
{
    try {
        if (!retry.step()) {
            return false;
        }
        if (retry.done) {
            retry.done->resumeReturning();
        }
    } catch (...) {
        if (retry.done) {
            retry.done->resumeThrowing(std::current_exception());
        }
    }
    return true;
}

// Steps still waiting hear that the connection is gone.
void KelvoSSHLoop::refuseRetries()
{
    for (auto& retry : std::exchange(retries_, {})) {
        if (retry.done) {
            retry.done->resumeThrowing(KelvoSSHError(KelvoSSHError::Case::connectionClosed));
        }
    }
}

void KelvoSSHLoop::retryPending()
{
    // A step may add others while this runs; those wait behind the older ones.
    auto pending = std::exchange(retries_, {});
    std::vector<Retry> unfinished;
    for (auto& retry : pending) {
        if (!attempt(retry)) {
            unfinished.push_back(std::move(retry));
        }
    }
    for (auto& added : retries_) {
        unfinished.push_back(std::move(added));
    }
    retries_ = std::move(unfinished);
}

void KelvoSSHLoop::addWatcher(std::weak_ptr<KelvoSSHChannelWatcher> watcher)
{
    watchers_.push_back(std::move(watcher));
}

bool KelvoSSHLoop::connected() const
{
    return !ended_ && ssh_is_connected(session_);
}

void KelvoSSHLoop::threadMain(const std::atomic<bool>& released)
{
    pthread_setname_np(pthread_self(), "kelvo-ssh");
    for (;;) {
        ssh_event_dopoll(event_, 1000);
        if (released) {
            return;
        }
        if (polling_ && !ended_ && !ssh_is_connected(session_)) {
            endConnection();
        }
        if (released) {
            return;
        }
        retryPending();
        if (released || !runTasks(released)) {
            return;
        }
        std::lock_guard lock(mutex_);
        if (stopping_ && tasks_.empty()) {
            break;
        }
    }
    endConnection();
}

// False once a task has released the loop.
bool KelvoSSHLoop::runTasks(const std::atomic<bool>& released)
{
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) {
                return true;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task.work();
        // What the work held may have been the last hold on this loop.
        task = {};
        if (released) {
            return false;
        }
        if (polling_ && !ended_ && !ssh_is_connected(session_)) {
            endConnection();
        }
    }
}

void KelvoSSHLoop::endConnection()
{
    if (ended_) {
        return;
    }
    ended_ = true;
    if (polling_) {
        ssh_event_remove_session(event_, session_);
        polling_ = false;
    }
    auto watchers = std::move(watchers_);
    for (auto& weak : watchers) {
        if (auto watcher = weak.lock()) {
            watcher->connectionEnded();
        }
    }
    if (ssh_is_connected(session_)) {
        ssh_disconnect(session_);
    }
    refuseRetries();
}

void throwSessionError(ssh_session session)
{
    if (!ssh_is_connected(session)) {
        throw KelvoSSHError(KelvoSSHError::Case::connectionClosed);
    }
    throw KelvoSSHLibraryError(ssh_get_error(session));
}

void KelvoSSHLoop::shutdown()
{
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            stopping_ = true;
            wake();
        }
    }
    // From its own work the loop cannot wait for itself: it ends after this task, and the one
    // that releases it joins it.
    if (thread_.get_id() == std::this_thread::get_id() || !thread_.joinable()) {
        return;
    }
    thread_.join();
    // The thread has ended: nothing else touches the session now.
    sessionFreer()();
}

} // namespace kelvo
