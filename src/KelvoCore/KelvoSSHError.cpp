/*
 * Turns an SSH error case into the text for what(); the one case reports that only Ed25519 keys
 * work.
 */
#include <KelvoCore/KelvoSSHError.h>

namespace kelvo {

namespace {

const char* text(KelvoSSHError::Case errorCase)
{
    switch (errorCase) {
    case KelvoSSHError::Case::unsupportedKey:
        break;
    }
    return "SSH 当前仅支持 Ed25519 身份密钥";
}

} // namespace

KelvoSSHError::KelvoSSHError(Case errorCase) : std::runtime_error(text(errorCase)), case_(errorCase) {}

} // namespace kelvo
