#include <KelvoCore/Support/KelvoRegularFile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kelvo {

KelvoNotRegularFileError::KelvoNotRegularFileError(const std::filesystem::path& path)
    : std::runtime_error("“" + path.filename().string() + "” 不是普通文件：只能传输普通文件")
{
}

int openRegularFileForReading(const std::filesystem::path& path, const std::string& purpose)
{
    // Without O_NONBLOCK opening a FIFO waits for a writer; O_NOCTTY keeps a terminal device
    // from becoming ours.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), purpose + " " + path.string());
    }
    struct stat status { };
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), purpose + " " + path.string());
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        throw KelvoNotRegularFileError(path);
    }
    // Reads of a regular file never wait, so the flag changes nothing but is cleared all the same.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace kelvo
