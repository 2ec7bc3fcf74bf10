#include <KelvoCore/Trust/KelvoSSHWire.h>

#include <KelvoCore/Trust/KelvoIdentityImportError.h>
#include <Tervex/Support/Base64.h>
#include <Tervex/Support/UTF8.h>

#include <limits>
#include <stdexcept>

namespace kelvo {

namespace {

using ImportCase = KelvoIdentityImportError::Case;

} // namespace

void SSHWireWriter::appendRaw(std::span<const std::uint8_t> bytes)
{
    data_.insert(data_.end(), bytes.begin(), bytes.end());
}

void SSHWireWriter::appendRaw(std::string_view bytes)
{
    data_.insert(data_.end(), bytes.begin(), bytes.end());
}

void SSHWireWriter::appendUInt32(std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        data_.push_back(static_cast<std::uint8_t>(value >> shift));
}

void SSHWireWriter::appendString(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("SSH string is too large");
    appendUInt32(static_cast<std::uint32_t>(bytes.size()));
    appendRaw(bytes);
}

void SSHWireWriter::appendString(std::string_view text)
{
    appendString(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void SSHWireWriter::appendMPInt(std::span<const std::uint8_t> magnitude)
{
    std::size_t first = 0;
    while (first < magnitude.size() && magnitude[first] == 0)
        ++first;
    auto digits = magnitude.subspan(first);
    bool needsSignByte = !digits.empty() && digits.front() >= 0x80;
    appendUInt32(static_cast<std::uint32_t>(digits.size() + (needsSignByte ? 1 : 0)));
    if (needsSignByte)
        data_.push_back(0x00);
    appendRaw(digits);
}

std::vector<std::uint8_t> SSHWireReader::remaining() const
{
    return {data_.bytes().begin() + static_cast<std::ptrdiff_t>(offset_), data_.bytes().end()};
}

std::vector<std::uint8_t> SSHWireReader::readRaw(std::int64_t count)
{
    if (count < 0 || static_cast<std::uint64_t>(count) > available())
        throw KelvoIdentityImportError(ImportCase::truncated);
    auto begin = data_.bytes().begin() + static_cast<std::ptrdiff_t>(offset_);
    std::vector<std::uint8_t> bytes(begin, begin + static_cast<std::ptrdiff_t>(count));
    offset_ += static_cast<std::size_t>(count);
    return bytes;
}

std::uint32_t SSHWireReader::readUInt32()
{
    if (available() < 4)
        throw KelvoIdentityImportError(ImportCase::truncated);
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | data_.bytes()[offset_ + static_cast<std::size_t>(i)];
    offset_ += 4;
    return value;
}

std::vector<std::uint8_t> SSHWireReader::readString()
{
    // readRaw checks the announced length against what is left before allocating anything.
    std::uint32_t length = readUInt32();
    return readRaw(length);
}

std::string SSHWireReader::readText()
{
    std::vector<std::uint8_t> bytes = readString();
    std::string text(bytes.begin(), bytes.end());
    if (!tervex::utf8::isValid(text))
        throw KelvoIdentityImportError(ImportCase::invalidEncoding);
    return text;
}

std::vector<std::uint8_t> SSHWireReader::readPositiveMPInt()
{
    std::vector<std::uint8_t> bytes = readString();
    if (bytes.empty() || bytes.front() >= 0x80)
        throw KelvoIdentityImportError(ImportCase::invalidKey);
    std::size_t first = 0;
    while (first < bytes.size() && bytes[first] == 0)
        ++first;
    if (first == bytes.size())
        throw KelvoIdentityImportError(ImportCase::invalidKey);
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(first));
    return bytes;
}

std::string pemEncodeSSHSignature(std::span<const std::uint8_t> blob)
{
    constexpr std::size_t lineLength = 70;
    std::string base64 = tervex::base64Encode(blob);
    std::string text = "-----BEGIN SSH SIGNATURE-----\n";
    for (std::size_t start = 0; start < base64.size(); start += lineLength) {
        text += base64.substr(start, lineLength);
        text += '\n';
    }
    text += "-----END SSH SIGNATURE-----\n";
    return text;
}

} // namespace kelvo
