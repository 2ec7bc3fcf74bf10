#pragma once

#include <KelvoCore/SSH/KelvoSSHError.h>
#include <KelvoCore/Support/OneShotContinuation.h>

#include <asio/awaitable.hpp>

#include <libssh/libssh.h>

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace kelvo {

// Something on the connection that must hear when the connection ends (a shell, an SFTP
// channel). Called on the loop thread.
class KelvoSSHChannelWatcher {
public:
    virtual ~KelvoSSHChannelWatcher() = default;
    virtual void connectionEnded() = 0;
};

// The one thread of an SSH connection. A libssh session is not thread-safe, so every call
// on it runs here; other threads hand work over with run(), which resumes the caller on its
// own executor. Between tasks the thread polls the session, which drives channel callbacks.
// Once polling, the session does not block: a call libssh cannot finish yet is tried again
// after each poll (runUntilDone, keepTrying), so no channel waits on another.
class KelvoSSHLoop {
public:
    KelvoSSHLoop();
    ~KelvoSSHLoop();
    KelvoSSHLoop(const KelvoSSHLoop&) = delete;
    KelvoSSHLoop& operator=(const KelvoSSHLoop&) = delete;

    // The session, owned by the loop; only to be used from tasks.
    ssh_session session() const { return session_; }

    // From a task: the connected TCP socket the session runs on. The loop owns it from here and
    // closes it with the session, as libssh leaves open a socket it was handed.
    void adoptSocket(socket_t fd);

    // From a task, once the session is connected and authenticated: poll it, without
    // blocking, from now on.
    void startPolling();
    // From a task: watchers hear of the end of the connection once.
    void addWatcher(std::weak_ptr<KelvoSSHChannelWatcher> watcher);
    // From a task: false once the connection has ended.
    bool connected() const;

    // Runs `work` on the loop thread. After shutdown, fails with connectionClosed. Not a
    // coroutine itself: the work is handed over at once, and callers keep no temporaries
    // alive across the suspension.
    template <typename Work>
    asio::awaitable<std::invoke_result_t<Work&>> run(Work work)
    {
        using Result = std::invoke_result_t<Work&>;
        auto done = std::make_shared<OneShotContinuation<Result>>();
        post([work = std::move(work), done]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    work();
                    done->resumeReturning();
                } else {
                    done->resumeReturning(work());
                }
            } catch (...) {
                done->resumeThrowing(std::current_exception());
            } }, [done] { done->resumeThrowing(KelvoSSHError(KelvoSSHError::Case::connectionClosed)); });
        return awaitResult(std::move(done));
    }

    // Runs `step` on the loop thread, and again after each poll until it returns true (a libssh
    // call that answered SSH_AGAIN). Fails with the step's error, or with connectionClosed
    // when the connection ends first.
    // Like run(), not a coroutine, and callers name the step rather than pass a temporary.
    template <typename Step>
    asio::awaitable<void> runUntilDone(Step step)
    {
        auto done = std::make_shared<OneShotContinuation<void>>();
        post([this, step = std::function<bool()>(std::move(step)), done]() mutable { retry({std::move(step), done}); },
            [done] { done->resumeThrowing(KelvoSSHError(KelvoSSHError::Case::connectionClosed)); });
        return awaitResult(std::move(done));
    }

    // From a task: `step` runs now and after each poll until it returns true or throws; its
    // error is dropped, and so is the step when the connection ends.
    void keepTrying(std::function<bool()> step);

    // Runs `work` on the loop thread without waiting for it; dropped after shutdown.
    void dispatch(std::function<void()> work)
    {
        post(std::move(work), [] {});
    }

    // Disconnects, frees the session and joins the thread; later work is refused.
    void shutdown();

private:
    template <typename Result>
    static asio::awaitable<Result> awaitResult(std::shared_ptr<OneShotContinuation<Result>> done)
    {
        co_return co_await done->value();
    }

    struct Task {
        std::function<void()> work;
        std::function<void()> refuse;
    };

    struct Retry {
        std::function<bool()> step;
        std::shared_ptr<OneShotContinuation<void>> done;
    };

    void post(std::function<void()> work, std::function<void()> refuse);
    void threadMain(const std::atomic<bool>& released);
    bool runTasks(const std::atomic<bool>& released);
    void retry(Retry retry);
    static bool attempt(Retry& retry);
    void retryPending();
    void refuseRetries();
    void endConnection();
    void wake();
    std::function<void()> sessionFreer();

    ssh_session session_ = nullptr;
    socket_t socket_ = SSH_INVALID_SOCKET;
    // What the socket is, by device and inode: libssh closes it itself after some failures, and
    // its number may then name another file.
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
    ssh_event event_ = nullptr;
    int wakeFd_ = -1;
    bool polling_ = false;
    bool ended_ = false;
    std::vector<std::weak_ptr<KelvoSSHChannelWatcher>> watchers_;
    std::vector<Retry> retries_;

    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    // Set when the loop is destroyed by its own work: its thread then stops without touching it,
    // and frees what the loop ran on once it is out of that work.
    struct Release {
        std::atomic<bool> released{false};
        std::function<void()> freeSession;
    };
    std::shared_ptr<Release> release_ = std::make_shared<Release>();
    std::thread thread_;
};

// The error for a failed libssh call on an established session: connectionClosed once the
// connection is gone, otherwise the library's own text.
[[noreturn]] void throwSessionError(ssh_session session);

} // namespace kelvo
