// kelvo-sftp-peer: an "sftp" subsystem for tests that stops answering on purpose, on standard
// input and output as sshd runs a subsystem.
//   kelvo-sftp-peer silent                          answers the handshake, then nothing
//   kelvo-sftp-peer no-read-replies SFTP-SERVER     relays to SFTP-SERVER and drops its
//                                                   replies to READ requests
//   kelvo-sftp-peer drip SFTP-SERVER                relays, each DATA reply cut to one byte
//   kelvo-sftp-peer understate SFTP-SERVER          relays, each size in a listing or STAT
//                                                   reply halved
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
constexpr std::uint8_t dataReply = 103;
constexpr std::uint8_t nameReply = 104;
constexpr std::uint8_t attrsReply = 105;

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

void putUint32At(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
    }
}

// Halves the size of the attribute block at `at`, if it has one, and returns the offset after it.
std::size_t understateAttributes(std::string& packet, std::size_t at)
{
    const std::uint32_t flags = uint32At(packet, at);
    at += 4;
    if (flags & 0x1) {
        const std::uint64_t size = std::uint64_t(uint32At(packet, at)) << 32 | uint32At(packet, at + 4);
        const std::uint64_t halved = size / 2;
        putUint32At(packet, at, static_cast<std::uint32_t>(halved >> 32));
        putUint32At(packet, at + 4, static_cast<std::uint32_t>(halved));
        at += 8;
    }
    at += (flags & 0x2 ? 8 : 0) + (flags & 0x4 ? 4 : 0) + (flags & 0x8 ? 8 : 0);
    if (flags & 0x80000000) {
        for (std::uint32_t count = uint32At(packet, (at += 4) - 4); count > 0; --count) {
            for (int field = 0; field < 2; ++field) {
                at += 4 + uint32At(packet, at);
            }
        }
    }
    return at;
}

// The server's reply as the faulty peer passes it on.
using ReplyEdit = std::string (*)(std::string packet);

std::string dripData(std::string packet)
{
    if (static_cast<std::uint8_t>(packet[4]) == dataReply && uint32At(packet, 9) > 1) {
        packet.resize(14);
        putUint32At(packet, 9, 1);
        putUint32At(packet, 0, 10);
    }
    return packet;
}

std::string understateSizes(std::string packet)
{
    const auto type = static_cast<std::uint8_t>(packet[4]);
    if (type == attrsReply) {
        understateAttributes(packet, 9);
    }
    if (type == nameReply) {
        std::size_t at = 13;
        for (std::uint32_t count = uint32At(packet, 9); count > 0; --count) {
            at += 4 + uint32At(packet, at);
            at += 4 + uint32At(packet, at);
            at = understateAttributes(packet, at);
        }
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

std::string unchanged(std::string packet)
{
    return packet;
}

// Relays between standard input and output and SFTP-SERVER, each reply through `edit`; with
// `dropReadReplies` the replies to READ requests go nowhere.
int relay(const char* server, ReplyEdit edit, bool dropReadReplies)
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
            if (!writeAll(1, edit(std::move(*packet)))) {
                break;
            }
        }
    });
    while (auto packet = readPacket(0)) {
        if (dropReadReplies && static_cast<std::uint8_t>((*packet)[4]) == readRequest) {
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
        return relay(argv[2], unchanged, true);
    }
    if (argc == 3 && std::strcmp(argv[1], "drip") == 0) {
        return relay(argv[2], dripData, false);
    }
    if (argc == 3 && std::strcmp(argv[1], "understate") == 0) {
        return relay(argv[2], understateSizes, false);
    }
    std::fprintf(stderr, "usage: kelvo-sftp-peer silent | {no-read-replies|drip|understate} SFTP-SERVER\n");
    return 2;
}
