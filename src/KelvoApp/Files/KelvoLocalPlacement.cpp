#include <KelvoApp/Files/KelvoLocalPlacement.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kelvo {
namespace {

[[noreturn]] void throwErrno(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

} // namespace

void placeFinishedFile(const std::filesystem::path& part, const std::filesystem::path& destination, bool overwrite)
{
    if (overwrite) {
        if (::rename(part.c_str(), destination.c_str()) != 0)
            throwErrno(errno, "moving " + part.string() + " into place");
        return;
    }
    if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        throwErrno(errno, "moving " + part.string() + " into place");
    // A file system without the no-replace move: a hard link never replaces either.
    if (::link(part.c_str(), destination.c_str()) != 0)
        throwErrno(errno, "moving " + part.string() + " into place");
    ::unlink(part.c_str());
}

void writeFileAtomically(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throwErrno(errno, "writing " + path.string());
    std::size_t written = 0;
    while (written < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throwErrno(error, "writing " + path.string());
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        throwErrno(errno, "writing " + path.string());
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        throwErrno(errno, "writing " + path.string());
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad())
        return std::nullopt;
    return bytes;
}

} // namespace kelvo
