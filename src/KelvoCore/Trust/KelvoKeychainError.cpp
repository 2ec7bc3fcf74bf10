/*
 * Builds the keychain errors and the Chinese text shown to the user for each. Only status()
 * carries a code; the other factories pass 0, so callers must tell those apart by errorCase().
 */
#include <KelvoCore/Trust/KelvoKeychainError.h>

#include <KelvoCore/Trust/KelvoKeychainBackend.h>

namespace kelvo {

namespace {

std::string statusText(std::int32_t code, const std::string& backendMessage)
{
    // This code and the next are tested before the backend's message, so their advice on what to
    // do wins even when the backend sent text.
    if (code == KelvoKeychainStatus::missingEntitlement)
        return "系统密钥环（Secret Service）不可用：请确认桌面会话中正在运行密钥环服务（例如 GNOME Keyring）";
    if (code == KelvoKeychainStatus::noDefaultKeychain)
        return "系统密钥环中没有默认的密钥集合：请在密钥管理中创建它，或改用本机文件保存 Key";
    // The backend's own words win over the fixed texts below, which therefore appear only when the
    // message is empty.
    if (!backendMessage.empty())
        return backendMessage;
    switch (code) {
    case KelvoKeychainStatus::duplicateItem:
        return "系统密钥环中已存在此项目";
    case KelvoKeychainStatus::itemNotFound:
        return "系统密钥环中找不到此项目";
    case KelvoKeychainStatus::interactionNotAllowed:
        return "系统密钥环已锁定，请先解锁登录密钥环";
    default:
        // A code without a text still shows its number: -50 gives "密钥环错误：-50".
        return "密钥环错误：" + std::to_string(code);
    }
}

} // namespace

KelvoKeychainError KelvoKeychainError::status(std::int32_t code, const std::string& backendMessage)
{
    return KelvoKeychainError(Case::status, code, statusText(code, backendMessage));
}

KelvoKeychainError KelvoKeychainError::missingData()
{
    return KelvoKeychainError(Case::missingData, 0, "密钥环返回了空密钥");
}

KelvoKeychainError KelvoKeychainError::authenticationFailed()
{
    return KelvoKeychainError(Case::authenticationFailed, 0, "本地身份验证失败");
}

KelvoKeychainError KelvoKeychainError::authenticationUnavailable()
{
    return KelvoKeychainError(Case::authenticationUnavailable, 0, "设备无法进行本地身份验证");
}

KelvoKeychainError KelvoKeychainError::authenticationNotInstalled(const std::filesystem::path& serviceFile)
{
    // Has the same case as authenticationUnavailable(), so code that branches on errorCase()
    // treats both alike; only the text differs, naming the file to install.
    return KelvoKeychainError(Case::authenticationUnavailable, 0,
        "设备无法进行本地身份验证：缺少登录密码验证所需的 PAM 服务文件 " + serviceFile.string()
            + "。请在 Kelvo Shell 的源码目录中运行 scripts/install-pam.sh（需要 root 权限或 sudo）安装它，然后重试");
}

KelvoKeychainError KelvoKeychainError::synchronizationPending()
{
    return KelvoKeychainError(Case::synchronizationPending, 0,
        "未找到此 Host 引用的私钥。它可能尚未同步，或属于旧版的密钥环访问组；"
        "若持续出现，请在密钥管理中对这把 Key 选择“重新导入”");
}

KelvoKeychainError KelvoKeychainError::importedKeyMismatch()
{
    return KelvoKeychainError(Case::importedKeyMismatch, 0, "选择的私钥与这条 Key 记录的公钥不匹配");
}

} // namespace kelvo
