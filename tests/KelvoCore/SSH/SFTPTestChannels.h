/*
 * Two channels for running an SFTP session without SSH: one in memory, one backed by a real server
 * process. Both take outgoing packets through write() and pass incoming bytes through a framer
 * into a packet queue. The in-memory one finishes its queue in close(), the other when its reader
 * thread stops.
 */
#pragma once

#include <KelvoCore/SSH/KelvoSFTPSession.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::test {

// A channel that records what the session writes; replies are fed to `framer` by the test,
// or produced by `answer` for each written packet.
class FakeSFTPChannel final : public KelvoSFTPChannel {
public:
    FakeSFTPChannel()
        : queue(std::make_shared<SFTPPacketQueue>())
        , framer(queue)
    {
    }

    asio::awaitable<void> write(std::string packet) override
    {
        written.push_back(packet);
        // The reply is framed before write() completes, and the packet is already in `written`
        // when `answer` runs.
        if (answer) {
            framer.receive(answer(packet));
        }
        co_return;
    }
    asio::awaitable<void> close() override
    {
        closed = true;
        queue->finish();
        co_return;
    }

    // Declared before `framer`, whose construction copies this pointer.
    std::shared_ptr<SFTPPacketQueue> queue;
    SFTPInboundFramer framer;
    std::vector<std::string> written;
    std::function<std::string(const std::string&)> answer;
    bool closed = false;
};

// OpenSSH's sftp-server over pipes, started in `root`: the real peer without SSH.
class PipeSFTPChannel final : public KelvoSFTPChannel {
public:
    PipeSFTPChannel(const std::filesystem::path& root, std::shared_ptr<SFTPPacketQueue> queue)
        : framer_(std::move(queue))
    {
        int toServer[2], fromServer[2];
        if (::pipe2(toServer, O_CLOEXEC) != 0 || ::pipe2(fromServer, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        // dup2 clears close-on-exec on descriptors 0 and 1, while the original pipe ends vanish at
        // exec. The child thus keeps no write end of its own input, which would hide the end of
        // file from it.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(toServer[0], 0);
            ::dup2(fromServer[1], 1);
            if (::chdir(root.c_str()) != 0) {
                ::_exit(126);
            }
            ::execl("/usr/lib/openssh/sftp-server", "sftp-server", nullptr);
            ::_exit(127);
        }
        ::close(toServer[0]);
        ::close(fromServer[1]);
        input_ = toServer[1];
        output_ = fromServer[0];
        reader_ = std::thread([this] {
            char buffer[65536];
            for (;;) {
                auto n = ::read(output_, buffer, sizeof buffer);
                // Ends at end of file, on a read error, or once the framer refuses the bytes.
                if (n <= 0 || !framer_.receive(std::string_view(buffer, static_cast<std::size_t>(n)))) {
                    break;
                }
            }
            framer_.queue()->finish();
        });
    }

    ~PipeSFTPChannel() override { shut(); }

    asio::awaitable<void> write(std::string packet) override
    {
        std::string_view rest = packet;
        while (!rest.empty()) {
            auto n = ::write(input_, rest.data(), rest.size());
            if (n <= 0) {
                throw std::runtime_error("sftp-server pipe closed");
            }
            // A pipe may take only part of a packet, so the loop goes on with what is left.
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        co_return;
    }
    asio::awaitable<void> close() override
    {
        shut();
        co_return;
    }

private:
    // The order matters: closing the input lets the server see end of file and exit, which ends
    // the blocked read so that join() returns. Only then is the output descriptor closed and the
    // child reaped. The negative `input_` makes a second call, such as the destructor's after
    // close(), do nothing.
    void shut()
    {
        if (input_ < 0) {
            return;
        }
        ::close(input_);
        input_ = -1;
        reader_.join();
        ::close(output_);
        ::waitpid(pid_, nullptr, 0);
    }

    SFTPInboundFramer framer_;
    int input_ = -1;
    int output_ = -1;
    pid_t pid_ = -1;
    std::thread reader_;
};

} // namespace kelvo::test
