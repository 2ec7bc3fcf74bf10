/*
 * Tests the SFTP client at packet level against a fake channel, so that replies no real server
 * would send can be tried. The helpers at the top build packets from the body outwards: status
 * adds its fields, reply puts the identifier in front, and packet adds the type and length. A test
 * either feeds ready bytes to the channel's framer or sets an answer function that builds a reply
 * from each request written; the session then takes the replies from the shared queue. Later tests
 * read the recorded requests to check transfer sizes, temporary names and their order.
 */
#include "KelvoCore/ErrorText.h"
#include "SFTPTestChannels.h"

#include "peers/TestAsync.h"

#include <KelvoCore/SSH/KelvoSFTPError.h>
#include <KelvoCore/SSH/KelvoSFTPFiles.h>
#include <KelvoCore/SSH/KelvoSFTPSession.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <sstream>
#include <thread>

namespace kelvo {
namespace {

using test::FakeSFTPChannel;
using test::runSync;

// Takes numbers so that zero bytes can stand anywhere; a string built from a plain literal would
// end at the first of them.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int value : values) {
        out.push_back(static_cast<char>(value));
    }
    return out;
}

// The length counts the type byte and the body but not its own four bytes: packet(101, "abc")
// starts with 0, 0, 0, 4 and is eight bytes long.
std::string packet(std::uint8_t type, std::string_view body)
{
    SFTPWriter writer;
    writer.uint32(static_cast<std::uint32_t>(body.size() + 1)).byte(type);
    return writer.take() + std::string(body);
}

std::string reply(std::uint8_t type, std::uint32_t id, std::string_view body)
{
    return packet(type, SFTPWriter().uint32(id).take() + std::string(body));
}

// Without withMessage the reply stops after the code, which leaves the client no server text to
// show.
std::string status(std::uint32_t id, std::uint32_t code, std::string_view message = {}, bool withMessage = true)
{
    SFTPWriter body;
    body.uint32(code);
    if (withMessage) {
        body.string(message).string("en");
    }
    return reply(sftp::status, id, body.data());
}

// A VERSION 3 packet offering the extensions, each a name and its version.
std::string versionOffering(const std::vector<std::pair<std::string, std::string>>& extensions)
{
    // The pairs follow the version with no count in front; the reader knows their end from the end
    // of the packet.
    SFTPWriter version;
    version.uint32(3);
    for (const auto& [name, number] : extensions) {
        version.string(name).string(number);
    }
    return packet(sftp::version, version.data());
}

// Adds an extension the client does not know, so a handshake that succeeds also shows that unknown
// names are passed over.
std::string versionPacket(std::uint32_t version)
{
    return packet(sftp::version, SFTPWriter().uint32(version).string("ext@example").string("1").data());
}

using test::errorText;

// The identifier of a request the session wrote: bytes 5..8.
std::uint32_t requestIDOf(const std::string& written)
{
    // Offset 5 skips the four length bytes and the type byte.
    return SFTPReader(written, 5).uint32();
}

TEST(SFTPPacketTest, HandshakeBytesAndVersionCheck)
{
    auto channel = std::make_shared<FakeSFTPChannel>();
    SFTPSession session(channel, channel->queue);
    // The answer may arrive before the question is sent, because the queue keeps it until
    // initialize asks for a packet.
    channel->framer.receive(versionPacket(3));
    runSync(session.initialize());
    ASSERT_EQ(channel->written.size(), 1u);
    // A length of 5 covers the type byte and the four-byte version. The INIT packet has no request
    // identifier, so the version follows the type directly.
    EXPECT_EQ(channel->written[0], bytes({0, 0, 0, 5, 1, 0, 0, 0, 3}));

    struct Case {
        std::string answer;
        std::string text;
    };
    // A wrong version gets a text of its own. A reply of another type and a version field cut to
    // two bytes are both reported as an invalid response.
    for (const Case& c : {Case{versionPacket(4), "不支持 SFTP v4"},
             Case{packet(sftp::status, SFTPWriter().uint32(3).data()), "SFTP 服务端返回了无效响应"},
             Case{packet(sftp::version, bytes({0, 0})), "SFTP 服务端返回了无效响应"}}) {
        auto other = std::make_shared<FakeSFTPChannel>();
        SFTPSession refused(other, other->queue);
        other->framer.receive(c.answer);
        EXPECT_EQ(errorText([&] { runSync(refused.initialize()); }), c.text);
    }
}

TEST(SFTPPacketTest, RequestIdentifiersCountAndWrap)
{
    auto channel = std::make_shared<FakeSFTPChannel>();
    channel->answer = [](const std::string& written) { return status(requestIDOf(written), 0); };
    SFTPSession first(channel, channel->queue);
    runSync(first.request(sftp::stat, SFTPWriter().string("/a/b/c.txt").data()));
    runSync(first.request(sftp::stat, SFTPWriter().string("/").data()));
    EXPECT_EQ(requestIDOf(channel->written[0]), 1u);
    EXPECT_EQ(requestIDOf(channel->written[1]), 2u);
    // A 9-byte path: type, identifier, string length and the path.
    channel->written.clear();
    runSync(first.request(sftp::stat, SFTPWriter().string("123456789").data()));
    // The length is 1 for the type, 4 for the identifier, 4 for the string length and 9 for the
    // path, which makes 18.
    EXPECT_EQ(SFTPReader(channel->written[0]).uint32(), 18u);

    // The third argument is the first identifier. Starting at the largest 32-bit value, the second
    // request wraps round to 0 and must still match its reply.
    SFTPSession wrapping(channel, channel->queue, 4294967295u);
    channel->written.clear();
    runSync(wrapping.request(sftp::remove, SFTPWriter().string("x").data()));
    runSync(wrapping.request(sftp::remove, SFTPWriter().string("x").data()));
    EXPECT_EQ(requestIDOf(channel->written[0]), 4294967295u);
    EXPECT_EQ(requestIDOf(channel->written[1]), 0u);
}

TEST(SFTPPacketTest, StatusRepliesAndIdentifierMismatch)
{
    struct Case {
        std::string answer;
        std::string text;
    };
    // The replies use identifier 1 because that is what a new session gives its first request. The
    // fourth case cuts the status code to three bytes, and the fifth cuts the identifier itself,
    // leaving a packet with a correct length and nothing usable inside.
    const std::vector<Case> cases{
        {status(1, 0), "no error"},
        {status(1, 2, "No such file"), "No such file"},
        {status(1, 3, "", false), "SFTP 文件操作失败"},
        {reply(sftp::status, 1, bytes({0, 0, 0})), "SFTP 服务端返回了无效响应"},
        {bytes({0, 0, 0, 4, 101, 0, 0, 0}), "SFTP 服务端返回了无效响应"},
        // The matching reply right after a stray one does not rescue the request.
        {status(7, 0) + status(1, 0), "SFTP 服务端返回了无效响应"},
    };
    for (const auto& c : cases) {
        auto channel = std::make_shared<FakeSFTPChannel>();
        SFTPSession session(channel, channel->queue);
        channel->framer.receive(c.answer);
        EXPECT_EQ(errorText([&] { runSync(session.request(sftp::remove, SFTPWriter().string("f").data())); }), c.text)
            << c.text;
    }
    try {
        // throwStatus takes the body from the status code on, without the identifier. The language
        // tag is left out here too, so the code and message have to be enough.
        SFTPSession::throwStatus(SFTPWriter().uint32(4).string("Failure").data());
    } catch (const KelvoSFTPError& error) {
        EXPECT_EQ(error.errorCase(), KelvoSFTPError::Case::server);
        EXPECT_EQ(error.code(), 4u);
    }
}

TEST(SFTPPacketTest, FramerSplitsJoinsAndRefusesBadLengths)
{
    auto queue = std::make_shared<SFTPPacketQueue>();
    SFTPInboundFramer framer(queue);
    std::string two = packet(101, "abc") + packet(102, "de");
    // The first five bytes, which are the length and the type of the first packet, arrive one at a
    // time. The rest of that packet then comes joined to the whole of the second, so both partial
    // and combined input are covered.
    for (char byte : two.substr(0, 5)) {
        EXPECT_TRUE(framer.receive(std::string(1, byte)));
    }
    EXPECT_TRUE(framer.receive(two.substr(5)));
    // The queue hands out a packet without its length, starting at the type byte: 0x65 is 101. The
    // literal is split because a hexadecimal escape takes in every hex digit after it, and a, b
    // and c are such digits.
    EXPECT_EQ(runSync(queue->next()), std::string("\x65") + "abc");
    EXPECT_EQ(runSync(queue->next()), std::string("\x66") + "de");

    // 16 MiB exactly is waited for; nothing is reserved for it up front.
    EXPECT_TRUE(framer.receive(bytes({0x01, 0x00, 0x00, 0x00, 103})));
    // The lengths are one byte over 16 MiB, zero, which leaves no room even for the type byte, and
    // the largest 32-bit value.
    for (std::string length : {bytes({0x01, 0x00, 0x00, 0x01}), bytes({0, 0, 0, 0}), bytes({0xFF, 0xFF, 0xFF, 0xFF})}) {
        auto badQueue = std::make_shared<SFTPPacketQueue>();
        SFTPInboundFramer bad(badQueue);
        badQueue->push("kept");
        EXPECT_FALSE(bad.receive(length + "xyz"));
        // Once a length has been refused, the start of the next packet is unknown, so the framer
        // turns down well-formed input as well.
        EXPECT_FALSE(bad.receive(packet(101, "later")));
        // A packet queued before the bad length is still delivered. The error comes after it and
        // is repeated for later reads, so no later request is left waiting.
        EXPECT_EQ(runSync(badQueue->next()), "kept");
        EXPECT_EQ(errorText([&] { runSync(badQueue->next()); }), "SFTP 服务端返回了无效响应");
        EXPECT_EQ(errorText([&] { runSync(badQueue->next()); }), "SFTP 服务端返回了无效响应");
    }
}

TEST(SFTPPacketTest, QueueHandsOutPacketsBeforeItsEnd)
{
    auto queue = std::make_shared<SFTPPacketQueue>();
    queue->push("one");
    queue->finish(std::make_exception_ptr(std::runtime_error("channel broke")));
    // A packet pushed after finish is still handed out, and the stored error shows only when the
    // queue is empty.
    queue->push("two");
    EXPECT_EQ(runSync(queue->next()), "one");
    EXPECT_EQ(runSync(queue->next()), "two");
    EXPECT_EQ(errorText([&] { runSync(queue->next()); }), "channel broke");

    // A waiting reader is woken by a finish from another thread.
    auto waiting = std::make_shared<SFTPPacketQueue>();
    std::thread finisher([&] {
        // The pause gives the main thread time to be waiting in next(). A finish without an
        // exception ends the wait with the invalid response error.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        waiting->finish();
    });
    EXPECT_EQ(errorText([&] { runSync(waiting->next()); }), "SFTP 服务端返回了无效响应");
    finisher.join();
}

TEST(SFTPPacketTest, AttributeBlocksAndKinds)
{
    struct Case {
        std::uint32_t mode;
        KelvoRemoteFileKind kind;
    };
    // The kind comes from the upper bits of the mode. In octal the modes are 040755 for a folder,
    // 0100644 for a regular file, 0120777 for a link, 020666 for a character device and 0140755
    // for a socket; the last two have no kind of their own and become other.
    for (const Case& c : {Case{0x41ED, KelvoRemoteFileKind::directory}, Case{0x81A4, KelvoRemoteFileKind::regular},
             Case{0xA1FF, KelvoRemoteFileKind::symbolicLink}, Case{0x21B6, KelvoRemoteFileKind::other},
             Case{0xC1ED, KelvoRemoteFileKind::other}}) {
        std::string block = SFTPWriter().uint32(sftp::attrPermissions).uint32(c.mode).take();
        SFTPReader reader(block);
        EXPECT_EQ(readSFTPAttributes(reader).kind, c.kind) << c.mode;
    }
    // With no flag set, no field follows, and the result has to be the defaults and not leftover
    // values.
    std::string none = SFTPWriter().uint32(0).take();
    SFTPReader empty(none);
    auto defaults = readSFTPAttributes(empty);
    EXPECT_EQ(defaults.kind, KelvoRemoteFileKind::other);
    EXPECT_EQ(defaults.size, 0u);
    EXPECT_EQ(defaults.mode, 0u);
    EXPECT_EQ(defaults.modifiedAt.time_since_epoch().count(), 0.0);

    SFTPWriter full;
    // The flags announce size, owner and group, permissions, times and extensions, and the fields
    // must come in that order. The size needs more than 32 bits, so a reader that kept only the
    // low half would see 1. The access time 5 stands before the modification time, which catches a
    // mix-up of the two.
    full.uint32(0x8000000F).uint64(0x100000001ull).uint32(1000).uint32(1000).uint32(0x81A4).uint32(5).uint32(1700000000);
    // The two extension pairs have to be skipped. The marker after them is read back below to show
    // that the reader stopped exactly at the end of the block, as it must when entries follow one
    // another in a listing.
    full.uint32(2).string("a").string("1").string("b").string("2").uint32(0xDEADBEEF);
    std::string fullBytes = full.take();
    SFTPReader reader(fullBytes);
    auto attributes = readSFTPAttributes(reader);
    EXPECT_EQ(attributes.size, 0x100000001ull);
    EXPECT_EQ(attributes.mode, 0x81A4u);
    EXPECT_EQ(attributes.modifiedAt.time_since_epoch().count(), 1700000000.0);
    EXPECT_EQ(reader.uint32(), 0xDEADBEEFu);

    // The size flag promises eight bytes but four follow, so the reader has to throw and not read
    // past the end.
    std::string cut = SFTPWriter().uint32(sftp::attrSize).uint32(1).take();
    SFTPReader short_(cut);
    EXPECT_THROW(readSFTPAttributes(short_), KelvoSFTPError);
}

// A scripted server for transfers: OPEN answers a handle, READ serves `remote`, CLOSE is OK.
std::string scriptedServer(const std::string& written, const std::string& remote, std::vector<std::uint32_t>& reads)
{
    // Offset 4 skips the length, so the next byte is the type. The identifier read after it is put
    // into the reply, since the session refuses any other.
    SFTPReader reader(written, 4);
    std::uint8_t type = reader.byte();
    std::uint32_t id = reader.uint32();
    if (type == sftp::open) {
        return reply(sftp::handle, id, SFTPWriter().string("H1").data());
    }
    // Lets an upload find its destination free.
    if (type == sftp::lstat) {
        return status(id, sftp::statusNoSuchFile, "No such file");
    }
    if (type == sftp::read) {
        // The handle is read just to move on to the offset and length behind it.
        reader.string();
        std::uint64_t offset = reader.uint64();
        std::uint32_t length = reader.uint32();
        reads.push_back(length);
        // A read that starts at or past the end gets the EOF status. One that starts before it
        // gets what is left, as substr stops at the end of the contents.
        if (offset >= remote.size()) {
            return status(id, sftp::statusEOF, "EOF");
        }
        return reply(sftp::data, id, SFTPWriter().string(remote.substr(offset, length)).data());
    }
    return status(id, 0);
}

TEST(SFTPPacketTest, DownloadAsksForChunksUpToTheSize)
{
    auto dir = std::filesystem::temp_directory_path() / ("kelvo-sftp-fake-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        std::size_t remoteSize;
        std::uint64_t asked;
        std::vector<std::uint32_t> reads;
        std::size_t written;
    };
    // 100000 bytes take one read of 65536 and one of 34464. Asking for nothing sends no read, and
    // asking for 70000 of 200000 bytes makes the second read 4464 so that it ends at the size
    // asked for.
    const std::vector<Case> cases{
        {100000, 100000, {65536, 34464}, 100000},
        {0, 0, {}, 0},
        {200000, 70000, {65536, 4464}, 70000},
    };
    for (const auto& c : cases) {
        std::string remote(c.remoteSize, 'r');
        std::vector<std::uint32_t> reads;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
        auto channel = std::make_shared<FakeSFTPChannel>();
        channel->answer = [&](const std::string& written) { return scriptedServer(written, remote, reads); };
        // The handshake is left out, so the session knows of no limits extension and reads in 64
        // KiB requests.
        SFTPSession session(channel, channel->queue);
        runSync(sftpfiles::download(session, "/remote", c.asked, dir / "out",
            [&](std::uint64_t done, std::uint64_t total) -> asio::awaitable<void> {
                progress.emplace_back(done, total);
                co_return;
            }));
        EXPECT_EQ(reads, c.reads) << c.remoteSize;
        EXPECT_EQ(std::filesystem::file_size(dir / "out"), c.written);
        if (c.written == 0) {
            EXPECT_TRUE(progress.empty());
        } else {
            // The last report has to name the full size as done, which is how a caller can tell
            // that the transfer is complete.
            EXPECT_EQ(progress.back(), std::make_pair(std::uint64_t(c.written), c.asked));
        }
    }
    std::filesystem::remove_all(dir);
}

// A server that answers each READ with `extra` bytes more than asked, or ends early.
TEST(SFTPPacketTest, DownloadRefusesRepliesThatDoNotMatchTheRequest)
{
    auto dir = std::filesystem::temp_directory_path() / ("kelvo-sftp-long-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // In the first case the read asks for 4099 bytes and gets 8184, the whole file; in the second
    // it asks for 65536 and gets 65537. With an extra of 0 the replies are honest, but the file
    // ends after 1000 of 5000 bytes, or at once.
    struct Case {
        std::size_t remoteSize;
        std::uint64_t asked;
        std::size_t extra;
    };
    // Longer replies than asked, a file that ends early, and one that is empty.
    const std::vector<Case> cases{{8184, 4099, 4085}, {200000, 70000, 1}, {1000, 5000, 0}, {0, 10, 0}};
    for (const auto& c : cases) {
        const std::string remote(c.remoteSize, 'r');
        auto channel = std::make_shared<FakeSFTPChannel>();
        channel->answer = [&](const std::string& written) {
            SFTPReader reader(written, 4);
            const std::uint8_t type = reader.byte();
            const std::uint32_t id = reader.uint32();
            if (type == sftp::open) {
                return reply(sftp::handle, id, SFTPWriter().string("H1").data());
            }
            if (type != sftp::read) {
                return status(id, 0);
            }
            reader.string();
            const std::uint64_t offset = reader.uint64();
            const std::size_t length = reader.uint32() + c.extra;
            if (offset >= remote.size()) {
                return status(id, sftp::statusEOF, "EOF");
            }
            return reply(sftp::data, id, SFTPWriter().string(remote.substr(offset, length)).data());
        };
        SFTPSession session(channel, channel->queue);
        EXPECT_EQ(errorText([&] { runSync(sftpfiles::download(session, "/remote", c.asked, dir / "out", {})); }),
            "SFTP 服务端返回了无效响应")
            << c.remoteSize << " " << c.asked;
        // Even in a failed download the surplus bytes of a reply must not reach the destination.
        EXPECT_LE(std::filesystem::file_size(dir / "out"), c.asked);
    }
    std::filesystem::remove_all(dir);
}

TEST(SFTPPacketTest, OpenAnsweredWithoutAHandleLeavesTheDestination)
{
    auto dir = std::filesystem::temp_directory_path() / ("kelvo-sftp-open-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "keep") << "old";
    // A status of 0 says that OPEN succeeded but brings no handle, so it has to fail as an invalid
    // response; code 3 fails with the server's own message.
    for (bool ok : {true, false}) {
        auto channel = std::make_shared<FakeSFTPChannel>();
        channel->answer = [ok](const std::string& written) {
            return status(requestIDOf(written), ok ? 0 : 3, "Permission denied");
        };
        SFTPSession session(channel, channel->queue);
        EXPECT_EQ(errorText([&] { runSync(sftpfiles::download(session, "/r", 10, dir / "keep", {})); }),
            ok ? "SFTP 服务端返回了无效响应" : "Permission denied");
        // OPEN is the only request sent: without a handle there is nothing to read or to close.
        EXPECT_EQ(channel->written.size(), 1u);
    }
    // The three bytes of "old" are still there, so the local file was not truncated before the
    // remote one was open.
    EXPECT_EQ(std::filesystem::file_size(dir / "keep"), 3u);
    std::filesystem::remove_all(dir);
}

// A server that answers the handshake and then nothing: the waiting request ends after the
// limit, and so does every later one, at once and without reaching the server.
TEST(SFTPPacketTest, UnansweredRequestsEndAfterTheLimit)
{
    auto channel = std::make_shared<FakeSFTPChannel>();
    // The fourth argument replaces the usual waiting limit, so the test takes 50 milliseconds and
    // not 30 seconds.
    SFTPSession session(channel, channel->queue, 1, std::chrono::milliseconds(50));
    channel->framer.receive(versionPacket(3));
    runSync(session.initialize());
    const auto stat = [&] { runSync(session.request(sftp::stat, SFTPWriter().string("/").data())); };
    EXPECT_EQ(errorText(stat), "SFTP 服务端在 50 毫秒内没有响应");
    const std::size_t written = channel->written.size();
    // This is the answer to the first request, arriving too late. The session has given up by then
    // and must not take it as the reply to the next request.
    channel->framer.receive(status(1, 0));
    EXPECT_EQ(errorText(stat), "SFTP 服务端在 50 毫秒内没有响应");
    // The number of packets written has not grown, so the second failure came without sending
    // anything.
    EXPECT_EQ(channel->written.size(), written);

    auto silent = std::make_shared<FakeSFTPChannel>();
    // The handshake is held to the same limit, so a server that never speaks cannot block
    // initialize.
    SFTPSession handshake(silent, silent->queue, 1, std::chrono::milliseconds(50));
    EXPECT_EQ(errorText([&] { runSync(handshake.initialize()); }), "SFTP 服务端在 50 毫秒内没有响应");

    EXPECT_EQ(SFTPSession::answerTimeout, std::chrono::seconds(30));
    // A limit of whole seconds is worded in seconds, while the 50 above is worded in milliseconds.
    EXPECT_STREQ(KelvoSFTPError::noAnswer(SFTPSession::answerTimeout).what(), "SFTP 服务端在 30 秒内没有响应");
}

TEST(SFTPPacketTest, TemporaryUploadNamesAreHiddenBesideTheDestination)
{
    const std::string first = sftpfiles::temporaryUploadPath("/srv/d/report.pdf");
    // The dot and the random part go around the last component and the folder stays the same, so
    // the final rename does not have to cross file systems.
    EXPECT_EQ(first.rfind("/srv/d/.report.pdf.", 0), 0u) << first;
    EXPECT_EQ(first.substr(first.size() - 10), ".sftp-part") << first;
    // Two uploads to one destination get different names and do not write into each other's
    // temporary file.
    EXPECT_NE(sftpfiles::temporaryUploadPath("/srv/d/report.pdf"), first);
    EXPECT_EQ(sftpfiles::temporaryUploadPath("plain").rfind(".plain.", 0), 0u);
}

// The requests an upload makes: the destination looked up, the file written under its
// temporary name, then put in the destination's place.
TEST(SFTPPacketTest, UploadsGoThroughATemporaryNameBesideTheDestination)
{
    auto dir = std::filesystem::temp_directory_path() / ("kelvo-sftp-upload-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "source", std::ios::binary) << std::string(100, 'u');
    // The requests are the exact sequence expected. In an OPEN line, 2a is the hexadecimal sum of
    // the write, create and exclusive flags, so an existing temporary name is refused. After it
    // come the attribute flags, 0 for none or 4 for permissions, and then the permissions in
    // octal.
    struct Case {
        const char* name;
        bool posixRename;
        bool exists;
        bool overwrite;
        bool refuseWrite;
        std::vector<std::string> requests;
        std::string error;
    };
    // When the destination exists with mode 0100755, its 755 is passed on as the new file is
    // opened. A plain RENAME does not replace a file in version 3, so without the extension REMOVE
    // has to come first, and only after the data is complete. A refused write closes the handle
    // and then removes the temporary file, and no rename follows.
    const std::vector<Case> cases{
        {"new file", true, false, false, false, {"LSTAT /d/f", "OPEN /d/.t 2a 0", "WRITE", "CLOSE", "RENAME /d/.t /d/f"}, "no error"},
        {"replaced in one step", true, true, true, false,
            {"LSTAT /d/f", "OPEN /d/.t 2a 4 755", "WRITE", "CLOSE", "POSIX-RENAME /d/.t /d/f"}, "no error"},
        {"replaced without the extension", false, true, true, false,
            {"LSTAT /d/f", "OPEN /d/.t 2a 4 755", "WRITE", "CLOSE", "REMOVE /d/f", "RENAME /d/.t /d/f"}, "no error"},
        {"kept", true, true, false, false, {"LSTAT /d/f"}, "远程位置已存在同名文件"},
        {"refused write", true, false, true, true, {"LSTAT /d/f", "OPEN /d/.t 2a 0", "WRITE", "CLOSE", "REMOVE /d/.t"},
            "Quota exceeded"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> requests;
        auto channel = std::make_shared<FakeSFTPChannel>();
        channel->answer = [&](const std::string& written) {
            SFTPReader reader(written, 4);
            const std::uint8_t type = reader.byte();
            // INIT is handled before an identifier is read because it has none, and it is not
            // recorded since the expected lists start after the handshake.
            if (type == sftp::init) {
                return c.posixRename ? versionOffering({{"posix-rename@openssh.com", "1"}}) : versionOffering({});
            }
            const std::uint32_t id = reader.uint32();
            std::string request;
            std::string answer = status(id, 0);
            switch (type) {
            case sftp::lstat:
                request = "LSTAT " + reader.string();
                answer = c.exists ? reply(sftp::attrs, id, SFTPWriter().uint32(sftp::attrPermissions).uint32(0100755).data())
                                  : status(id, sftp::statusNoSuchFile, "No such file");
                break;
            case sftp::open: {
                std::ostringstream line;
                // The operands of << are evaluated from left to right, so the path is read before
                // the flags, as they stand in the packet. The stream stays in hexadecimal for the
                // attribute flags.
                line << "OPEN " << reader.string() << " " << std::hex << reader.uint32();
                const std::uint32_t attributes = reader.uint32();
                line << " " << attributes;
                if (attributes & sftp::attrPermissions) {
                    line << " " << std::oct << reader.uint32();
                }
                request = line.str();
                answer = reply(sftp::handle, id, SFTPWriter().string("H").data());
                break;
            }
            case sftp::write:
                request = "WRITE";
                if (c.refuseWrite) {
                    answer = status(id, 4, "Quota exceeded");
                }
                break;
            case sftp::close: request = "CLOSE"; break;
            case sftp::remove: request = "REMOVE " + reader.string(); break;
            case sftp::rename:
                // The second path is read in a statement of its own, because the operands of + may
                // be evaluated in any order and the two paths could change places.
                request = "RENAME " + reader.string();
                request += " " + reader.string();
                break;
            case sftp::extended:
                EXPECT_EQ(reader.string(), "posix-rename@openssh.com");
                request = "POSIX-RENAME " + reader.string();
                request += " " + reader.string();
                break;
            // An unexpected request is recorded by its number, so it shows up in the comparison
            // and is not silently answered.
            default: request = "type " + std::to_string(type);
            }
            requests.push_back(request);
            return answer;
        };
        SFTPSession session(channel, channel->queue);
        runSync(session.initialize());
        EXPECT_EQ(errorText([&] {
            // The last argument fixes the temporary name, which otherwise differs on each call and
            // could not be compared.
            runSync(sftpfiles::upload(session, sftpfiles::openLocalSource(dir / "source"), "/d/f", {}, c.overwrite, "/d/.t"));
        }),
            c.error)
            << c.name;
        EXPECT_EQ(requests, c.requests) << c.name;
    }
    std::filesystem::remove_all(dir);
}

// Reads and writes take the sizes the server states through its limits extension, within
// the client's own ceiling; a server that does not offer it, or refuses the question, gets
// 64 KiB requests as before.
TEST(SFTPPacketTest, TransfersUseTheLimitsTheServerStates)
{
    auto dir = std::filesystem::temp_directory_path() / ("kelvo-sftp-limits-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // At 3 MiB and 5 bytes the file is longer than the largest request, so the first read and
    // write are full in all cases. With requests of 1 MiB there are three full ones and a last one
    // of 5 bytes.
    const std::string remote(3 * 1024 * 1024 + 5, 'r');
    std::ofstream(dir / "source", std::ios::binary) << remote;
    struct Case {
        const char* name;
        bool offered;
        std::string limitsReply; // empty: a STATUS refusal
        std::uint32_t readLength;
        std::uint32_t writeLength;
    };
    // The reply is four 64-bit numbers: the longest packet, read and write, then the number of
    // open handles, which is left at 0.
    const auto limits = [](std::uint64_t packetLength, std::uint64_t read, std::uint64_t write) {
        return SFTPWriter().uint64(packetLength).uint64(read).uint64(write).uint64(0).take();
    };
    // A 0 means the server states nothing, and the 64 KiB default stays. Statements of 64 MiB are
    // cut to 1 MiB. A write must also fit the stated packet with 281 bytes to spare: 262144 gives
    // 261863, and 4096 gives 3815 although 100000 was offered. In the first case the limits are
    // never sent, as the extension is not announced.
    const std::vector<Case> cases{
        {"not offered", false, limits(262144, 261120, 261120), 65536, 65536},
        {"256 KiB packets", true, limits(262144, 261120, 261120), 261120, 261120},
        {"nothing stated", true, limits(0, 0, 0), 65536, 65536},
        {"beyond the ceiling", true, limits(64 << 20, 64 << 20, 64 << 20), 1 << 20, 1 << 20},
        {"writes beyond the packet", true, limits(262144, 261120, 1 << 20), 261120, 262144 - 281},
        {"smaller writes", true, limits(0, 0, 30000), 65536, 30000},
        {"small packets", true, limits(4096, 1000, 100000), 1000, 4096 - 281},
        {"refused", true, "", 65536, 65536},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> reads;
        std::vector<std::uint32_t> writes;
        std::string uploaded(remote.size(), '\0');
        auto channel = std::make_shared<FakeSFTPChannel>();
        channel->answer = [&](const std::string& written) {
            SFTPReader reader(written, 4);
            const std::uint8_t type = reader.byte();
            if (type == sftp::init) {
                return c.offered ? versionOffering({{"other@example", "2"}, {"limits@openssh.com", "1"}})
                                 : versionOffering({{"other@example", "2"}});
            }
            const std::uint32_t id = reader.uint32();
            if (type == sftp::extended) {
                EXPECT_EQ(reader.string(), "limits@openssh.com");
                return c.limitsReply.empty() ? status(id, 8, "unsupported") : reply(sftp::extendedReply, id, c.limitsReply);
            }
            if (type == sftp::write) {
                reader.string();
                const std::uint64_t offset = reader.uint64();
                const std::string data = reader.string();
                writes.push_back(static_cast<std::uint32_t>(data.size()));
                // Writes are placed by their offset, so the check does not depend on their order;
                // the replaced range has the same length, and the string keeps its size.
                uploaded.replace(offset, data.size(), data);
                return status(id, 0);
            }
            // Other requests go to the shared script, which reports the destination as missing and
            // accepts the close and the rename.
            return scriptedServer(written, remote, reads);
        };
        SFTPSession session(channel, channel->queue);
        runSync(session.initialize());
        runSync(sftpfiles::download(session, "/remote", remote.size(), dir / "out", nullptr));
        runSync(sftpfiles::upload(session, sftpfiles::openLocalSource(dir / "source"), "/remote", nullptr));
        ASSERT_FALSE(reads.empty()) << c.name;
        // The first request is compared because the last one carries only the remainder.
        EXPECT_EQ(reads.front(), c.readLength) << c.name;
        EXPECT_EQ(writes.front(), c.writeLength) << c.name;
        // The sum shows that no byte was sent twice, which the uploaded contents alone would not
        // reveal.
        EXPECT_EQ(std::accumulate(writes.begin(), writes.end(), std::uint64_t(0)), remote.size()) << c.name;
        EXPECT_EQ(uploaded, remote) << c.name;
        std::ifstream in(dir / "out", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), remote) << c.name;
        // Byte 4 is the packet type. The cast matters where char is signed, as a type above 127
        // would come out negative and never match. One request has to serve both the download and
        // the upload.
        const std::size_t extendedRequests = std::count_if(channel->written.begin(), channel->written.end(),
            [](const std::string& w) { return static_cast<std::uint8_t>(w[4]) == sftp::extended; });
        EXPECT_EQ(extendedRequests, c.offered ? 1u : 0u) << c.name << ": the limits are asked once per session";
    }
    std::filesystem::remove_all(dir);
}

// The requests in flight cover the round trip at the rate a transfer is sized for, within a
// floor that keeps fast links full and a ceiling on the memory held.
TEST(SFTPPacketTest, RequestsInFlightFollowTheRoundTrip)
{
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    // minimumBytes is the floor in bytes, not in requests, so the same floor means fewer requests
    // when the chunk is larger.
    struct Case {
        std::chrono::nanoseconds roundTrip;
        std::uint32_t chunk;
        std::uint64_t minimumBytes;
        std::size_t requests;
    };
    // At 50 microseconds the floor of 4194304 bytes decides: 64 chunks of 65536, or 16.06 chunks
    // of 261120, rounded up to 17. At 10 milliseconds the results fit 1 GiB per second: 10737418
    // bytes are 163.84 small chunks or 10.24 of 1 MiB, giving 164 and 11. At 300 milliseconds the
    // ceiling of 512 holds. A negative round trip falls back to the floor, and a chunk of 0 gives
    // the ceiling and no division by zero.
    const std::vector<Case> cases{
        {microseconds(50), 65536, 64 * 65536, 64},
        {microseconds(50), 261120, 64 * 65536, 17},
        {milliseconds(10), 65536, 64 * 65536, 164},
        {milliseconds(10), 1 << 20, 16 * 65536, 11},
        {milliseconds(300), 65536, 64 * 65536, 512},
        {milliseconds(-1), 65536, 16 * 65536, 16},
        {milliseconds(1), 0, 1, sftp::largestRequestsInFlight},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sftpfiles::requestsInFlight(c.roundTrip, c.chunk, c.minimumBytes), c.requests)
            << c.roundTrip.count() << " ns, " << c.chunk << " bytes";
    }
}

} // namespace
} // namespace kelvo
