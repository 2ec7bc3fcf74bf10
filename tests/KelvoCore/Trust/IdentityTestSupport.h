/*
 * Gives tests a private folder, scoped environment changes, whole-file reads and writes, and a way
 * to run command line tools. A test typically writes its inputs into a TemporaryDirectory, builds
 * a command from quoted() paths, and checks the status and output that run() returns. The two
 * classes undo their effects in their destructors, so they must stay in scope until the commands
 * that depend on them have finished.
 */
#pragma once

// Files, folders and child processes for the identity, keychain and known-hosts tests.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace identity_test {

using Bytes = std::vector<std::uint8_t>;

// Owns one new folder. It cannot be copied, because two owners would delete the same folder.
class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-test-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable string.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory()
    {
        // With an error code remove_all reports failure without a filesystem exception, which must
        // not leave a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for one scope and puts the old value back afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value)
        : name_(name)
    {
        // The old value is copied because setenv may invalidate the pointer from getenv.
        if (const char* old = std::getenv(name))
            old_ = old;
        // A null value removes the variable for the scope.
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    // Borrowed, not copied: the name must outlive this object.
    const char* name_;
    // Empty means the variable was not set, which differs from being set to an empty text.
    std::optional<std::string> old_;
};

inline Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// A file that cannot be opened gives an empty result, not an error.
inline Bytes readBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

inline std::string readText(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

inline void writeBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    // The stream closes at the end of the function, so a command started afterwards sees the full
    // contents.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

struct CommandResult {
    // Stays -1 if the pipe cannot be opened, and is -1 again if the shell is ended by a signal.
    int status = -1;
    std::string output; // standard output and standard error together
};

// Runs a shell command line made only of the test's own fixed arguments and paths.
inline CommandResult run(const std::string& command)
{
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    // Output is drained before pclose, so the child is not cut off while still writing.
    while (std::size_t count = fread(buffer, 1, sizeof buffer, pipe))
        result.output.append(buffer, count);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Single quotes keep spaces and shell characters literal; the path itself must not contain a
// single quote.
inline std::string quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

} // namespace identity_test
