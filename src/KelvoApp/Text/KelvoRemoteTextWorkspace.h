#pragma once

#include <KelvoApp/Model/KelvoHostProtocol.h>
#include <KelvoCore/Client/KelvoRemoteFile.h>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace kelvo {

// Bytes done and total of a download, reported on the main thread.
using KelvoDownloadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// What the text cache needs of its host workspace: the host's protocol and its file
// operations. Every operation runs on the main thread; failures, cancellation included, pass
// to the caller.
class KelvoRemoteTextWorkspace {
public:
    virtual ~KelvoRemoteTextWorkspace() = default;

    virtual KelvoHostProtocol connectionProtocol() const = 0;

    // Own protocol only: begins a download of the path and returns the host's descriptor;
    // no content moves yet.
    virtual asio::awaitable<KelvoDownloadDescriptor> beginRemoteFileDownload(std::string path) = 0;
    virtual asio::awaitable<KelvoRemoteFile> statRemoteFile(std::string path) = 0;
    // On return the destination holds the complete file, verified against the host's digests.
    virtual asio::awaitable<void> downloadRemoteFile(KelvoDownloadDescriptor descriptor,
        std::filesystem::path destination, bool overwrite,
        KelvoDownloadProgress progress)
        = 0;
    // On return the destination holds the complete file.
    virtual asio::awaitable<void> downloadRemoteFile(KelvoRemoteFile file, std::filesystem::path destination,
        bool overwrite, KelvoDownloadProgress progress)
        = 0;
};

} // namespace kelvo
