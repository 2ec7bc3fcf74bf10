#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvo {

// The size and permission bits of a local regular file.
struct KelvoLocalFileStatus {
    std::uint64_t size = 0;
    std::uint32_t mode = 0;
};

// SHA-256 of bytes and of local files, and range reads and sizes of local files. The file work
// runs on a background pool so that a large file or a slow file system never occupies the
// caller's executor. Only regular files are read (KelvoNotRegularFileError for anything else);
// other errors are the file layer's own std::system_error.
class KelvoFileDigest {
public:
    KelvoFileDigest() = delete;

    static constexpr std::size_t blockSize = 131072;

    static std::string sha256(std::string_view bytes);
    // The argument label of the platform API moves into the name: a path and bytes both convert from text.
    static asio::awaitable<std::string> sha256FileAt(std::filesystem::path file);
    static asio::awaitable<KelvoLocalFileStatus> statRegularFileAt(std::filesystem::path file);
    static asio::awaitable<std::string> readFileAt(std::filesystem::path file, std::uint64_t offset, std::size_t length);
};

} // namespace kelvo
