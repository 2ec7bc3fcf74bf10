#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

enum class KelvoHostTrustPolicy {
    strict, // only a pinned certificate passes
    acceptNew, // a host without any pin is trusted on first use and pinned
};

// Why a certificate was refused; what() is the text that lastError receives.
class KelvoKnownHostsError : public std::runtime_error {
public:
    enum class Case { unknown,
        changed,
        invalidHost };

    static KelvoKnownHostsError unknown(std::string hostKey, std::string fingerprint);
    static KelvoKnownHostsError changed(std::string hostKey, std::vector<std::string> expected, std::string presented);
    static KelvoKnownHostsError invalidHost();

    Case errorCase() const { return case_; }
    const std::string& hostKey() const { return hostKey_; }
    const std::string& fingerprint() const { return fingerprint_; }
    const std::vector<std::string>& expected() const { return expected_; }

private:
    KelvoKnownHostsError(Case errorCase, const std::string& text)
        : std::runtime_error(text)
        , case_(errorCase)
    {
    }

    Case case_;
    std::string hostKey_;
    std::string fingerprint_; // the presented certificate's fingerprint
    std::vector<std::string> expected_;
};

// Pins of Kelvo host certificates per host and port, one "key x509-cert-sha256 fingerprint" line
// each. Thread-safe and synchronous: it reads and writes files, so callers keep it off threads
// that must not block. Every store over one file in this process shares one lock, and appends
// also hold an advisory lock beside the file and re-read it first, so concurrent first
// connections never drop a pin. An advisory lock held elsewhere longer than `lockWait` refuses
// the certificate.
class KelvoKnownHosts {
public:
    static constexpr std::chrono::milliseconds defaultLockWait{5000};

    explicit KelvoKnownHosts(std::filesystem::path fileURL, std::chrono::milliseconds lockWait = defaultLockWait);

    // $XDG_DATA_HOME/Kelvo/known_hosts.
    static std::filesystem::path defaultFileURL();
    // "SHA256:" and the unpadded base64 of the SHA-256 of the certificate's DER.
    static std::string fingerprint(std::span<const std::uint8_t> certificate);

    const std::filesystem::path& fileURL() const { return fileURL_; }
    // The reason of the last refusal; absent after a verify that trusted.
    std::optional<std::string> lastError() const;

    // Never throws: a refusal returns false and leaves its reason in lastError.
    bool verify(std::string_view host, std::uint16_t port, std::span<const std::uint8_t> certificate,
        KelvoHostTrustPolicy policy);

    // The fingerprints pinned for the host and port. Throws on an invalid host name or an
    // unreadable file.
    std::vector<std::string> pins(std::string_view host, std::uint16_t port) const;
    // Removes the host and port's pins and keeps every other line, so that the next connection
    // there trusts on first use again. Throws as pins() does, and when the file cannot be written.
    void forget(std::string_view host, std::uint16_t port);

private:
    static std::string hostKey(std::string_view host, std::uint16_t port);
    void decide(const std::string& hostKey, const std::string& fingerprint, KelvoHostTrustPolicy policy);
    std::string readContents() const;
    void append(const std::string& hostKey, const std::string& fingerprint, const std::string& contents) const;
    void replaceContents(const std::string& text) const;

    std::filesystem::path fileURL_;
    std::chrono::milliseconds lockWait_;
    std::shared_ptr<std::mutex> fileMutex_;
    mutable std::mutex mutex_;
    std::optional<std::string> lastError_;
};

} // namespace kelvo
