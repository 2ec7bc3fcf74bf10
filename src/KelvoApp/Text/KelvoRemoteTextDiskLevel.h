#pragma once

#include <KelvoApp/Text/KelvoRemoteTextDocument.h>
#include <KelvoCore/Support/KelvoUUID.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// The text cache's copies on disk: per host a private folder under the user's caches folder,
// holding for each remote path its bytes as downloaded ("<sha256 of path>.cache") and a JSON
// record of their version and encoding ("<sha256 of path>.json"). File names come from a digest
// of the path, so no remote path can name a file outside the folder. Folders are made 0700
// and files 0600: the copies are remote content, often configuration with secrets in it.
class KelvoRemoteTextDiskLevel {
public:
    struct Locations {
        std::filesystem::path content;
        std::filesystem::path metadata;
    };

    explicit KelvoRemoteTextDiskLevel(KelvoUUID hostID)
        : hostID_(hostID)
    {
    }

    // <caches>/Kelvo/RemoteTextV2/<host UUID in lower case>, with every missing folder made.
    static std::filesystem::path cacheDirectory(const KelvoUUID& hostID);
    Locations cacheURLs(std::string_view path) const;

    // The stored document when its metadata is readable and, if a version is asked, of that
    // version; absent for any missing or unusable piece. Content that does not decode fails
    // with unsupportedEncoding. A read counts as recent use for the disk trim.
    std::optional<KelvoRemoteTextDocument> readDiskDocument(std::string_view path,
        const std::optional<std::string>& version) const;
    // Replaces the metadata file in one step: a reader sees the old record or the new one.
    void writeDiskMetadata(std::string_view path, const KelvoRemoteTextDocument& document) const;
    // Removes the oldest content files, with their metadata, until the host's folder is within
    // its budget. Files that vanish or cannot be read meanwhile are skipped; a host without a
    // folder, or one that cannot be listed, has nothing trimmed and gets no folder.
    static void trimDiskCache(const KelvoUUID& hostID);

    // The whole file; fails with the system's error.
    static std::string readContent(const std::filesystem::path& file);

private:
    KelvoUUID hostID_;
};

} // namespace kelvo
