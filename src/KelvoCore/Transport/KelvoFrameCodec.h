#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kelvo.pb.h"

namespace kelvo {

// A frame is a 4-byte big-endian payload length followed by one WireMessage.
class KelvoFrameCodec {
public:
    KelvoFrameCodec() = delete;

    static constexpr std::uint32_t maximumFrameSize = 4'194'304;
    static constexpr std::size_t headerSize = 4;

    // The whole frame, header included, in the deterministic encoding. Throws
    // KelvoProtocolError::frameTooLarge.
    static std::vector<std::uint8_t> encode(const v1::WireMessage& message);
    // Throws KelvoProtocolError::truncatedFrameHeader unless given exactly 4 bytes, or
    // frameTooLarge for a length above the limit.
    static std::uint32_t decodeLength(std::span<const std::uint8_t> header);
    // Unknown fields are kept. Throws KelvoProtocolError::frameTooLarge or
    // KelvoMessageDecodingError.
    static v1::WireMessage decodePayload(std::span<const std::uint8_t> payload);
};

} // namespace kelvo
