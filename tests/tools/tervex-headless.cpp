// tervex-headless [--cols C] [--rows R] [--dump] -- COMMAND ARGS...
//
// Runs COMMAND on a pseudo-terminal inside a HeadlessTerminal, passes this program's standard
// input to it, answers its queries through the engine, and exits with its exit code. With
// --dump the final screen is printed, one line per row, trailing blanks trimmed.

#include <Tervex/HeadlessTerminal.h>
#include <Tervex/RunLoop.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace tervex;

namespace {

struct Arguments {
    std::int64_t cols = 80;
    std::int64_t rows = 24;
    bool dump = false;
    std::vector<std::string> command;
};

int usage()
{
    std::cerr << "usage: tervex-headless [--cols C] [--rows R] [--dump] -- COMMAND ARGS...\n";
    return 2;
}

bool parse(int argc, char** argv, Arguments& out)
{
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--dump") {
            out.dump = true;
        } else if ((arg == "--cols" || arg == "--rows") && i + 1 < argc) {
            char* end = nullptr;
            long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 1 || value > 65535)
                return false;
            (arg == "--cols" ? out.cols : out.rows) = value;
        } else {
            return false;
        }
    }
    for (; i < argc; ++i)
        out.command.push_back(argv[i]);
    return !out.command.empty();
}

// execve does not search PATH, so a bare command name is looked up here.
std::string resolve(const std::string& command)
{
    if (command.find('/') != std::string::npos)
        return command;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        auto end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        auto candidate = dirs.substr(start, end - start) + "/" + command;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return command;
}

int exitCodeOf(std::optional<std::int32_t> status)
{
    if (!status)
        return 1;
    if (WIFEXITED(*status))
        return WEXITSTATUS(*status);
    if (WIFSIGNALED(*status))
        return 128 + WTERMSIG(*status);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    Arguments args;
    if (!parse(argc, argv, args))
        return usage();

    auto loop = std::make_shared<RunLoop>();
    DispatchQueue::setMain(loop);

    bool ended = false;
    std::optional<std::int32_t> status;
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.cols = args.cols;
    options.rows = args.rows;
    HeadlessTerminal headless(nullptr, options, [&](std::optional<std::int32_t> code) {
        status = code;
        ended = true;
    });
    headless.terminal->silentLog = true;

    auto environment = Terminal::getEnvironmentVariables("xterm-256color", true);
    if (const char* path = std::getenv("PATH"))
        environment.push_back(std::string("PATH=") + path);
    std::vector<std::string> rest(args.command.begin() + 1, args.command.end());
    if (!headless.process->startProcess(resolve(args.command[0]), rest, environment, args.command[0])) {
        std::cerr << "tervex-headless: cannot start " << args.command[0] << "\n";
        return 127;
    }

    // Standard input goes to the program from the loop's thread, in order.
    std::thread([loop, &headless] {
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
                return;
            std::vector<std::uint8_t> bytes(buffer, buffer + n);
            loop->async([&headless, bytes = std::move(bytes)] { headless.send(bytes); });
        }
    }).detach();

    loop->runUntil([&] { return ended; }, std::chrono::hours(24 * 365));
    // Output read before the exit may still wait for delivery.
    while (loop->runPending() > 0) { }

    if (args.dump) {
        auto& buffer = headless.terminal->displayBuffer();
        for (std::int64_t row = 0; row < headless.terminal->rows; ++row)
            std::cout << buffer.translateBufferLineToString(buffer.yBase() + row, true, 0, -1, true) << '\n';
        std::cout.flush();
    }
    std::_Exit(exitCodeOf(status)); // the stdin reader may still be blocked in read
}
