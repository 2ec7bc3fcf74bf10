#pragma once

#include <KelvoCore/Client/KelvoRemoteFile.h>
#include <KelvoCore/Support/KelvoUUID.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace kelvo {

// Where a remote file's preview download lives: the user's cache folder, "Kelvo",
// "RemotePreviews", the host's UUID in lower case, the SHA-256 of the remote path in
// lower-case hexadecimal, then the file. The server's name never leaves that last folder.
class KelvoPreviewLocation {
public:
    KelvoPreviewLocation() = delete;

    // The most a preview downloads: an SFTP listing's size is the server's word, so a preview
    // reads to the file's end, and a file longer than this is refused.
    static constexpr std::uint64_t largestPreview = std::uint64_t(1) << 30;

    // Creates the folder and returns the file inside it; folder failures are std::system_error.
    static std::filesystem::path previewCacheURL(const KelvoRemoteFile& file, const KelvoUUID& hostID);
    // The entry's name as one plain file name: "/" and control characters become "_", and a
    // name that is empty, "." or ".." becomes "Preview".
    static std::string fileName(const KelvoRemoteFile& file);
};

} // namespace kelvo
