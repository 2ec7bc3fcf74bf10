/*
 * Looks capabilities up by std::string_view, which the map's std::less<> allows without a
 * temporary string.
 */
#include <KelvoProtocol/KelvoNegotiatedProtocol.h>

namespace kelvo {

bool KelvoNegotiatedProtocol::has(std::string_view name, std::uint32_t minimumVersion) const
{
    auto found = capabilities.find(name);
    return found != capabilities.end() && found->second >= minimumVersion;
}

} // namespace kelvo
