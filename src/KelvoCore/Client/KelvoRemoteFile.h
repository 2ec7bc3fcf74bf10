#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelvo {

// Remote paths, names, cursors, snapshots and digests are byte strings held in std::string:
// no encoding is assumed and nothing is normalised.

// Seconds since 1970-01-01 UTC as a double, the precision the protocol's conversion gives.
using KelvoTimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

enum class KelvoRemoteFileKind { regular,
    directory,
    symbolicLink,
    other };

struct KelvoRemoteFile {
    std::string path;
    std::string nameBytes;
    KelvoRemoteFileKind kind = KelvoRemoteFileKind::other;
    std::uint64_t size = 0;
    std::uint32_t mode = 0;
    KelvoTimePoint modifiedAt{};

    const std::string& id() const { return path; }
    // Computed on each use: a moved entry keeps its old name until it is built anew.
    std::string name() const;
    KelvoRemoteFile replacingPath(std::string newPath) const;

    bool operator==(const KelvoRemoteFile&) const = default;
};

struct KelvoFileCapabilities {
    std::uint32_t version = 0;
    std::uint32_t maximumChunkSize = 0;
    bool supportsResumableUploads = false;
    bool supportsAtomicUploadCommit = false;
    bool supportsChunkSHA256 = false;
    bool supportsFileWatchEvents = false;

    bool operator==(const KelvoFileCapabilities&) const = default;
};

struct KelvoRemoteFileChange {
    std::string path;
    std::string kind; // the server's word, passed through

    bool operator==(const KelvoRemoteFileChange& other) const;
};

struct KelvoRemoteFileChanges {
    std::vector<KelvoRemoteFileChange> changes;
    bool requiresRescan = false;

    bool operator==(const KelvoRemoteFileChanges&) const = default;
};

struct KelvoUploadStatus {
    std::string transferID;
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t committedOffset = 0;
    std::string state;

    bool operator==(const KelvoUploadStatus& other) const;
};

struct KelvoDownloadDescriptor {
    KelvoRemoteFile file;
    std::string snapshot;
    std::string sha256;
    std::uint32_t maximumChunkSize = 0;

    bool operator==(const KelvoDownloadDescriptor&) const = default;
};

struct KelvoFileChunk {
    std::uint64_t offset = 0;
    std::string data;
    std::string sha256;
    bool isEOF = false;

    bool operator==(const KelvoFileChunk&) const = default;
};

} // namespace kelvo

template <>
struct std::hash<kelvo::KelvoRemoteFileKind> {
    std::size_t operator()(kelvo::KelvoRemoteFileKind kind) const noexcept
    {
        return std::hash<int>{}(static_cast<int>(kind));
    }
};

template <>
struct std::hash<kelvo::KelvoRemoteFile> {
    std::size_t operator()(const kelvo::KelvoRemoteFile& file) const noexcept;
};

template <>
struct std::hash<kelvo::KelvoRemoteFileChange> {
    std::size_t operator()(const kelvo::KelvoRemoteFileChange& change) const noexcept;
};
