#pragma once

// The process folder: pseudo-terminals, local child processes and the headless terminal.

#include <Tervex/Support/DispatchQueue.h>

#include <sys/ioctl.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tervex {

class LocalProcess;

// The owner of a LocalProcess. Output and the exit arrive on the process's delivery queue,
// the window size is asked on the thread that starts the child.
class LocalProcessDelegate {
public:
    virtual ~LocalProcessDelegate() = default;
    // `exitCode` is the raw wait status word; none when it could not be collected.
    virtual void processTerminated(LocalProcess& source, std::optional<std::int32_t> exitCode) = 0;
    virtual void dataReceived(std::span<const std::uint8_t> slice) = 0;
    virtual winsize getWindowSize() = 0;
    // While true, output waits in the process, which stops reading the child once 4 MiB wait;
    // LocalProcess::deliverWaitingOutput hands it over again.
    virtual bool holdsOutput() { return false; }
};

// Runs one child program on a pseudo-terminal for a delegate: starts it with the delegate's
// window size, hands its output over chunk by chunk, writes input to it in call order, reports
// its exit and stops it on request. The delegate is not owned; an owner that has gone away is
// not called.
//
// On the main queue output is delivered in passes of about 4 ms, and reading pauses while
// 4 MiB wait for delivery; on any other queue each chunk is delivered synchronously.
class LocalProcess {
public:
    static constexpr std::int64_t readSize = 131072;

    // `dispatchQueue` none means DispatchQueue::main().
    explicit LocalProcess(LocalProcessDelegate* delegate, std::shared_ptr<DispatchQueue> dispatchQueue = nullptr);
    ~LocalProcess();
    LocalProcess(const LocalProcess&) = delete;
    LocalProcess& operator=(const LocalProcess&) = delete;

    // Does nothing while a child runs. `environment` none means
    // Terminal::getEnvironmentVariables; `execName` is the child's argument 0 (default: `executable`).
    // Answers whether a child runs afterwards.
    bool startProcess(const std::string& executable = "/bin/bash", const std::vector<std::string>& args = {},
        const std::optional<std::vector<std::string>>& environment = std::nullopt,
        const std::optional<std::string>& execName = std::nullopt,
        const std::optional<std::string>& currentDirectory = std::nullopt);

    // Dropped while no child runs.
    void send(std::span<const std::uint8_t> data);
    // Goes on delivering the output that waited while the delegate held it.
    void deliverWaitingOutput();
    // A reply to the child's query in the output delivered so far. It goes after what was sent
    // before it but may be passed by what is sent later while the child does not read; it is
    // dropped while no child runs, while the replies not yet taken fill their bounded queue, and
    // once input is sent after the output it answers was read.
    void sendReply(std::span<const std::uint8_t> data);
    // Bytes of replies waiting to be written.
    std::size_t queuedReplyBytes() const;

    // Closes the pseudo-terminal and sends SIGTERM, then SIGKILL if the child still runs after a
    // grace period; the child is reaped, and no processTerminated follows.
    void terminate();

    // Each chunk read is also written to `directory` + "/log-N"; none turns it off.
    void setHostLogging(const std::optional<std::string>& directory);

    bool running() const;
    // The master descriptor, for PseudoTerminalHelpers::setWinSize; -1 when no child runs.
    std::int32_t childfd() const;
    std::int32_t shellPid() const;
    LocalProcessDelegate* delegate() const;
    void setDelegate(LocalProcessDelegate* delegate);
    const std::shared_ptr<DispatchQueue>& dispatchQueue() const;
    bool debugIO() const;
    void setDebugIO(bool on);
    std::optional<std::string> loggingDir() const;
    std::int64_t sendCount() const;
    std::int64_t total() const;
    std::int64_t totalRead() const;
    std::int64_t logFileCounter() const;

    // Time after terminate() before the child is killed.
    static constexpr int terminateGraceMs = 3000;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tervex
