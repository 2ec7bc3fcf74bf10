#include <Tervex/Screen/SemanticPrompt.h>

namespace tervex {

const char* toString(SemanticPromptKind kind)
{
    switch (kind) {
    case SemanticPromptKind::initial: return "initial";
    case SemanticPromptKind::right: return "right";
    case SemanticPromptKind::continuation: return "continuation";
    case SemanticPromptKind::secondary: return "secondary";
    }
    return "initial";
}

std::string SemanticContent::toString() const
{
    switch (kind) {
    case Case::none: return "none";
    case Case::prompt: return std::string("prompt(") + tervex::toString(promptKind) + ")";
    case Case::input: return "input";
    case Case::output: return "output";
    }
    return "none";
}

} // namespace tervex
