/*
 * Runs one serial port on a worker thread of its own. The public calls only queue commands and
 * wake the worker through an eventfd; the worker alone opens, reads, writes and closes the device,
 * so that state needs no lock. Each turn of its loop executes the queued commands, writes what the
 * device takes, then sleeps in poll until a command or the device wakes it. Results and received
 * bytes reach the owner through the event handler, which is called on the worker thread.
 */
#include <KelvoApp/Serial/KelvoSerialConnection.h>

#include <KelvoApp/Serial/KelvoSerialError.h>
#include <KelvoApp/Serial/KelvoSerialPortDiscovery.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <filesystem>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kelvo {

namespace {

constexpr std::size_t readChunkSize = 64 * 1024;

// Non-blocking, because takeCommands also reads it when no wake-up is pending and must not stall
// there.
int makeWakeDescriptor()
{
    const int descriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (descriptor < 0)
        throw KelvoSerialError::posix(errno);
    return descriptor;
}

// An empty prefix list admits no path. A NUL byte is refused because open() takes a C string and
// would see only the part before it.
bool isAllowedPath(const std::string& path, const std::vector<std::string>& devicePrefixes)
{
    const bool hasPrefix = std::any_of(devicePrefixes.begin(), devicePrefixes.end(),
        [&path](const std::string& prefix) { return path.starts_with(prefix); });
    return hasPrefix && path.find("/../") == std::string::npos && path.find('\0') == std::string::npos;
}

// The devices that some connection of this process holds open. Exclusive mode on the device
// keeps other processes out; this keeps out a second connection of our own, which the kernel
// would let in (and root always passes exclusive mode).
std::mutex claimedPathsMutex;
// Holds canonical paths; access it only with claimedPathsMutex held.
std::set<std::string> claimedPaths;

// Resolves symbolic links, so a link and the device it points to yield the same claim. If that
// fails, the path stands for itself.
std::string canonicalPath(const std::string& path)
{
    std::error_code error;
    const auto canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path : canonical.string();
}

bool claimPath(const std::string& path)
{
    std::lock_guard lock(claimedPathsMutex);
    return claimedPaths.insert(path).second;
}

void releasePath(const std::string& path)
{
    std::lock_guard lock(claimedPathsMutex);
    claimedPaths.erase(path);
}

} // namespace

// run() uses the wake descriptor and the command queue at once, so worker_ must be initialised
// after them. The thread captures this, which ties the object to its address.
KelvoSerialConnection::KelvoSerialConnection(EventHandler eventHandler, std::vector<std::string> devicePrefixes)
    : eventHandler_(std::move(eventHandler))
    , devicePrefixes_(std::move(devicePrefixes))
    , wakeDescriptor_(makeWakeDescriptor())
    , worker_([this] { run(); })
{
}

// Commands queued earlier still run before the stop, but released_ keeps their events from the
// handler. The wake descriptor is closed only after the join, as the worker polls it until then.
// Do not destroy the connection from inside the handler: the worker would have to join itself.
KelvoSerialConnection::~KelvoSerialConnection()
{
    released_ = true;
    enqueue({Command::Kind::stop, {}, {}});
    worker_.join();
    ::close(wakeDescriptor_);
}

void KelvoSerialConnection::open(KelvoSerialConfiguration configuration)
{
    enqueue({Command::Kind::open, std::move(configuration), {}});
}

// Copies the bytes, so the caller may reuse its buffer at once.
void KelvoSerialConnection::send(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return;
    enqueue({Command::Kind::send, {}, {bytes.begin(), bytes.end()}});
}

// Takes effect after the commands queued before it. Closing on request delivers no event, and
// bytes still unwritten are dropped.
void KelvoSerialConnection::close()
{
    enqueue({Command::Kind::close, {}, {}});
}

std::vector<std::string> KelvoSerialConnection::serialDevicePrefixes()
{
    std::vector<std::string> prefixes;
    for (std::string_view name : KelvoSerialPortDiscovery::deviceNamePrefixes)
        prefixes.push_back("/dev/" + std::string(name));
    // The final slash limits the match to entries inside the folder. The device names above stay
    // open-ended so that a number can follow.
    prefixes.push_back("/dev/" + std::string(KelvoSerialPortDiscovery::stableLinkFolder) + "/");
    return prefixes;
}

// This is the GNU strerror_r, which may return a static text and leave the buffer untouched, so
// the returned pointer is what counts.
std::string KelvoSerialConnection::posixMessage(int code)
{
    std::array<char, 256> buffer{};
    return strerror_r(code, buffer.data(), buffer.size());
}

int KelvoSerialConnection::openDescriptor(const KelvoSerialConfiguration& configuration,
    const std::vector<std::string>& devicePrefixes)
{
    const std::string& path = configuration.devicePath;
    if (!isAllowedPath(path, devicePrefixes))
        throw KelvoSerialError::invalidDevice();
    // O_NONBLOCK keeps open from waiting for a carrier and lets the loop read and write without
    // stalling. O_NOCTTY stops the port from becoming the process's controlling terminal.
    const int descriptor = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        throw KelvoSerialError::posix(errno);
    try {
        // Two readers of one line would each get part of its bytes.
        if (::ioctl(descriptor, TIOCEXCL) != 0)
            throw KelvoSerialError::posix(errno);
        configure(descriptor, configuration);
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    return descriptor;
}

// Starts from the device's current record, so fields that applyLineSettings leaves alone keep
// their values.
void KelvoSerialConnection::configure(int descriptor, const KelvoSerialConfiguration& configuration)
{
    termios record{};
    if (tcgetattr(descriptor, &record) != 0)
        throw KelvoSerialError::posix(errno);
    if (!applyLineSettings(record, configuration))
        throw KelvoSerialError::posix(errno);
    if (tcsetattr(descriptor, TCSANOW, &record) != 0)
        throw KelvoSerialError::posix(errno);
    // Discards bytes queued before the new settings applied, which may have been received at
    // another speed or format.
    tcflush(descriptor, TCIOFLUSH);
}

// The command is queued before the wake-up is written, so a woken worker finds it. The write can
// be ignored: it would fail for a full counter, and then the descriptor is readable already.
void KelvoSerialConnection::enqueue(Command command)
{
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeDescriptor_, &one, sizeof one);
}

// Drains the counter before taking the queue. A command arriving in between leaves the counter
// set, and the next poll returns at once; the other order could swallow its wake-up and leave it
// waiting.
std::deque<KelvoSerialConnection::Command> KelvoSerialConnection::takeCommands()
{
    std::uint64_t count = 0;
    [[maybe_unused]] const auto drained = ::read(wakeDescriptor_, &count, sizeof count);
    std::lock_guard lock(mutex_);
    return std::exchange(commands_, {});
}

void KelvoSerialConnection::run()
{
    pthread_setname_np(pthread_self(), "kelvo-serial");
    for (;;) {
        for (Command& command : takeCommands()) {
            if (command.kind == Command::Kind::stop) {
                closeDevice();
                return;
            }
            execute(command);
        }
        // Comes before the wait so that bytes just queued go out without waiting for another
        // event.
        writePending();
        if (const short events = waitForActivity())
            readChunk(events);
    }
}

void KelvoSerialConnection::execute(Command& command)
{
    switch (command.kind) {
    case Command::Kind::open:
        openDevice(command.configuration);
        break;
    case Command::Kind::send:
        // Bytes sent while no device is open are dropped without an event.
        if (descriptor_ < 0)
            break;
        // A block that does not fit is refused whole, never cut, and the port stays open with its
        // earlier blocks still queued.
        if (pendingWriteBytes_ + command.bytes.size() > maximumPendingWriteBytes) {
            deliver(KelvoSerialConnectionEvent::failed(writeQueueFullMessage));
            break;
        }
        pendingWriteBytes_ += command.bytes.size();
        writes_.push_back(std::move(command.bytes));
        break;
    case Command::Kind::close:
        closeDevice();
        break;
    case Command::Kind::stop:
        break;
    }
}

void KelvoSerialConnection::openDevice(const KelvoSerialConfiguration& configuration)
{
    // Opening while a device is open is ignored, without an event; close first to change the port
    // or its settings.
    if (descriptor_ >= 0)
        return;
    const std::string path = canonicalPath(configuration.devicePath);
    if (!claimPath(path)) {
        deliver(KelvoSerialConnectionEvent::failed(posixMessage(EBUSY)));
        return;
    }
    try {
        descriptor_ = openDescriptor(configuration, devicePrefixes_);
    } catch (const KelvoSerialError& error) {
        releasePath(path);
        deliver(KelvoSerialConnectionEvent::failed(error.errorDescription()));
        return;
    }
    // Kept for closeDevice: resolving the path again later could give another result, for instance
    // once the device is unplugged, and the claim would stay.
    claimedPath_ = path;
    deliver(KelvoSerialConnectionEvent::opened());
}

// Does nothing when already closed, so the error paths and the stop command can call it freely.
void KelvoSerialConnection::closeDevice()
{
    if (descriptor_ < 0)
        return;
    ::close(descriptor_);
    descriptor_ = -1;
    // Released only after the descriptor is closed; otherwise another connection could win the
    // claim and still fail on the device's exclusive mode.
    releasePath(claimedPath_);
    claimedPath_.clear();
    writes_.clear();
    writeOffset_ = 0;
    pendingWriteBytes_ = 0;
}

short KelvoSerialConnection::waitForActivity()
{
    std::array<pollfd, 2> watched{{{wakeDescriptor_, POLLIN, 0}, {descriptor_, 0, 0}}};
    nfds_t count = 1;
    if (descriptor_ >= 0) {
        // POLLOUT is asked for only while bytes are waiting: an idle port is nearly always
        // writable and would keep the loop spinning.
        watched[1].events = static_cast<short>(POLLIN | (writes_.empty() ? 0 : POLLOUT));
        count = 2;
    }
    // Zero sends the loop round again, which is right for a command wake-up and for a poll
    // interrupted by a signal.
    if (poll(watched.data(), count, -1) <= 0 || count < 2)
        return 0;
    // Writability alone also gives 0, as the next turn calls writePending anyway.
    return static_cast<short>(watched[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL));
}

void KelvoSerialConnection::readChunk(short events)
{
    std::vector<std::uint8_t> chunk(readChunkSize);
    const ssize_t count = ::read(descriptor_, chunk.data(), chunk.size());
    if (count > 0) {
        chunk.resize(static_cast<std::size_t>(count));
        deliver(KelvoSerialConnectionEvent::data(std::move(chunk)));
    } else if (count == 0) {
        // cfmakeraw sets VMIN to 1, so an idle line reports EAGAIN; a count of zero therefore
        // means the line has hung up.
        closeDevice();
        deliver(KelvoSerialConnectionEvent::closed());
    } else if (errno != EAGAIN && errno != EINTR) {
        // Saved first, because closing the descriptor may overwrite errno.
        const int code = errno;
        closeDevice();
        deliver(KelvoSerialConnectionEvent::failed(posixMessage(code)));
    } else if (events & (POLLERR | POLLNVAL)) {
        // An error the read does not report would wake the loop again at once, for ever.
        closeDevice();
        deliver(KelvoSerialConnectionEvent::failed(posixMessage(EIO)));
    }
}

// Writes what the device takes now; the rest waits for the next turn of the loop.
void KelvoSerialConnection::writePending()
{
    // pendingWriteBytes_ equals the queued bytes less the written part of the front block. If the
    // device takes 4 of 10 bytes, writeOffset_ becomes 4 and the next write offers the remaining
    // 6.
    while (descriptor_ >= 0 && !writes_.empty()) {
        const std::vector<std::uint8_t>& bytes = writes_.front();
        const ssize_t count = ::write(descriptor_, bytes.data() + writeOffset_, bytes.size() - writeOffset_);
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (count < 0) {
            // A failed write loses its own bytes only; the port stays open for later ones.
            const int code = errno;
            // Only the unwritten rest is subtracted, as the written part was already counted off.
            // This must precede pop_front, which destroys the block that bytes refers to.
            pendingWriteBytes_ -= bytes.size() - writeOffset_;
            writes_.pop_front();
            writeOffset_ = 0;
            deliver(KelvoSerialConnectionEvent::failed(posixMessage(code)));
            continue;
        }
        writeOffset_ += static_cast<std::size_t>(count);
        pendingWriteBytes_ -= static_cast<std::size_t>(count);
        if (writeOffset_ == bytes.size()) {
            writes_.pop_front();
            writeOffset_ = 0;
        }
    }
}

void KelvoSerialConnection::deliver(KelvoSerialConnectionEvent event)
{
    if (!released_)
        eventHandler_(std::move(event));
}

} // namespace kelvo
