#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelvo::test {

// The local side of a file test, read and written whole.
inline std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write(const std::filesystem::path& path, const std::string& data)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

inline unsigned modeOf(const std::filesystem::path& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0xFFFFu;
}

// Local sources an upload must refuse, made in `folder`: a FIFO no one writes (an open that
// waits would wait for good), endless devices behind links, and a folder.
inline std::vector<std::filesystem::path> nonRegularSources(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    const std::vector<std::filesystem::path> sources{folder / "report.pdf", folder / "zero.bin", folder / "random.bin",
        folder / "folder"};
    ::mkfifo(sources[0].c_str(), 0600);
    std::filesystem::create_symlink("/dev/zero", sources[1]);
    std::filesystem::create_symlink("/dev/urandom", sources[2]);
    std::filesystem::create_directory(sources[3]);
    return sources;
}

inline std::string notRegularText(const std::filesystem::path& source)
{
    return "“" + source.filename().string() + "” 不是普通文件：只能传输普通文件";
}

// The process's umask for one test, given back at its end.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask)
        : saved_(::umask(mask))
    {
    }
    ~ScopedUmask() { ::umask(saved_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t saved_;
};

} // namespace kelvo::test
