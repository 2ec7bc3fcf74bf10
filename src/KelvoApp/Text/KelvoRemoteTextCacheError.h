#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kelvo {

// The text cache's own failures; what() is the user text.
class KelvoRemoteTextCacheError : public std::runtime_error {
public:
    enum class Case { tooLarge,
        unsupportedEncoding };

    static KelvoRemoteTextCacheError tooLarge(std::uint64_t size);
    static KelvoRemoteTextCacheError unsupportedEncoding();

    Case errorCase() const { return case_; }
    // The size the host reported, for tooLarge.
    std::uint64_t size() const { return size_; }

private:
    KelvoRemoteTextCacheError(Case errorCase, std::uint64_t size, const std::string& text);

    Case case_;
    std::uint64_t size_;
};

} // namespace kelvo
