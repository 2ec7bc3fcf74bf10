#include <KelvoCore/SSH/KelvoSFTPError.h>

#include <KelvoProtocol/KelvoPeerText.h>

namespace kelvo {

// The server's message is shown as a peer's text; the code and message stay as sent.
KelvoSFTPError::KelvoSFTPError(Case errorCase, std::uint32_t code, std::string message, const std::string& text)
    : std::runtime_error(KelvoPeerText::shown(text))
    , case_(errorCase)
    , code_(code)
    , message_(std::move(message))
{
}

KelvoSFTPError KelvoSFTPError::unsupportedVersion(std::uint32_t version)
{
    return KelvoSFTPError(Case::unsupportedVersion, version, {}, "不支持 SFTP v" + std::to_string(version));
}

KelvoSFTPError KelvoSFTPError::server(std::uint32_t code, std::string message)
{
    std::string text = message.empty() ? std::string("SFTP 文件操作失败") : message;
    return KelvoSFTPError(Case::server, code, std::move(message), text);
}

KelvoSFTPError KelvoSFTPError::invalidResponse()
{
    return KelvoSFTPError(Case::invalidResponse, 0, {}, "SFTP 服务端返回了无效响应");
}

} // namespace kelvo
