#pragma once

#include <KelvoCore/Client/KelvoRemoteFile.h>
#include <KelvoCore/Client/KelvoResponseStream.h>

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>

namespace kelvo {

// The change batches of one file watch, in the order of the server's responses. It ends
// normally when the consumer stops; an error response, any other response, or the server
// closing its side fails it once, and nothing is delivered after that.
class KelvoFileWatch {
public:
    explicit KelvoFileWatch(std::unique_ptr<KelvoResponseStream> responses);

    // The next batch, or nothing once the watch has finished or its error was thrown.
    asio::awaitable<std::optional<KelvoRemoteFileChanges>> next();

    // Stops the watch; its stream is cancelled.
    void cancel();

private:
    std::unique_ptr<KelvoResponseStream> responses_;
    bool ended_ = false;
};

} // namespace kelvo
