/*
 * Puts files and folders on the local disk with POSIX calls. New content is made complete under
 * another name and then moved onto its destination, so someone opening the destination does not
 * find a half-written file. Failing calls become std::system_error through throwErrno, while the
 * reader answers with an empty optional.
 */
#include <KelvoApp/Files/KelvoLocalPlacement.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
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
    // EINVAL means the file system does not know the flag and ENOSYS that the kernel lacks the
    // call; EEXIST is thrown here. In the fallback the file has both names until unlink drops the
    // part's.
    if (errno != EINVAL && errno != ENOSYS)
        throwErrno(errno, "moving " + part.string() + " into place");
    // A file system without the no-replace move: a hard link never replaces either.
    if (::link(part.c_str(), destination.c_str()) != 0)
        throwErrno(errno, "moving " + part.string() + " into place");
    ::unlink(part.c_str());
}

void createPrivateFolders(const std::filesystem::path& folder, const std::string& failure)
{
    std::filesystem::path current;
    // For /a/b the steps are /, /a and /a/b, so a parent exists before its child.
    for (const auto& part : folder) {
        current /= part;
        // The umask can only take bits from 0700; the mode is set again so that none is missing.
        if (::mkdir(current.c_str(), 0700) == 0) {
            if (::chmod(current.c_str(), 0700) != 0)
                throwErrno(errno, failure + " " + current.string());
        } else if (errno != EEXIST) {
            throwErrno(errno, failure + " " + current.string());
        }
    }
    // mkdir answers EEXIST for a plain file too, so the end of the path is checked to be a folder.
    if (!std::filesystem::is_directory(folder))
        throwErrno(ENOTDIR, failure + " " + folder.string());
}

void writeFileAtomically(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::path temporary = path;
    // A sibling is on the same file system, which rename requires.
    temporary += ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throwErrno(errno, "writing " + path.string());
    // A sibling left by an earlier run keeps its own mode through O_TRUNC.
    if (::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        throwErrno(error, "writing " + path.string());
    }
    std::size_t written = 0;
    // write may take only part of the bytes: after 4096 of 10000 the next call asks for the other
    // 5904.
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
    // The bytes must reach the disk before the rename, or a crash could leave the new name on an
    // empty file.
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
