/*
 * Runs the tervex-headless program as a child process and collects its exit code and standard
 * output. The output goes to a file in a fresh temporary folder, which is read only after the
 * child has been waited for, so it is complete by then. The small file and line helpers can also
 * be used on their own.
 */
#include "HeadlessRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace conformance {

namespace {

constexpr int timeLimitMs = 60000;

} // namespace

std::string temporaryFolder()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so `pattern` then holds
    // the real path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tervex-conformance-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    return pattern;
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line: "a\nb\n" gives two entries.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

RunResult runHeadless(const std::vector<std::string>& arguments, const std::string& input)
{
    auto folder = temporaryFolder();
    auto outputPath = folder + "/stdout";
    std::vector<std::string> all{TERVEX_HEADLESS};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // These pointers refer to the strings in `all`, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int failed = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (failed != 0)
        throw std::runtime_error("cannot start tervex-headless");

    RunResult result;
    // A pidfd becomes readable when its process ends, which gives the wait a time limit that
    // waitpid lacks.
    int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    pollfd ended{pidfd, POLLIN, 0};
    if (pidfd < 0 || ::poll(&ended, 1, timeLimitMs) != 1)
        ::kill(pid, SIGKILL);
    if (pidfd >= 0)
        ::close(pidfd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal maps above 128, as in shells: SIGKILL (9) after the time limit gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = readFile(outputPath);
    std::remove(outputPath.c_str());
    if (!input.empty() && input.rfind(folder, 0) == 0)
        std::remove(input.c_str());
    ::rmdir(folder.c_str());
    return result;
}

} // namespace conformance
