#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::test {

// A real shell on a pseudo-terminal, kept by the test host across client connections. Its
// output is kept as a bounded history and handed to every listener on the shell's own thread.
// Input is queued and written as the program reads, so a program that does not read never
// blocks the caller.
class KelvoTestHostShell {
public:
    struct Listener {
        std::function<void(const std::string& output)> output;
        std::function<void(int status)> exited;
    };

    static constexpr std::size_t historyLimit = 1 << 20;

    KelvoTestHostShell(const std::vector<std::string>& argv, std::uint16_t rows, std::uint16_t columns,
        const std::filesystem::path& workingDirectory);
    ~KelvoTestHostShell();

    KelvoTestHostShell(const KelvoTestHostShell&) = delete;
    KelvoTestHostShell& operator=(const KelvoTestHostShell&) = delete;

    void write(const std::string& bytes);
    // Ends the program; listeners hear of the exit from the shell's thread.
    void hangUp();
    void resize(std::uint16_t rows, std::uint16_t columns, std::uint16_t pixelWidth, std::uint16_t pixelHeight);
    // The output so far and, from the next output on, the listener: nothing is missed or repeated.
    std::string subscribe(int id, Listener listener);
    // As subscribe, but the output so far goes to the listener first, from inside the lock, so
    // that none of it is missed or comes twice: the listener must take no lock that one of
    // this shell's callers holds.
    void subscribeFromStart(int id, Listener listener);
    void unsubscribe(int id);
    std::optional<int> exitStatus() const;

private:
    void run();
    void wake();
    void deliver(const std::string& output);
    void finish();

    pid_t child_ = -1;
    int master_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    mutable std::mutex mutex_;
    std::string history_;
    std::string pendingInput_;
    std::map<int, Listener> listeners_;
    std::optional<int> exitStatus_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace kelvo::test
