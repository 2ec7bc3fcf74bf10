/*
 * Hashes byte strings and files with SHA-256, and reads the status or a byte range of a file. Each
 * public file method wraps a blocking helper in a small coroutine and spawns it on one shared
 * pool; the result, or the exception thrown there, comes back through the caller's co_await. Each
 * job opens its own descriptor and closes it when done, so jobs share nothing but the pool.
 * Hashing a byte string uses no pool and blocks the calling thread.
 */
#include <KelvoCore/Support/KelvoFileDigest.h>

#include <KelvoCore/Support/KelvoCryptoThreadPool.h>
#include <KelvoCore/Support/KelvoRegularFile.h>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <openssl/evp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kelvo {
namespace {

KelvoCryptoThreadPool& backgroundPool()
{
    // Built on the first call, with thread-safe initialisation. Two threads mean at most two file
    // jobs run at once; further ones wait in the pool's queue.
    static KelvoCryptoThreadPool pool(2);
    return pool;
}

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& path)
        : fd_(openRegularFileForReading(path, "cannot open"))
    {
    }
    // The object owns its descriptor; a copy would close the same number twice.
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile() { ::close(fd_); } // errors of closing are ignored

    KelvoLocalFileStatus status() const
    {
        struct stat status { };
        if (::fstat(fd_, &status) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot stat file");
        // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
        // 0100644 becomes 0644.
        return {static_cast<std::uint64_t>(status.st_size), static_cast<std::uint32_t>(status.st_mode & 07777)};
    }

    // Reads up to `length` bytes at `offset`; fewer only at the end of the file.
    std::size_t readAt(char* buffer, std::size_t length, std::uint64_t offset) const
    {
        std::size_t total = 0;
        // pread may return less than asked, so the loop continues where it stopped: 100000 of
        // 131072 bytes leaves 31072 to read at offset + 100000. An interrupted call is repeated.
        while (total < length) {
            const ssize_t n = ::pread(fd_, buffer + total, length - total, static_cast<off_t>(offset + total));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw std::system_error(errno, std::generic_category(), "cannot read file");
            }
            if (n == 0)
                break;
            total += static_cast<std::size_t>(n);
        }
        return total;
    }

private:
    int fd_;
};

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Memory use stays at one block whatever the file size. A file of 300000 bytes is read as 131072,
// 131072 and 37856, and the next read of 0 ends the loop. An empty file gives the digest of no
// bytes.
std::string hashFile(const std::filesystem::path& path)
{
    const ReadOnlyFile file(path);
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is unavailable");
    }
    std::vector<char> block(KelvoFileDigest::blockSize);
    std::uint64_t offset = 0;
    for (;;) {
        const std::size_t n = file.readAt(block.data(), block.size(), offset);
        if (n == 0)
            break;
        EVP_DigestUpdate(context.get(), block.data(), n);
        offset += n;
    }
    // The digest is 32 raw bytes, not hexadecimal text.
    std::string digest(32, '\0');
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length);
    return digest;
}

std::string readRange(const std::filesystem::path& path, std::uint64_t offset, std::size_t length)
{
    const ReadOnlyFile handle(path);
    // Only the requested range is read; nothing larger than what remains is allocated.
    const std::uint64_t fileSize = handle.status().size;
    // The comparison keeps the unsigned subtraction from wrapping when the offset lies past the
    // end. With size 100, offset 90 and length 20 give 10 bytes; offset 120 gives an empty string.
    const std::uint64_t remaining = offset < fileSize ? fileSize - offset : 0;
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(length, remaining)), '\0');
    // Shortens the string if the file shrank after its size was taken.
    bytes.resize(handle.readAt(bytes.data(), bytes.size(), offset));
    return bytes;
}

// The path is taken by value so that the coroutine frame owns it while the job waits for a pool
// thread.
asio::awaitable<std::string> hashOnPool(std::filesystem::path file) { co_return hashFile(file); }

asio::awaitable<KelvoLocalFileStatus> statOnPool(std::filesystem::path file) { co_return ReadOnlyFile(file).status(); }

asio::awaitable<std::string> readOnPool(std::filesystem::path file, std::uint64_t offset, std::size_t length)
{
    co_return readRange(file, offset, length);
}

} // namespace

std::string KelvoFileDigest::sha256(std::string_view bytes)
{
    std::string digest(32, '\0');
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_sha256(),
            nullptr)
        != 1) {
        throw std::runtime_error("SHA-256 is unavailable");
    }
    return digest;
}

// The work runs on the background pool; co_spawn resumes the caller on its own executor.
asio::awaitable<std::string> KelvoFileDigest::sha256FileAt(std::filesystem::path file)
{
    // An asio awaitable starts suspended, so this call touches no file; the body first runs once
    // co_spawn has handed it to the pool.
    auto work = hashOnPool(std::move(file));
    co_return co_await asio::co_spawn(backgroundPool(), std::move(work), asio::use_awaitable);
}

asio::awaitable<KelvoLocalFileStatus> KelvoFileDigest::statRegularFileAt(std::filesystem::path file)
{
    auto work = statOnPool(std::move(file));
    co_return co_await asio::co_spawn(backgroundPool(), std::move(work), asio::use_awaitable);
}

asio::awaitable<std::string> KelvoFileDigest::readFileAt(std::filesystem::path file, std::uint64_t offset,
    std::size_t length)
{
    auto work = readOnPool(std::move(file), offset, length);
    co_return co_await asio::co_spawn(backgroundPool(), std::move(work), asio::use_awaitable);
}

} // namespace kelvo
