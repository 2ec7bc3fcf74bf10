#pragma once

#include <KelvoCore/Trust/KelvoSecretBytes.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// Builds SSH wire encodings (RFC 4251): public-key blobs, login payloads, signature blobs.
class SSHWireWriter {
public:
    SSHWireWriter() = default;
    explicit SSHWireWriter(std::vector<std::uint8_t> data)
        : data_(std::move(data))
    {
    }

    const std::vector<std::uint8_t>& data() const { return data_; }
    std::vector<std::uint8_t>& data() { return data_; }

    void appendRaw(std::span<const std::uint8_t> bytes);
    void appendRaw(std::string_view bytes);
    void appendUInt32(std::uint32_t value);
    // Throws std::length_error for more than 2^32 - 1 bytes, which no caller writes.
    void appendString(std::span<const std::uint8_t> bytes);
    void appendString(std::string_view text);
    // `magnitude` is a big-endian unsigned number; zero is written as the empty string.
    void appendMPInt(std::span<const std::uint8_t> magnitude);

private:
    std::vector<std::uint8_t> data_;
};

// Takes SSH wire encodings apart. Failures are KelvoIdentityImportError (truncated,
// invalidEncoding, invalidKey); returned byte strings are independent copies.
// The input is wiped when the reader goes, since it may be a private-key section.
class SSHWireReader {
public:
    explicit SSHWireReader(std::span<const std::uint8_t> data)
        : data_(data)
    {
    }

    std::vector<std::uint8_t> remaining() const;
    std::vector<std::uint8_t> readRaw(std::int64_t count);
    std::uint32_t readUInt32();
    std::vector<std::uint8_t> readString();
    std::string readText();
    std::vector<std::uint8_t> readPositiveMPInt();

private:
    std::size_t available() const { return data_.size() - offset_; }

    KelvoSecretBytes data_;
    std::size_t offset_ = 0;
};

// The SSHSIG text armour: begin line, base64 in lines of 70, end line, each ended by LF.
std::string pemEncodeSSHSignature(std::span<const std::uint8_t> blob);

} // namespace kelvo
