/*
 * Gives each failure of owner authentication its fixed Chinese text, which the constructor stores
 * as what() beside the case for callers that branch on it.
 */
#include <KelvoCore/Trust/KelvoOwnerAuthenticator.h>

namespace kelvo {

namespace {

const char* text(KelvoOwnerAuthenticationError::Case errorCase)
{
    switch (errorCase) {
    case KelvoOwnerAuthenticationError::Case::cancelled:
        return "已取消身份验证";
    case KelvoOwnerAuthenticationError::Case::failed:
        return "系统密码不正确";
    case KelvoOwnerAuthenticationError::Case::lockedOut:
        return "身份验证尝试次数过多，请稍后再试";
    }
    // Reached only by a value outside the enum, since the switch returns for each named case.
    return "本地身份验证失败";
}

} // namespace

KelvoOwnerAuthenticationError::KelvoOwnerAuthenticationError(Case errorCase)
    : std::runtime_error(text(errorCase))
    , case_(errorCase)
{
}

} // namespace kelvo
