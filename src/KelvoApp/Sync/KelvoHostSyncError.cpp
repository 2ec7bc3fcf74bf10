#include <KelvoApp/Sync/KelvoHostSyncError.h>

#include <KelvoCore/Trust/KelvoKeychainBackend.h>

namespace kelvo {

namespace {

constexpr std::int32_t notAvailable = -25291;

std::string statusText(std::int32_t code, const std::string& backendMessage)
{
    // No Secret Service in the session is what an unavailable keychain is here.
    if (code == KelvoKeychainStatus::missingEntitlement || code == notAvailable)
        return "系统密钥环当前不可用；Host 修改已保存在本机";
    if (code == KelvoKeychainStatus::noDefaultKeychain)
        return "系统密钥环中没有默认的密钥集合，Host 无法同步；Host 修改已保存在本机";
    if (!backendMessage.empty())
        return backendMessage;
    if (code == KelvoKeychainStatus::interactionNotAllowed)
        return "系统密钥环已锁定，请先解锁登录密钥环";
    return "Host 密钥环错误：" + std::to_string(code);
}

} // namespace

KelvoHostSyncError KelvoHostSyncError::status(std::int32_t code, const std::string& backendMessage)
{
    return KelvoHostSyncError(Case::status, code, statusText(code, backendMessage));
}

KelvoHostSyncError KelvoHostSyncError::invalidRecord()
{
    return KelvoHostSyncError(Case::invalidRecord, 0, "系统密钥环中的 Host 配置无法读取");
}

} // namespace kelvo
