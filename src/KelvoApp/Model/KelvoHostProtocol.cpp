/*
 * Finds the protocol for a stored raw value by comparing it with each case; unknown text gives
 * nullopt.
 */
#include <KelvoApp/Model/KelvoHostProtocol.h>

namespace kelvo {

std::optional<KelvoHostProtocol> KelvoHostProtocol::fromRawValue(std::string_view rawValue)
{
    for (KelvoHostProtocol protocol : allCases()) {
        if (protocol.rawValue() == rawValue)
            return protocol;
    }
    return std::nullopt;
}

} // namespace kelvo
