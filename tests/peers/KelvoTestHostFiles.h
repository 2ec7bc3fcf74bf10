#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kelvo.pb.h"

namespace kelvo::test {

// The test host's file operations ("Kelvo Files/1") over one folder: paths are absolute
// server paths inside it, or relative to it. Uploads are verified per chunk and as a whole and
// committed by an atomic rename; downloads read from a snapshot taken when they begin.
class KelvoTestHostFiles {
public:
    static constexpr std::uint32_t maximumChunkSize = 1024 * 1024;

    explicit KelvoTestHostFiles(std::filesystem::path root);
    ~KelvoTestHostFiles();
    KelvoTestHostFiles(const KelvoTestHostFiles&) = delete;
    KelvoTestHostFiles& operator=(const KelvoTestHostFiles&) = delete;

    // Fills the response and returns true when the request is a file command.
    bool answers(const v1::Request& request, v1::Response& response);

    // Whether the path lies inside the served folder.
    bool serves(const std::string& path) const;
    // The absolute path inside the served folder, or nothing when it lies outside.
    std::optional<std::filesystem::path> served(const std::string& path) const;
    // A folder of the host's own, outside the served tree.
    std::filesystem::path scratchFolder() const;
    // Chunk reads of downloads begun so far fail from now on.
    void forgetDownloads() { snapshots_.clear(); }

private:
    struct Upload {
        std::string path;
        std::uint64_t size = 0;
        std::string sha256;
        bool overwrite = false;
        std::uint32_t mode = 0;
        std::string data;
        std::string state = "open";
    };

    void list(const v1::FileListRequest& request, v1::Response& response);
    void stat(const v1::FileStatRequest& request, v1::Response& response);
    void beginUpload(const v1::BeginUploadRequest& request, v1::Response& response);
    void writeChunk(const v1::WriteFileChunkRequest& request, v1::Response& response);
    void finishUpload(const std::string& transferID, bool commit, v1::Response& response);
    void beginDownload(const v1::BeginDownloadRequest& request, v1::Response& response);
    void readChunk(const v1::ReadFileChunkRequest& request, v1::Response& response);
    void gitStatus(const v1::GitStatusRequest& request, v1::Response& response);

    // The path inside the root, or nothing (and an error response) when it lies outside.
    bool inside(const std::string& path, std::filesystem::path& resolved, v1::Response& response) const;
    void status(const std::string& transferID, const Upload& upload, v1::Response& response) const;

    std::filesystem::path root_;
    std::filesystem::path scratch_;
    std::map<std::string, Upload> uploads_;
    std::map<std::string, std::string> snapshots_;
    static constexpr std::size_t maximumListings = 16;
    std::map<std::uint64_t, std::vector<std::filesystem::path>> listings_;
    std::uint64_t nextListing_ = 1;
};

} // namespace kelvo::test
