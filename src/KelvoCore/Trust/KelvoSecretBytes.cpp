/*
 * Wipes buffers over their full capacity; the assignment operators run that wipe on the old
 * content first, because plain assignment may free or reuse the storage uncleared.
 */
#include <KelvoCore/Trust/KelvoSecretBytes.h>

#include <openssl/crypto.h>

namespace kelvo {

void cleanseBytes(std::vector<std::uint8_t>& bytes)
{
    // The whole capacity: bytes past size() may still hold an earlier, longer content.
    if (bytes.capacity() > 0) {
        // Growing to exactly the capacity does not reallocate: 32 bytes in a block of 64 get all
        // 64 cleared in place.
        bytes.resize(bytes.capacity());
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
    bytes.clear();
}

void cleanseBytes(std::string& text)
{
    if (text.capacity() > 0) {
        text.resize(text.capacity());
        OPENSSL_cleanse(text.data(), text.size());
    }
    text.clear();
}

KelvoSecretBytes& KelvoSecretBytes::operator=(const KelvoSecretBytes& other)
{
    // Self-assignment would otherwise wipe the only copy.
    if (this != &other) {
        cleanseBytes(bytes_);
        bytes_ = other.bytes_;
    }
    return *this;
}

KelvoSecretBytes& KelvoSecretBytes::operator=(KelvoSecretBytes&& other) noexcept
{
    if (this != &other) {
        cleanseBytes(bytes_);
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

} // namespace kelvo
