// Runs one SFTP file operation over a fake channel whose replies come from the input: either
// raw channel bytes, or for each packet the session writes a reply of the input's type and
// body that carries the request's identifier. Failures are the session's own errors.
#include <KelvoCore/SSH/KelvoSFTPError.h>
#include <KelvoCore/SSH/KelvoSFTPFiles.h>

#include "FuzzSupport.h"
#include "KelvoCore/SSH/SFTPTestChannels.h"
#include "peers/TestAsync.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

using namespace kelvo;

struct Folder {
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() { std::filesystem::remove_all(path); }
    const std::filesystem::path path
        = std::filesystem::temp_directory_path() / ("kelvo-sftp-fuzz-" + std::to_string(::getpid()));
};

const std::filesystem::path& folder()
{
    static const Folder made;
    return made.path;
}

std::string bigEndian(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
        static_cast<char>(value)};
}

// The reply to a written packet: the input's type and body around the request's identifier
// (the version reply to init has none).
std::string replyTo(const std::string& packet, std::string_view piece)
{
    if (piece.empty() || packet.size() < 5) {
        return {};
    }
    std::string body(1, piece[0]);
    if (static_cast<std::uint8_t>(packet[4]) != sftp::init && packet.size() >= 9) {
        body += packet.substr(5, 4);
    }
    body += piece.substr(1);
    return bigEndian(static_cast<std::uint32_t>(body.size())) + body;
}

// Whatever the server sends, a download never leaves more than the expected size on disk.
void requireAtMost(const std::filesystem::path& file, std::uint64_t size)
{
    std::error_code error;
    const auto written = std::filesystem::file_size(file, error);
    fuzz::require(error || written <= size, "a download never writes past the expected size");
}

asio::awaitable<void> operate(SFTPSession& session, std::uint8_t operation, std::uint64_t size)
{
    co_await session.initialize();
    const auto noProgress = [](std::uint64_t, std::uint64_t) -> asio::awaitable<void> { co_return; };
    switch (operation % 7) {
    case 0: co_await sftpfiles::list(session, "dir"); break;
    case 1: co_await sftpfiles::stat(session, "file"); break;
    case 2: co_await sftpfiles::createDirectory(session, "dir"); break;
    case 3: co_await sftpfiles::remove(session, "file", operation & 0x80); break;
    case 4: co_await sftpfiles::rename(session, "a", "b"); break;
    case 5: {
        const std::filesystem::path destination = folder() / "download";
        std::filesystem::remove(destination);
        try {
            co_await sftpfiles::download(session, "file", size, destination, noProgress);
        } catch (...) {
            requireAtMost(destination, size);
            throw;
        }
        requireAtMost(destination, size);
        std::error_code missing;
        fuzz::require(std::filesystem::file_size(destination, missing) == size || (missing && size == 0),
            "a download that ends as success holds the whole file");
        break;
    }
    default: {
        const std::filesystem::path source = folder() / "upload";
        std::ofstream(source, std::ios::binary) << std::string(size, 'u');
        co_await sftpfiles::upload(session, sftpfiles::openLocalSource(source), "file", noProgress);
        break;
    }
    }
    co_await session.close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::FuzzInput input(data, size);
    const std::uint8_t operation = input.byte();
    const std::uint8_t mode = input.byte();
    const std::uint64_t expectedSize = input.u16();
    auto channel = std::make_shared<test::FakeSFTPChannel>();
    if (mode & 1) {
        channel->framer.receive(input.rest());
        channel->queue->finish();
    } else {
        channel->answer = [&](const std::string& packet) {
            // Out of replies, the server has gone.
            std::string reply = input.empty() ? std::string() : replyTo(packet, input.piece());
            if (reply.empty()) {
                channel->queue->finish();
            }
            return reply;
        };
    }
    SFTPSession session(channel, channel->queue);
    try {
        test::runSync(operate(session, operation, expectedSize));
    } catch (const KelvoSFTPError&) {
    } catch (const std::system_error&) {
    }
    channel->answer = nullptr;
    return 0;
}
