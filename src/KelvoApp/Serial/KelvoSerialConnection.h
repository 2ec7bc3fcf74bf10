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
    // True when the device has something to read or has ended.
    bool waitForActivity();
    void readChunk();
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

    std::thread worker_;
};

} // namespace kelvo
