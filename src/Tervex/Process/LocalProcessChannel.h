#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tervex {

// The running side of one child of a LocalProcess: a thread that reads the pseudo-terminal's
// master, writes input to it in call order, and watches the child until it has reaped it.
// The thread keeps the channel alive until the master is closed and the child reaped, so a
// child outlives neither as a zombie nor as an unwatched process when its owner goes away.
//
// Replies to the child's queries wait in a bounded queue of their own and go out only once
// the child has read all its input, so that a child that floods queries and reads nothing cannot
// put them between the user and the child, and never while it is in line mode, where it could
// read them only in the user's next line. Typed input, which is never dropped, goes before
// replies held for such a child and drops them, and every later reply to output read before it:
// the user has moved on from that output, and its replies would land among the keys of what they
// type. A child that reads gets its replies, after the keys typed meanwhile. A reply goes only to
// the program that asked: once another holds the terminal's foreground, as the shell does again
// after the program ended, the reply is dropped; the replies it took but never read, left in the
// line its shell reads next, go before the keys typed to that shell. Output a program left in
// the terminal when it ended or stopped stays its own, though it is read only once the shell
// holds the foreground again, and output read after a typed signal character, until the terminal
// has nothing more to read, is answered to no one. Input after a signal character waits until
// the program has answered it with output, or for signalAnswerWait.
class LocalProcessChannel : public std::enable_shared_from_this<LocalProcessChannel> {
public:
    struct Handlers {
        // What was read of the master since the last chunk, all of it counted to one program,
        // so that a reply to a query in it may answer the whole chunk; answers false to pause
        // reading until resume(), which may also come from another thread before chunk() has
        // returned.
        std::function<bool(std::span<const std::uint8_t>)> chunk;
        // The master reported the end of the child's output.
        std::function<void()> outputEnded;
        // The child was reaped: its raw wait status, none when waitpid failed.
        std::function<void(std::optional<int>)> exited;
        // A write request ended: its number, its size and the error (0 on success); called on
        // the writer's thread when the master took it all at once.
        std::function<void(std::int64_t, std::size_t, int)> written;
    };

    // While output streams in, what is read goes on in one chunk at most this often, unless a
    // whole chunk waits; the first read after a pause goes at once. A terminal hands over a few
    // KiB per read, a line feed's worth while its child writes lines one by one, and a consumer
    // woken for each would spend its time waking, on the reader's core, while the terminal's
    // small buffer fills and stops the child.
    static constexpr std::chrono::microseconds defaultHandOverInterval{1000};
    static constexpr std::size_t chunkSize = 65536;
    // Bytes of replies held here at most; a reply that does not fit is dropped.
    static constexpr std::size_t replyQueueLimit = 65536;
    // Bytes of replies written at once, and only while the child has read all its input and
    // is not in line mode.
    static constexpr int replyWindow = 1024;
    // While replies wait for the child to read, how often its input is looked at again.
    static constexpr int replyRetryMs = 10;
    // Input written after a signal character waits for the program's answer to it, any output
    // read after it, at most this long: a line editor that reads a key before it sees the signal
    // drops the key with the line it ends, and keys typed while the window was busy reach the
    // terminal with the signal character.
    static constexpr std::chrono::milliseconds signalAnswerWait{300};

    static std::shared_ptr<LocalProcessChannel> start(pid_t pid, int masterFd, Handlers handlers,
        std::chrono::microseconds handOverInterval = defaultHandOverInterval);
    ~LocalProcessChannel();

    void write(std::int64_t number, std::vector<std::uint8_t> bytes);
    // A reply to the first `answeredOutput` bytes read from the child. Answers false when it was
    // dropped: the queue of replies is full, or input typed while replies were held for the
    // child came after those bytes were read.
    bool writeReply(std::int64_t number, std::vector<std::uint8_t> bytes, std::uint64_t answeredOutput);
    std::size_t queuedReplyBytes() const;
    void resume();

    // Stops reading and writing and closes the master now; the child is still reaped.
    void close();

    // Signals the child, never once it has been reaped (its pid may belong to another process
    // by then). Answers whether the signal was sent.
    bool signal(int sig);

    // Sends SIGKILL when the child still runs after `grace`.
    void killAfter(std::chrono::milliseconds grace);

private:
    LocalProcessChannel(pid_t pid, int masterFd, Handlers handlers, std::chrono::microseconds handOverInterval);
    // What the thread's next turn has to look at, taken under the lock.
    struct Step {
        bool paused;
        bool closing;
        bool reaped;
        bool wantWrite;
        bool retryReplies; // replies wait for the child to read
        bool killDue = false;
        int timeout = -1;
    };

    struct Write {
        std::int64_t number;
        std::vector<std::uint8_t> bytes;
        std::size_t done = 0;
        // For a reply, the foreground process group of the terminal when its query was read; 0
        // when not known, -1 when it is no longer known.
        pid_t askedBy = 0;
        // Input that holds a signal character the terminal acts on.
        bool signals = false;
    };

    // From which byte of the output on, read in one run of reads, a process group held the
    // terminal's foreground.
    struct ForegroundSince {
        std::uint64_t offset;
        pid_t group;
    };
    // Runs of reads kept at most, for the output that still waits to be answered; replies to
    // older output are dropped.
    static constexpr std::size_t foregroundRunsKept = 4096;

    void run();
    Step nextStep();
    bool waitAndHandle(const Step& step);
    void handleMaster(short events, short revents);
    void wake();
    // Answers whether reading may go on at once.
    bool readMaster();
    // Hands over what was read since the last chunk; answers whether reading may go on.
    bool handOver();
    // How long the thread may wait before what it holds is due, none when it holds nothing.
    std::optional<std::chrono::steady_clock::duration> heldFor() const;
    void drainMaster();
    void writeMaster();
    // Answers whether the write at the front of `queue` is done; false while the master is full.
    bool writeFront(std::deque<Write>& queue, std::unique_lock<std::mutex>& lock);
    // Under the lock: whether input waits for the answer to a signal character written before it.
    bool inputWaitsForSignalAnswer();
    void writeReplies(std::unique_lock<std::mutex>& lock);
    // Drops the replies at the front of the queue whose program no longer holds the foreground.
    void dropRepliesForOtherPrograms(pid_t foreground);
    pid_t foregroundGroup() const;
    // The group a read of the master's output is counted to, given the foreground group looked
    // at before it and whether a signal character was typed since the read before.
    pid_t groupOfRead(pid_t foreground, bool signalled);
    pid_t groupThatWrote(std::uint64_t answeredOutput);
    struct ChildInput {
        // Input written to the terminal that the child has not read yet, 0 when it cannot be
        // told; in line mode only whole lines count.
        int unread = 0;
        bool lineMode = false;
    };
    ChildInput childInput() const;
    void reap(bool block);
    void closeMaster();

    const pid_t pid_;
    int master_;
    int pidfd_ = -1;
    int wakeFd_ = -1;
    Handlers handlers_;
    const std::chrono::microseconds handOverInterval_;
    std::vector<std::uint8_t> buffer_;

    // Owned by the thread.
    // Bytes read into buffer_ and not yet handed over, and when they are due.
    std::size_t held_ = 0;
    std::chrono::steady_clock::time_point handOverDue_;
    // The group the held bytes are counted to.
    pid_t heldOwner_ = 0;
    bool reading_ = true;
    bool hungUp_ = false;
    // The next read begins a run: the terminal had nothing more to read.
    bool runBegins_ = true;
    // The foreground group looked at before the latest read.
    pid_t foregroundSeen_ = 0;
    // Until the terminal runs dry, what is read is counted to this group: one that left output in
    // the terminal, or -1, no one, after a typed signal character; 0 when none.
    pid_t leftBy_ = 0;
    // Set by a write that holds a signal character, taken by the next read.
    std::atomic<bool> signalTyped_ = false;

    mutable std::mutex lock_;
    // Guarded by lock_.
    std::deque<Write> writes_;
    std::deque<Write> replies_;
    std::size_t replyBytes_ = 0;
    // Bytes read from the child so far, and before the latest input.
    std::uint64_t outputRead_ = 0;
    std::optional<std::uint64_t> readBeforeInput_;
    std::deque<ForegroundSince> foreground_;
    // The group the latest reply written since the latest input was for; 0 when none was
    // written or it is not known.
    pid_t repliedSinceInputTo_ = 0;
    // Until when input waits for the answer to a signal character; none when it does not.
    std::optional<std::chrono::steady_clock::time_point> inputHeldUntil_;
    // The child had too much input unread when replies were last looked at.
    bool repliesHeld_ = false;
    bool paused_ = false;
    bool resumedDuringChunk_ = false;
    bool closeRequested_ = false;
    bool reaped_ = false;
    std::optional<std::chrono::steady_clock::time_point> killDeadline_;
};

} // namespace tervex
