/*
 * Filters an environ-style list in one pass, keeping the accepted locale variables in their
 * original order.
 */
#include <KelvoCore/SSH/SSHLocaleEnvironment.h>

#include <algorithm>
#include <string_view>

namespace kelvo {

namespace {

constexpr std::size_t longestLocaleValue = 256;
constexpr std::size_t mostLocaleVariables = 32;

bool isLocaleName(std::string_view name)
{
    if (name == "LANG") {
        return true;
    }
    // A bare "LC_" has size 3; all_of over its empty remainder would accept it.
    if (!name.starts_with("LC_") || name.size() == 3) {
        return false;
    }
    return std::all_of(name.begin() + 3, name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

bool isLocaleValue(std::string_view value)
{
    return !value.empty() && value.size() <= longestLocaleValue && std::none_of(value.begin(), value.end(), [](char c) {
        // Where char is signed, the UTF-8 byte 0xC3 would compare as -61, below 0x20, and be
        // refused as a control character.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

} // namespace

SSHEnvironment sshLocaleEnvironment(const char* const* environment)
{
    SSHEnvironment locale;
    // The limit counts accepted variables, not entries read; a null list gives an empty result.
    for (auto entry = environment; entry && *entry && locale.size() < mostLocaleVariables; ++entry) {
        const std::string_view variable(*entry);
        const auto equals = variable.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const auto name = variable.substr(0, equals);
        // Only the first '=' splits, so a value may contain more.
        const auto value = variable.substr(equals + 1);
        if (isLocaleName(name) && isLocaleValue(value)) {
            locale.emplace_back(name, value);
        }
    }
    return locale;
}

} // namespace kelvo
