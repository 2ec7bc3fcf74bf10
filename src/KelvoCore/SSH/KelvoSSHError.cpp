/*
 * Builds the SSH errors and the Chinese messages they show to the user. Simple cases take a fixed
 * text from text(), while the two factories add fingerprints or file paths to it. Text for library
 * errors goes through KelvoPeerText::shown() first.
 */
#include <KelvoCore/SSH/KelvoSSHError.h>

#include <KelvoProtocol/KelvoPeerText.h>

namespace kelvo {

namespace {

std::string text(KelvoSSHError::Case errorCase, const std::string& endpoint)
{
    switch (errorCase) {
    case KelvoSSHError::Case::hostKeyChanged:
        return "SSH 主机密钥已改变：" + endpoint;
    case KelvoSSHError::Case::unsupportedKey:
        return "SSH 当前仅支持 Ed25519 身份密钥";
    case KelvoSSHError::Case::invalidChannel:
        return "SSH 服务端返回了无效的 Session channel";
    case KelvoSSHError::Case::authenticationClosed:
        return "SSH 连接在身份认证完成前已关闭";
    case KelvoSSHError::Case::connectionClosed:
        return "SSH 连接已被远端关闭";
    case KelvoSSHError::Case::untrustedHostKeyFile:
        return "保存 SSH 主机密钥的文件不可信";
    case KelvoSSHError::Case::invalidIdentityKey:
        // Leaves the switch for the shared return below, which also covers a value outside the
        // enumeration.
        break;
    }
    return "SSH 身份密钥格式无效或不受支持";
}

} // namespace

KelvoSSHError::KelvoSSHError(Case errorCase)
    : KelvoSSHError(errorCase, {}, text(errorCase, {}))
{
}

KelvoSSHError::KelvoSSHError(Case errorCase, std::string endpoint, const std::string& text)
    : std::runtime_error(text)
    , case_(errorCase)
    , endpoint_(std::move(endpoint))
{
}

KelvoSSHLibraryError::KelvoSSHLibraryError(const std::string& text)
    : std::runtime_error(KelvoPeerText::shown(text))
{
}

KelvoSSHError KelvoSSHError::hostKeyChanged(std::string endpoint, const std::string& storedFingerprint,
    const std::string& offeredFingerprint)
{
    // Composed before the endpoint is moved into the error on the next line.
    const std::string shown = text(Case::hostKeyChanged, endpoint) + "\n已保存的主机密钥：" + storedFingerprint + "\n服务端提供的主机密钥：" + offeredFingerprint + "\n如确认服务端已更换密钥，可在编辑 Host 中忘记已保存的密钥后重新连接。";
    return KelvoSSHError(Case::hostKeyChanged, std::move(endpoint), shown);
}

KelvoSSHError KelvoSSHError::untrustedHostKeyFile(const KelvoUntrustedFileError& reason)
{
    // Empty when the file itself is at fault, so its path is not named twice. For file /a/b and
    // offender /a, the message names /a/b and then /a as the cause.
    const std::string what = reason.offender() == reason.file() ? std::string() : "“" + reason.offender().string() + "”";
    // A case other than otherOwner is reported as writable by other accounts.
    const std::string why = reason.errorCase() == KelvoUntrustedFileError::Case::otherOwner ? "属于其他账户" : "可被其他账户写入";
    return KelvoSSHError(Case::untrustedHostKeyFile, {},
        text(Case::untrustedHostKeyFile, {}) + "：“" + reason.file().string() + "”" + (what.empty() ? "" : "，其中 " + what) + why);
}

} // namespace kelvo
