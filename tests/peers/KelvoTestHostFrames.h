#pragma once

#include <KelvoCore/Transport/KelvoQUICStream.h>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "kelvo.pb.h"

namespace kelvo::test {

// The test host's own frame reading and writing, kept apart from the client's codec so that
// a fault in one is not mirrored by the other: a 4-byte big-endian length, then the message.
class KelvoTestHostFrames {
public:
    static constexpr std::uint32_t maximumFrameSize = 4'194'304;

    explicit KelvoTestHostFrames(std::shared_ptr<KelvoQUICStream> stream)
        : stream_(std::move(stream))
    {
    }

    // The next message, or nothing when the client ended its side between frames.
    asio::awaitable<std::optional<v1::WireMessage>> read()
    {
        co_await fill(4);
        if (held_.empty() && ended_)
            co_return std::nullopt;
        if (held_.size() < 4)
            throw std::runtime_error("client ended its stream inside a frame header");
        const std::uint32_t length = (std::uint32_t{held_[0]} << 24) | (std::uint32_t{held_[1]} << 16) | (std::uint32_t{held_[2]} << 8) | std::uint32_t{held_[3]};
        if (length > maximumFrameSize)
            throw std::runtime_error("client frame above the limit");
        co_await fill(4 + std::size_t{length});
        if (held_.size() < 4 + std::size_t{length})
            throw std::runtime_error("client ended its stream inside a frame");
        v1::WireMessage message;
        if (!message.ParseFromArray(held_.data() + 4, static_cast<int>(length))) {
            throw std::runtime_error("client frame does not decode");
        }
        held_.erase(held_.begin(), held_.begin() + 4 + static_cast<std::ptrdiff_t>(length));
        co_return message;
    }

    static std::vector<std::uint8_t> frame(const v1::WireMessage& message)
    {
        const std::string payload = message.SerializeAsString();
        const auto n = static_cast<std::uint32_t>(payload.size());
        std::vector<std::uint8_t> bytes;
        bytes.reserve(4 + payload.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(n >> shift));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    }

    asio::awaitable<void> write(const v1::WireMessage& message, bool endOfStream)
    {
        co_await stream_->send(frame(message), endOfStream);
    }

    asio::awaitable<void> writeRaw(std::vector<std::uint8_t> bytes, bool endOfStream)
    {
        co_await stream_->send(std::move(bytes), endOfStream);
    }

    KelvoQUICStream& stream() { return *stream_; }

private:
    asio::awaitable<void> fill(std::size_t n)
    {
        while (held_.size() < n && !ended_) {
            KelvoQUICStreamChunk chunk = co_await stream_->receive(65536);
            held_.insert(held_.end(), chunk.bytes.begin(), chunk.bytes.end());
            ended_ = chunk.isComplete;
        }
    }

    std::shared_ptr<KelvoQUICStream> stream_;
    std::vector<std::uint8_t> held_;
    bool ended_ = false;
};

} // namespace kelvo::test
