#pragma once

#include <sys/ioctl.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tervex {

// Thin, stateless layer over the POSIX pseudo-terminal calls.
class PseudoTerminalHelpers {
public:
    struct Child {
        pid_t pid;
        int masterFd;
    };

    struct Available {
        int status;
        int size;
    };

    // Starts `path` on a new pseudo-terminal with `args` (element 0 included) and exactly `env`;
    // none when the start fails. The child runs in `currentDirectory` when it can change to it,
    // keeps no descriptor of this program but its terminal, and begins with default signal
    // handling. A program that cannot be executed exits with status 127.
    static std::optional<Child> fork(const std::string& path, const std::vector<std::string>& args,
        const std::vector<std::string>& env, const std::optional<std::string>& currentDirectory,
        const winsize& desiredWindowSize);

    // The ioctl result: 0 on success, -1 on failure.
    static int setWinSize(int masterPtyDescriptor, const winsize& windowSize);

    // Bytes waiting on `fd`; size stays 0 when the call fails.
    static Available availableBytes(int fd);

    // In a child about to exec: every signal at its default and none blocked, as a login shell
    // starts. Async-signal-safe.
    static void resetSignals();
};

} // namespace tervex
