#include <KelvoApp/Terminal/KelvoTerminalBridge.h>

namespace kelvo {

// Semantic states are drawn by the state renderer; until it is here they change nothing.
void KelvoTerminalBridge::handleSemantic(const KelvoTerminalEvent& event)
{
    using Error = KelvoTerminalBridgeError;
    if (std::holds_alternative<KelvoTerminalEvent::SemanticState>(event.value) && !semantic())
        throw Error(Error::Case::semanticDataOnLegacyAttachment);
    if (std::holds_alternative<KelvoTerminalEvent::HistoryPage>(event.value) && attachment_->historyPagingVersion() < 1)
        throw Error(Error::Case::semanticDataOnLegacyAttachment);
}

void KelvoTerminalBridge::semanticScrolled() { }

void KelvoTerminalBridge::semanticAppearanceChanged() { }

} // namespace kelvo
