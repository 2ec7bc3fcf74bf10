/*
 * Drives a serial connection against a pseudo-terminal instead of real hardware. The test holds
 * the master end and acts as the device, while the connection opens the slave by path and reports
 * through a handler called on its own thread. A recorder collects those events under a lock, and
 * the tests wait on it or read the master to learn when queued work has run. Opening, sending and
 * closing are requests whose outcome shows up later, so a test that expects nothing to happen
 * first sends a marker through and then counts the events.
 */
#include "peers/TestLimits.h"

#include <KelvoApp/Serial/KelvoSerialConnection.h>
#include <KelvoApp/Serial/KelvoSerialError.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <numeric>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using Event = KelvoSerialConnectionEvent;

// An upper limit only: each wait on the recorder ends as soon as its condition holds, so a
// generous value costs time only when a test is failing.
constexpr auto eventTimeout = kelvo::test::liveWaitLimit;
const std::string invalidDeviceText = KelvoSerialError::invalidDevice().what();

// Events as the connection's thread delivers them, with waits on what has arrived.
class EventRecorder {
public:
    // The handler keeps a plain pointer to this recorder, so the recorder has to outlive the
    // connection it is given to.
    KelvoSerialConnection::EventHandler handler()
    {
        return [this](Event event) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
            changed_.notify_all();
        };
    }

    // Waits until at least count events have arrived; returns all of them.
    std::vector<Event> waitForCount(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        // On a timeout this still returns, with fewer events than asked for, so callers check the
        // size before they index.
        changed_.wait_for(lock, eventTimeout, [&] { return events_.size() >= count; });
        return events_;
    }

    // Waits for an event equal to the given one in kind and content, wherever it stands among the
    // others. After a timeout the list comes back without it, so the caller has to check.
    std::vector<Event> waitForEvent(const Event& awaited)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, eventTimeout, [&] { return std::count(events_.begin(), events_.end(), awaited) > 0; });
        return events_;
    }

    // Waits until the data events carry count bytes in all; returns them joined.
    std::vector<std::uint8_t> waitForBytes(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        std::vector<std::uint8_t> bytes;
        // A write on the master may arrive split over several data events, so the bytes are joined
        // anew at each wake-up and the number of events is not relied on.
        changed_.wait_for(lock, eventTimeout, [&] {
            bytes = joinedData();
            return bytes.size() >= count;
        });
        return bytes;
    }

    std::vector<Event> events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    // The caller must hold mutex_, as waitForBytes does while its condition is evaluated.
    std::vector<std::uint8_t> joinedData() const
    {
        std::vector<std::uint8_t> bytes;
        for (const Event& event : events_) {
            if (const auto* data = std::get_if<Event::Data>(&event.value))
                bytes.insert(bytes.end(), data->bytes.begin(), data->bytes.end());
        }
        return bytes;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// A pseudo-terminal pair: the connection opens the slave's path, the test plays the device on
// the master.
class SerialConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // openpty is not told the size of this buffer, so it must have ample room for the slave's
        // path.
        std::array<char, 128> name{};
        ASSERT_EQ(openpty(&master_, &slave_, name.data(), nullptr, nullptr), 0);
        devicePath_ = name.data();
        // The prefix list lets the connection open pseudo-terminals, which the default path rule
        // refuses.
        connection_ = std::make_unique<KelvoSerialConnection>(recorder_.handler(), std::vector<std::string>{"/dev/pts/"});
    }

    void TearDown() override
    {
        // The connection goes first, so that its thread no longer uses the port or the recorder
        // while the descriptors are closed.
        connection_.reset();
        closeMaster();
        if (slave_ >= 0)
            ::close(slave_);
    }

    void closeMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        // Marks the master as closed, so that TearDown does not close the same number again after
        // a test has done so.
        master_ = -1;
    }

    // Opens the fixture's port and checks that the next event to arrive is the opened one,
    // counting from the events already there so that it also works for a second open. A failed
    // ASSERT leaves only this helper, and the calling test runs on.
    void openPort(KelvoSerialConfiguration configuration = {})
    {
        configuration.devicePath = devicePath_;
        const std::size_t before = recorder_.events().size();
        connection_->open(configuration);
        const auto events = recorder_.waitForCount(before + 1);
        ASSERT_GT(events.size(), before);
        ASSERT_EQ(events[before], Event::opened());
    }

    void writeToPort(const std::vector<std::uint8_t>& bytes)
    {
        // A short write counts as a failure and is not retried, so this suits small amounts such
        // as the 256 bytes used here.
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads from the master until count bytes have come or the wait runs out.
    std::vector<std::uint8_t> readFromPort(std::size_t count)
    {
        std::vector<std::uint8_t> bytes;
        const auto deadline = std::chrono::steady_clock::now() + eventTimeout;
        while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd watched{master_, POLLIN, 0};
            // Polling in steps of 100 ms lets the loop look at the deadline again even when
            // nothing arrives.
            if (poll(&watched, 1, 100) <= 0)
                continue;
            std::array<std::uint8_t, 4096> chunk{};
            const ssize_t got = ::read(master_, chunk.data(), chunk.size());
            if (got <= 0)
                break;
            // The whole chunk is kept, even past count. Callers compare the result exactly, so
            // surplus bytes show up as a failure.
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
        }
        return bytes;
    }

    // A round trip through the connection's thread: once the echo of a marker comes back,
    // everything queued before it has run.
    void waitUntilIdle()
    {
        const std::vector<std::uint8_t> marker{'!'};
        // The port must be open, otherwise the marker is dropped and the read runs into its limit.
        // Bytes that should have been dropped earlier would come out before the marker and break
        // the comparison below.
        connection_->send(marker);
        EXPECT_EQ(readFromPort(1), marker);
    }

    // Holds the values 0 to 255, among them carriage return, Ctrl-C and the XON and XOFF
    // characters, which a terminal outside raw mode would translate or act on.
    static std::vector<std::uint8_t> everyByteValue()
    {
        std::vector<std::uint8_t> bytes(256);
        std::iota(bytes.begin(), bytes.end(), 0);
        return bytes;
    }

    int master_ = -1;
    // Kept open beside the connection's own descriptor, so that the tests can read the settings
    // applied and the pair does not hang up when the connection closes its side.
    int slave_ = -1;
    std::string devicePath_;
    // Declared above connection_, so it is destroyed after it and the handler's pointer stays
    // valid.
    EventRecorder recorder_;
    std::unique_ptr<KelvoSerialConnection> connection_;
};

TEST_F(SerialConnectionTest, OpenAppliesTheLineSettingsToTheDevice)
{
    openPort({.baudRate = KelvoSerialBaudRate::b230400,
        .parity = KelvoSerialParity::odd,
        .stopBits = KelvoSerialStopBits::two,
        .flowControl = KelvoSerialFlowControl::hardware});

    termios applied{};
    // Line settings belong to the terminal and not to one descriptor, so the test's own slave
    // descriptor shows what the connection applied.
    ASSERT_EQ(tcgetattr(slave_, &applied), 0);
    EXPECT_EQ(cfgetispeed(&applied), B230400);
    EXPECT_EQ(cfgetospeed(&applied), B230400);
    // A pseudo-terminal keeps the stop bits, the parity sense and the flow control, but always
    // reports eight data bits without parity; the character format is checked on the record.
    EXPECT_EQ(applied.c_cflag & (CSTOPB | PARODD | CRTSCTS | CLOCAL | CREAD),
        tcflag_t{CSTOPB | PARODD | CRTSCTS | CLOCAL | CREAD});
    EXPECT_EQ(applied.c_iflag & (IXON | IXOFF | IXANY | ICRNL), 0u);
    EXPECT_EQ(applied.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(applied.c_oflag & OPOST, 0u);
    EXPECT_EQ(applied.c_cc[VMIN], 1);
}

TEST_F(SerialConnectionTest, DefaultSettingsAndSoftwareFlowControl)
{
    openPort({.flowControl = KelvoSerialFlowControl::software});
    termios applied{};
    ASSERT_EQ(tcgetattr(slave_, &applied), 0);
    EXPECT_EQ(cfgetospeed(&applied), B115200);
    EXPECT_EQ(applied.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t{CS8});
    EXPECT_EQ(applied.c_iflag & (IXON | IXOFF | IXANY), tcflag_t{IXON | IXOFF});
}

TEST_F(SerialConnectionTest, EveryByteValuePassesUnchangedBothWays)
{
    openPort();
    const std::vector<std::uint8_t> bytes = everyByteValue();

    writeToPort(bytes);
    EXPECT_EQ(recorder_.waitForBytes(bytes.size()), bytes);

    connection_->send(bytes);
    EXPECT_EQ(readFromPort(bytes.size()), bytes);
}

TEST_F(SerialConnectionTest, LargeWritesArriveWholeAndInOrder)
{
    openPort();
    std::vector<std::uint8_t> expected;
    for (int round = 0; round < 64; ++round) {
        // Each chunk is filled with its round number, so a lost, repeated or swapped chunk changes
        // the result. All 64 are sent, 262144 bytes together, before the test starts to read.
        std::vector<std::uint8_t> chunk(4096, static_cast<std::uint8_t>(round));
        connection_->send(chunk);
        expected.insert(expected.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(readFromPort(expected.size()), expected);
    // Just the opened event: no failure was reported on the way.
    EXPECT_EQ(recorder_.events().size(), 1u);
}

TEST_F(SerialConnectionTest, DeviceVanishingEndsWithOneClosed)
{
    openPort();
    writeToPort({'o', 'k'});
    EXPECT_EQ(recorder_.waitForBytes(2), (std::vector<std::uint8_t>{'o', 'k'}));

    closeMaster();
    ::close(slave_);
    slave_ = -1;
    // The two bytes may have come in one data event or in two, so the total is taken from this
    // list for the comparison at the end instead of being written as a number.
    const auto events = recorder_.waitForEvent(Event::closed());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), Event::closed());

    // The port is gone: later sends are dropped and a close does nothing.
    connection_->send(std::vector<std::uint8_t>{'x'});
    connection_->close();
    connection_.reset();
    EXPECT_EQ(recorder_.events().size(), events.size());
}

TEST_F(SerialConnectionTest, CloseStopsReadingAndDeliversNothing)
{
    openPort();
    connection_->close();
    connection_->send(std::vector<std::uint8_t>{'x'});
    // A second open is taken only once the close has run; the send between them is dropped.
    openPort();
    waitUntilIdle();
    // Both are opened events, so the close asked for by the test produced no closed event. That
    // the 'x' was dropped is shown by the marker coming back alone.
    EXPECT_EQ(recorder_.events().size(), 2u);
}

TEST_F(SerialConnectionTest, SecondOpenWhileOpenIsIgnored)
{
    openPort();
    // An ignored open gives no event to wait for, hence the marker: once it is back, the second
    // open has been handled.
    connection_->open({.devicePath = devicePath_});
    waitUntilIdle();
    EXPECT_EQ(recorder_.events().size(), 1u);
}

TEST_F(SerialConnectionTest, SendBeforeOpenAndEmptySendAreDropped)
{
    connection_->send(std::vector<std::uint8_t>{'e', 'a', 'r', 'l', 'y'});
    connection_->send(std::vector<std::uint8_t>{});
    connection_->close();
    openPort();
    waitUntilIdle();
    // Neither the early sends nor the close before the open left an event. Bytes kept from before
    // the open would have come out ahead of the marker.
    EXPECT_EQ(recorder_.events().size(), 1u);
}

TEST_F(SerialConnectionTest, RejectedPathsOpenNothing)
{
    // System calls stop at the NUL and would see the valid device path, so the check has to look
    // at the whole string. The path with \"..\" likewise begins with the allowed prefix but leads
    // out of it.
    const std::string withNul = devicePath_ + std::string(1, '\0');
    for (const std::string& path : {std::string(), std::string("/tmp/x"), std::string("/dev/pts/../ptmx"), withNul}) {
        SCOPED_TRACE(path);
        // The inner handler checks the error case and throws again, so one call proves both the
        // type and the case.
        EXPECT_THROW(
            {
                try {
                    KelvoSerialConnection::openDescriptor({.devicePath = path}, {"/dev/pts/"});
                } catch (const KelvoSerialError& error) {
                    EXPECT_EQ(error.errorCase(), KelvoSerialError::Case::invalidDevice);
                    throw;
                }
            },
            KelvoSerialError);
    }

    // The default configuration has an empty path. Through a connection the same refusal arrives
    // as a failed event and not as an exception.
    connection_->open({});
    const auto events = recorder_.waitForCount(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front(), Event::failed(invalidDeviceText));
}

TEST_F(SerialConnectionTest, ProductionRuleOnlyTakesSerialDevices)
{
    // No prefix list is passed, so the default rule applies. The result must be invalidDevice
    // whether or not a path exists on the machine, and \"by-idx\" shows that sharing the first
    // letters of an allowed folder is not enough.
    for (const char* path : {"/dev/pts/0", "/dev/tty", "/dev/ttyUSB0/../sda", "/dev/serial/by-id/../../sda", "/dev/serial/by-idx"}) {
        try {
            KelvoSerialConnection::openDescriptor({.devicePath = path});
            ADD_FAILURE() << path << " was opened";
        } catch (const KelvoSerialError& error) {
            EXPECT_EQ(error.errorCase(), KelvoSerialError::Case::invalidDevice) << path;
        }
    }
}

TEST_F(SerialConnectionTest, OpenFailuresCarryTheErrnoText)
{
    connection_->open({.devicePath = "/dev/pts/no-such-device"});
    auto events = recorder_.waitForCount(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front(), Event::failed(std::strerror(ENOENT)));

    // Passes the path rule, opens, but is no terminal: configuring it fails.
    try {
        KelvoSerialConnection::openDescriptor({.devicePath = "/dev/null"}, {"/dev/"});
        ADD_FAILURE() << "/dev/null was configured";
    } catch (const KelvoSerialError& error) {
        EXPECT_EQ(error.errorCase(), KelvoSerialError::Case::posix);
        EXPECT_EQ(error.code(), ENOTTY);
        EXPECT_EQ(error.what(), std::string(std::strerror(ENOTTY)));
    }
}

TEST_F(SerialConnectionTest, ReleasingTheConnectionClosesThePort)
{
    openPort();
    connection_->close();
    connection_.reset();

    // A new connection on the same path and recorder. This one is released without a close, so the
    // release itself has to let go of the port.
    connection_ = std::make_unique<KelvoSerialConnection>(recorder_.handler(), std::vector<std::string>{"/dev/pts/"});
    openPort();
    connection_.reset();
    // With every opener of the slave gone, the master reads end of input (EIO on Linux).
    ::close(slave_);
    slave_ = -1;
    pollfd watched{master_, POLLIN, 0};
    ASSERT_EQ(poll(&watched, 1, 5000), 1);
    // POLLHUP is reported without being asked for, and only when no slave descriptor is left open.
    // That is why the test gives up its own first; one still held by the connection would make the
    // poll time out.
    EXPECT_NE(watched.revents & POLLHUP, 0);
    EXPECT_EQ(recorder_.events().size(), 2u);
}

} // namespace
} // namespace kelvo

namespace kelvo {

TEST_F(SerialConnectionTest, ASecondConnectionToAnOpenPortIsRefused)
{
    openPort();
    EventRecorder second;
    // Declared after its recorder, so it is destroyed first and never calls into a recorder that
    // is gone.
    auto other = std::make_unique<KelvoSerialConnection>(second.handler(), std::vector<std::string>{"/dev/pts/"});
    other->open({.devicePath = devicePath_});
    const auto refused = second.waitForCount(1);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0], Event::failed(KelvoSerialConnection::posixMessage(EBUSY)));

    const auto bytes = everyByteValue();
    // The refused open must leave the first connection working and its raw settings in place, so
    // every byte value still has to come through unchanged.
    writeToPort(bytes);
    EXPECT_EQ(recorder_.waitForBytes(bytes.size()), bytes);

    // Once the first lets go, the port can be opened again.
    connection_.reset();
    // This open follows the release at once, so it succeeds only if the port is already closed
    // when reset() returns; otherwise the second event would be another failure.
    other->open({.devicePath = devicePath_});
    EXPECT_EQ(second.waitForCount(2).back(), Event::opened());
}

TEST_F(SerialConnectionTest, WritesBeyondTheQueueLimitFailWithAClearMessage)
{
    openPort();
    // The device reads nothing, so the writes pile up.
    const std::vector<std::uint8_t> chunk(64 * 1024, 'x');
    // Goes past the limit on purpose, to allow for bytes the terminal takes before it stalls. With
    // a limit of 1 MiB, for example, this would send 18 chunks, 128 KiB more than the limit.
    for (std::size_t sent = 0; sent <= KelvoSerialConnection::maximumPendingWriteBytes + chunk.size(); sent += chunk.size())
        connection_->send(chunk);
    const auto events = recorder_.waitForEvent(Event::failed(KelvoSerialConnection::writeQueueFullMessage));
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back(), Event::failed(KelvoSerialConnection::writeQueueFullMessage));
    EXPECT_EQ(events.front(), Event::opened());
}

} // namespace kelvo
