// tervex-headless [--cols C] [--rows R] [--dump] [--marks] [--steps] -- COMMAND ARGS...
//
// Runs COMMAND on a pseudo-terminal inside a HeadlessTerminal, passes this program's standard
// input to it, answers its queries through the engine, and exits with its exit code. With
// --dump the final screen is printed, one line per row, trailing blanks trimmed; --marks adds
// under each row a line "= CODES MARKS": the shell-integration content code of each cell
// (trailing zeros trimmed) and the row's prompt marks as kind@column.
//
// --steps takes standard input one line at a time (without its line feed) and sends each line
// only once the program waits for input with all its output parsed; with --dump the screen is
// printed before each step, followed by a line "@@ step N". Programs that throw away input
// typed ahead (vttest) can be scripted so, and each screen they show can be checked. A step
// "@@click COL ROW" sends nothing itself: it is a plain click on that cell of the screen (both
// counted from 0), routed as the view routes a click in a shell prompt.

#include "peers/TestLimits.h"

#include <Tervex/Process/HeadlessTerminal.h>
#include <Tervex/Support/RunLoop.h>
#include <Tervex/Support/UTF8.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace tervex;

namespace {

struct Arguments {
    std::int64_t cols = 80;
    std::int64_t rows = 24;
    bool dump = false;
    bool marks = false;
    bool steps = false;
    std::vector<std::string> command;
};

int usage()
{
    std::cerr << "usage: tervex-headless [--cols C] [--rows R] [--dump] [--marks] [--steps] -- COMMAND ARGS...\n";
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
        } else if (arg == "--marks") {
            out.marks = true;
        } else if (arg == "--steps") {
            out.steps = true;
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

const char* markName(SemanticPromptKind kind)
{
    switch (kind) {
    case SemanticPromptKind::initial: return "A";
    case SemanticPromptKind::right: return "R";
    case SemanticPromptKind::continuation: return "C";
    case SemanticPromptKind::secondary: return "S";
    }
    return "?";
}

void dumpScreen(Terminal& terminal, bool marks)
{
    auto& buffer = terminal.displayBuffer();
    // Empty cells read as blanks, and cells holding a grapheme cluster as the whole cluster.
    CharacterProvider provider = [&terminal](const CharData& cell) -> std::optional<std::string> {
        if (cell.code == 0)
            return std::string(" ");
        std::string text;
        for (char32_t c : terminal.getCharacter(cell))
            utf8::append(text, c);
        return text;
    };
    for (std::int64_t row = 0; row < terminal.rows; ++row) {
        auto line = buffer.yBase() + row;
        std::cout << buffer.translateBufferLineToString(line, true, 0, -1, true, provider) << '\n';
        if (!marks)
            continue;
        std::string codes;
        for (std::int64_t col = 0; col < terminal.cols; ++col) {
            auto content = terminal.semanticContent(Position{col, line});
            codes += char('0' + (content ? CharData::encode(*content) : 0));
        }
        codes.erase(codes.find_last_not_of('0') + 1);
        std::cout << "= " << codes;
        for (const auto& anchor : terminal.semanticPromptMarks(line))
            std::cout << ' ' << markName(anchor.kind) << '@' << anchor.position.col;
        std::cout << '\n';
    }
    std::cout.flush();
}

// What /proc tells of a process: the system call it sleeps in and its voluntary switches.
struct ProcessWait {
    bool sleepsInTerminalRead = false;
    long switches = -1;
};

ProcessWait processWait(pid_t pid)
{
    ProcessWait wait;
    // A read of standard input, or a wait without time limit (pselect6 or select) for standard
    // input alone, as readline does.
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string args[5];
    if (syscall >> number >> args[0] >> args[1] >> args[2] >> args[3] >> args[4]) {
        bool waitsForStdin = args[0] == "0x1" && args[4] == "0x0";
        wait.sleepsInTerminalRead = (number == SYS_read && args[0] == "0x0")
            || (number == SYS_pselect6 && waitsForStdin)
#ifdef SYS_select
            || (number == SYS_select && waitsForStdin)
#endif
            ;
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            wait.switches = std::stol(line.substr(line.find(':') + 1));
    }
    return wait;
}

// Counts the bytes that go to the program, its input and the terminal's replies alike, so that
// a step waits until the program has been given and has read all of them.
class CountingHeadlessTerminal : public HeadlessTerminal {
public:
    using HeadlessTerminal::HeadlessTerminal;
    using HeadlessTerminal::send;

    void send(std::span<const std::uint8_t> data) override
    {
        queued += std::int64_t(data.size());
        HeadlessTerminal::send(data);
    }
    void send(Terminal& source, std::span<const std::uint8_t> data) override
    {
        queued += std::int64_t(data.size());
        HeadlessTerminal::send(source, data);
    }

    void dataReceived(std::span<const std::uint8_t> slice) override
    {
        HeadlessTerminal::dataReceived(slice);
        fed += std::int64_t(slice.size());
    }

    std::atomic<std::int64_t> queued = 0;
    // Bytes of the program's output that reached the terminal.
    std::atomic<std::int64_t> fed = 0;
};

// Every reader of a pseudo-terminal in this process sleeps in its poll: what it read is counted
// and handed to the loop.
bool terminalReadersIdle()
{
    namespace fs = std::filesystem;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != "tervex-pty")
            continue;
        std::ifstream syscall(task.path() / "syscall");
        long number = -1;
        if (!(syscall >> number) || (number != SYS_poll && number != SYS_ppoll))
            return false;
    }
    return true;
}

// Bytes the program has written so far, to its terminal or anywhere else; -1 when unknown.
long long programWritten(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string line; std::getline(io, line);) {
        if (line.rfind("wchar:", 0) == 0)
            return std::stoll(line.substr(6));
    }
    return -1;
}

// Bytes written to the program's terminal that the program has not read yet.
int unreadInput(int master)
{
    const char* slave = ::ptsname(master);
    int fd = slave ? ::open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
    if (fd < 0)
        return -1;
    int pending = -1;
    if (::ioctl(fd, FIONREAD, &pending) != 0)
        pending = -1;
    ::close(fd);
    return pending;
}

// The program sleeps in a read of its terminal that only input ends (not a timed read), has
// gone to sleep again since the last step was sent, all its output has been read, and it has
// read everything sent to it, replies included. On their way the terminal only adds bytes to
// the program's output (echo, a carriage return before a line feed), so less read than the
// program wrote means the kernel still holds some: a query the program waits on to be answered.
bool waitsForInput(CountingHeadlessTerminal& headless, long switches)
{
    auto& process = *headless.process;
    auto wait = processWait(process.shellPid());
    if (!wait.sleepsInTerminalRead || wait.switches != switches)
        return false;
    termios modes{};
    if (::tcgetattr(process.childfd(), &modes) != 0)
        return false;
    if (!(modes.c_lflag & ICANON) && modes.c_cc[VMIN] == 0)
        return false;
    int pending = 0;
    if (::ioctl(process.childfd(), FIONREAD, &pending) != 0 || pending != 0)
        return false;
    return process.total() == headless.queued && unreadInput(process.childfd()) == 0 && terminalReadersIdle()
        && headless.fed == process.totalRead() && process.totalRead() >= programWritten(process.shellPid());
}

// Sends one step to the program, or clicks where it says; answers whether it was taken.
bool sendStep(CountingHeadlessTerminal& headless, const std::string& step)
{
    if (step.rfind("@@click ", 0) != 0) {
        headless.send(step);
        return true;
    }
    std::int64_t col = -1, row = -1;
    std::istringstream(step.substr(8)) >> col >> row;
    auto& terminal = *headless.terminal;
    return terminal.handleSemanticPromptClick(Position{col, terminal.displayBuffer().yBase() + row});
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
    CountingHeadlessTerminal headless(nullptr, options, [&](std::optional<std::int32_t> code) {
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
    std::atomic<bool> failed = false;
    if (args.steps) {
        std::thread([loop, &headless, &args, &failed, &ended] {
            constexpr auto stepTimeout = kelvo::test::liveWaitLimit;
            long switchesAtLastStep = -1;
            int number = 0;
            for (std::string step; std::getline(std::cin, step);) {
                ++number;
                auto deadline = std::chrono::steady_clock::now() + stepTimeout;
                for (;;) {
                    if (std::chrono::steady_clock::now() > deadline) {
                        std::cerr << "tervex-headless: the program did not wait for input before step " << number << "\n";
                        failed = true;
                        loop->async([&headless, &ended] {
                            headless.process->terminate();
                            ended = true;
                        });
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    long switches = processWait(headless.process->shellPid()).switches;
                    if (switches <= switchesAtLastStep || !waitsForInput(headless, switches))
                        continue;
                    // The kernel hands what the program wrote to the terminal's side a moment later:
                    // nothing may arrive meanwhile.
                    const std::int64_t read = headless.process->totalRead();
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    std::promise<bool> sent;
                    loop->async([&headless, &args, &sent, &step, &failed, &ended, number, switches, read] {
                        if (headless.process->totalRead() != read || !waitsForInput(headless, switches)) {
                            sent.set_value(false);
                            return;
                        }
                        if (args.dump) {
                            dumpScreen(*headless.terminal, args.marks);
                            std::cout << "@@ step " << number << '\n';
                        }
                        if (!sendStep(headless, step)) {
                            std::cerr << "tervex-headless: step " << number << " was refused\n";
                            failed = true;
                            headless.process->terminate();
                            ended = true;
                        }
                        sent.set_value(true);
                    });
                    if (sent.get_future().get()) {
                        switchesAtLastStep = switches;
                        break;
                    }
                }
            }
        }).detach();
    } else {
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
    }

    loop->runUntil([&] { return ended; }, std::chrono::hours(24 * 365));
    // Output read before the exit may still wait for delivery.
    while (loop->runPending() > 0) { }

    if (args.dump)
        dumpScreen(*headless.terminal, args.marks);
    std::_Exit(failed ? 124 : exitCodeOf(status)); // the stdin reader may still be blocked in read
}
