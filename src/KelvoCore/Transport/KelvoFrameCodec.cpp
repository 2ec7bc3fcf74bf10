/*
 * Turns messages into length-prefixed frames and back, with the same size limit in both
 * directions.
 */
#include <KelvoCore/Transport/KelvoFrameCodec.h>

#include <KelvoProtocol/KelvoMessageCoding.h>
#include <KelvoProtocol/KelvoProtocolError.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <string_view>

namespace kelvo {

std::vector<std::uint8_t> KelvoFrameCodec::encode(const v1::WireMessage& message)
{
    // This call also caches the sizes that SerializeWithCachedSizes relies on below, so the
    // message must not change in between.
    const std::size_t size = message.ByteSizeLong();
    if (size > maximumFrameSize) {
        throw KelvoProtocolError::frameTooLarge(size);
    }
    std::vector<std::uint8_t> frame(headerSize + size);
    // Most significant byte first: a size of 300, or 0x12C, gives 00 00 01 2C.
    frame[0] = static_cast<std::uint8_t>(size >> 24);
    frame[1] = static_cast<std::uint8_t>(size >> 16);
    frame[2] = static_cast<std::uint8_t>(size >> 8);
    frame[3] = static_cast<std::uint8_t>(size);
    // Written in place behind the header, so a 4 MiB payload is never copied.
    google::protobuf::io::ArrayOutputStream stream(frame.data() + headerSize, static_cast<int>(size));
    google::protobuf::io::CodedOutputStream output(&stream);
    // Map entries are written in sorted key order, so their order in memory does not change the
    // bytes.
    output.SetSerializationDeterministic(true);
    message.SerializeWithCachedSizes(&output);
    return frame;
}

std::uint32_t KelvoFrameCodec::decodeLength(std::span<const std::uint8_t> header)
{
    if (header.size() != headerSize) {
        throw KelvoProtocolError::truncatedFrameHeader();
    }
    std::uint32_t length = 0;
    for (std::uint8_t byte : header) {
        length = (length << 8) | byte;
    }
    // Checked here so that an oversized length is rejected before the caller reads a payload for
    // it. A length of 0 passes.
    if (length > maximumFrameSize) {
        throw KelvoProtocolError::frameTooLarge(length);
    }
    return length;
}

v1::WireMessage KelvoFrameCodec::decodePayload(std::span<const std::uint8_t> payload)
{
    if (payload.size() > maximumFrameSize) {
        throw KelvoProtocolError::frameTooLarge(payload.size());
    }
    return decodeMessage<v1::WireMessage>(
        std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

} // namespace kelvo
