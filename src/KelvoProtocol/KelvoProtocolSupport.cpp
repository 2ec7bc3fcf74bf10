/*
 * Holds the one process-wide description of what this system supports, protocol versions 1 to 2
 * and five capabilities; the negotiator uses it when a caller passes none.
 */
#include <KelvoProtocol/KelvoProtocolSupport.h>

#include <KelvoProtocol/KelvoProtocolCapability.h>
#include <KelvoProtocol/KelvoProtocolVersion.h>

namespace kelvo {

const KelvoProtocolSupport& KelvoProtocolSupport::runtime()
{
    // Built once on the first call, even when threads race for it.
    static const KelvoProtocolSupport support{
        KelvoProtocolVersion::minimum,
        KelvoProtocolVersion::current,
        {
            {std::string(KelvoProtocolCapability::legacyANSISnapshot), 1, 1},
            {std::string(KelvoProtocolCapability::semanticState), 2, 2},
            {std::string(KelvoProtocolCapability::historyPaging), 1, 1},
            {std::string(KelvoProtocolCapability::clipboardWrite), 1, 1},
            {std::string(KelvoProtocolCapability::sessionObjects), 1, 1},
        },
    };
    return support;
}

} // namespace kelvo
