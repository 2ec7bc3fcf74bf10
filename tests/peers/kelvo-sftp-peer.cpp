// kelvo-sftp-peer: an "sftp" subsystem for tests that stops answering on purpose, on standard
// input and output as sshd runs a subsystem.
//   kelvo-sftp-peer silent                          answers the handshake, then nothing
//   kelvo-sftp-peer no-read-replies SFTP-SERVER     relays to SFTP-SERVER and drops its
//                                                   replies to READ requests
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace {

constexpr std::uint8_t readRequest = 5;

bool readExactly(int fd, char* into, std::size_t count)
{
    while (count > 0) {
        const ssize_t n = ::read(fd, into, count);
        if (n <= 0) {
            return false;
        }
        into += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint32_t uint32At(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// One whole packet, its length field included; none at the end of the stream.
std::optional<std::string> readPacket(int fd)
{
    std::string packet(4, '\0');
    if (!readExactly(fd, packet.data(), 4)) {
        return std::nullopt;
    }
    const std::uint32_t length = uint32At(packet, 0);
    if (length == 0 || length > 16 * 1024 * 1024) {
        return std::nullopt;
    }
    packet.resize(4 + length);
    if (!readExactly(fd, packet.data() + 4, length)) {
        return std::nullopt;
    }
    return packet;
}

// The request identifier after the type byte; the handshake packets have none.
std::optional<std::uint32_t> requestID(const std::string& packet)
{
    const auto type = static_cast<std::uint8_t>(packet[4]);
    if (type <= 2 || packet.size() < 9) {
        return std::nullopt;
    }
    return uint32At(packet, 5);
}

int silent()
{
    if (!readPacket(0)) {
        return 1;
    }
    writeAll(1, std::string("\0\0\0\5\2\0\0\0\3", 9));
    char discard[65536];
    while (::read(0, discard, sizeof discard) > 0) {
    }
    return 0;
}

int withoutReadReplies(const char* server)
{
    int toServer[2], fromServer[2];
    if (::pipe(toServer) != 0 || ::pipe(fromServer) != 0) {
        return 1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(toServer[0], 0);
        ::dup2(fromServer[1], 1);
        ::close(toServer[1]);
        ::close(fromServer[0]);
        ::execl(server, server, nullptr);
        ::_exit(127);
    }
    ::close(toServer[0]);
    ::close(fromServer[1]);
    std::mutex mutex;
    std::set<std::uint32_t> reads;
    std::thread replies([&] {
        while (auto packet = readPacket(fromServer[0])) {
            const auto id = requestID(*packet);
            std::lock_guard lock(mutex);
            if (id && reads.erase(*id) > 0) {
                continue;
            }
            if (!writeAll(1, *packet)) {
                break;
            }
        }
    });
    while (auto packet = readPacket(0)) {
        if (static_cast<std::uint8_t>((*packet)[4]) == readRequest) {
            if (const auto id = requestID(*packet)) {
                std::lock_guard lock(mutex);
                reads.insert(*id);
            }
        }
        if (!writeAll(toServer[1], *packet)) {
            break;
        }
    }
    ::close(toServer[1]);
    replies.join();
    ::waitpid(child, nullptr, 0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "silent") == 0) {
        return silent();
    }
    if (argc == 3 && std::strcmp(argv[1], "no-read-replies") == 0) {
        return withoutReadReplies(argv[2]);
    }
    std::fprintf(stderr, "usage: kelvo-sftp-peer silent | no-read-replies SFTP-SERVER\n");
    return 2;
}
