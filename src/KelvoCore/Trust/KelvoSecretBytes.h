#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelvo {

// Overwrites the bytes before they are released, so freed heap memory keeps no key material.
void cleanseBytes(std::vector<std::uint8_t>& bytes);
void cleanseBytes(std::string& text);

// Bytes that hold private-key material: wiped whenever the buffer is destroyed.
class KelvoSecretBytes {
public:
    KelvoSecretBytes() = default;
    explicit KelvoSecretBytes(std::vector<std::uint8_t> bytes)
        : bytes_(std::move(bytes))
    {
    }
    explicit KelvoSecretBytes(std::span<const std::uint8_t> bytes)
        : bytes_(bytes.begin(), bytes.end())
    {
    }
    KelvoSecretBytes(const KelvoSecretBytes& other)
        : bytes_(other.bytes_)
    {
    }
    KelvoSecretBytes(KelvoSecretBytes&& other) noexcept
        : bytes_(std::move(other.bytes_))
    {
    }
    KelvoSecretBytes& operator=(const KelvoSecretBytes& other);
    KelvoSecretBytes& operator=(KelvoSecretBytes&& other) noexcept;
    ~KelvoSecretBytes() { cleanseBytes(bytes_); }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::span<const std::uint8_t> span() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

    friend bool operator==(const KelvoSecretBytes& a, const KelvoSecretBytes& b) { return a.bytes_ == b.bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Wipes a local buffer when the scope that uses it ends, however it ends.
class KelvoCleanseOnExit {
public:
    explicit KelvoCleanseOnExit(std::vector<std::uint8_t>& bytes)
        : bytes_(bytes)
    {
    }
    KelvoCleanseOnExit(const KelvoCleanseOnExit&) = delete;
    KelvoCleanseOnExit& operator=(const KelvoCleanseOnExit&) = delete;
    ~KelvoCleanseOnExit() { cleanseBytes(bytes_); }

private:
    std::vector<std::uint8_t>& bytes_;
};

} // namespace kelvo
