#pragma once

// The serial folder: port discovery, line settings and the connection.

#include <KelvoApp/Serial/KelvoSerialConfiguration.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace kelvo {

// What a serial connection reports, always on its own thread.
struct KelvoSerialConnectionEvent {
    // The device is open and configured, and reading has started.
    struct Opened {
        bool operator==(const Opened&) const = default;
    };
    // Bytes read from the device, never empty.
    struct Data {
        std::vector<std::uint8_t> bytes;
        bool operator==(const Data&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    // The device ended the stream.
    struct Closed {
        bool operator==(const Closed&) const = default;
    };

    using Value = std::variant<Opened, Data, Failed, Closed>;
    Value value;

    static KelvoSerialConnectionEvent opened() { return {Opened{}}; }
    static KelvoSerialConnectionEvent data(std::vector<std::uint8_t> bytes) { return {Data{std::move(bytes)}}; }
    static KelvoSerialConnectionEvent failed(std::string message) { return {Failed{std::move(message)}}; }
    static KelvoSerialConnectionEvent closed() { return {Closed{}}; }

    bool operator==(const KelvoSerialConnectionEvent&) const = default;
};

// One serial port in raw mode. Its operations return at once; the work runs in order on the
// connection's own thread "kelvo-serial", which also delivers every event. Destroying the
// connection closes the port and delivers nothing more.
class KelvoSerialConnection {
public:
    using EventHandler = std::function<void(KelvoSerialConnectionEvent)>;

    // devicePrefixes are the paths the connection may open; the serial devices unless a test
    // stands something else in for them.
    explicit KelvoSerialConnection(EventHandler eventHandler,
        std::vector<std::string> devicePrefixes = serialDevicePrefixes());
    ~KelvoSerialConnection();

    KelvoSerialConnection(const KelvoSerialConnection&) = delete;
    KelvoSerialConnection& operator=(const KelvoSerialConnection&) = delete;

    // Ignored while the port is open.
    void open(KelvoSerialConfiguration configuration);
    // Dropped unless the port is open when the write comes to run.
    void send(std::span<const std::uint8_t> bytes);
    // Delivers no event; the owner reports the disconnection itself.
    void close();

    // Bytes waiting for the device beyond which a send is dropped with writeQueueFullMessage.
    static constexpr std::size_t maximumPendingWriteBytes = 1024 * 1024;
    static constexpr const char* writeQueueFullMessage = "串口发送缓冲已满：设备没有读取数据，这次输入已丢弃。";

    // Validates the path, opens and configures the device; throws KelvoSerialError.
    static int openDescriptor(const KelvoSerialConfiguration& configuration,
        const std::vector<std::string>& devicePrefixes = serialDevicePrefixes());
    // Applies the line settings; throws KelvoSerialError::posix.
    static void configure(int descriptor, const KelvoSerialConfiguration& configuration);
    static std::string posixMessage(int code);
    static std::vector<std::string> serialDevicePrefixes();

private:
    struct Command {
        enum class Kind { open,
            send,
            close,
            stop };
        Kind kind;
        KelvoSerialConfiguration configuration;
        std::vector<std::uint8_t> bytes;
    };

    void enqueue(Command command);
    void run();
    std::deque<Command> takeCommands();
    void execute(Command& command);
    void openDevice(const KelvoSerialConfiguration& configuration);
    void closeDevice();
    // The device's events when it has something to read or has ended, else 0.
    short waitForActivity();
    void readChunk(short events);
    void writePending();
    void deliver(KelvoSerialConnectionEvent event);

    const EventHandler eventHandler_;
    const std::vector<std::string> devicePrefixes_;
    const int wakeDescriptor_;
    std::atomic<bool> released_{false};

    std::mutex mutex_;
    std::deque<Command> commands_;

    // Owned by the worker thread alone.
    int descriptor_ = -1;
    std::deque<std::vector<std::uint8_t>> writes_;
    std::size_t writeOffset_ = 0;
    std::size_t pendingWriteBytes_ = 0;
    // The path this connection holds open in this process.
    std::string claimedPath_;

    std::thread worker_;
};

} // namespace kelvo
