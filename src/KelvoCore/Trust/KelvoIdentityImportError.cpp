/*
 * Turns an import failure's case into the text that what() returns. The constructor calls text()
 * before any member is set, which works because text() is static; equality compares the case
 * alone.
 */
#include <KelvoCore/Trust/KelvoIdentityImportError.h>

namespace kelvo {

KelvoIdentityImportError::KelvoIdentityImportError(Case errorCase)
    : std::runtime_error(text(errorCase))
    , case_(errorCase)
{
}

const char* KelvoIdentityImportError::text(Case errorCase)
{
    switch (errorCase) {
    case Case::unsupportedFormat:
        return "请选择 Ed25519 或 RSA OpenSSH 私钥，或者 PKCS#1/PKCS#8 RSA 私钥";
    case Case::encryptedKeyUnsupported:
        return "当前版本暂不支持加密的 OpenSSH 私钥";
    case Case::multipleKeysUnsupported:
        return "一个文件中包含多把密钥，当前版本无法导入";
    case Case::unsupportedAlgorithm:
        return "当前 Kelvo 仅支持 Ed25519 和 RSA 用户密钥";
    case Case::insecureRSAKeySize:
        return "RSA 密钥至少需要 2048 位";
    // These five share the general "invalid or damaged" message below; only case_ tells them
    // apart.
    case Case::invalidEncoding:
    case Case::truncated:
    case Case::invalidCheckValue:
    case Case::invalidKey:
    case Case::invalidPadding:
        break;
    }
    return "OpenSSH 私钥格式无效或文件已损坏";
}

} // namespace kelvo
