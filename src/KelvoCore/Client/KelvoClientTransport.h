#pragma once

#include <KelvoCore/Transport/KelvoFramedStream.h>

#include <asio/awaitable.hpp>

#include <memory>

namespace kelvo {

// What the client needs of its connection: a fresh bidirectional stream for every exchange.
// Releasing the transport closes the connection and with it every stream.
class KelvoClientTransport {
public:
    virtual ~KelvoClientTransport() = default;
    virtual asio::awaitable<std::shared_ptr<KelvoFramedStream>> openStream() = 0;
};

} // namespace kelvo
