/*
 * Builds the SFTP client's errors, each factory pairing a case with its user text. All of them
 * pass through the one constructor, which prepares that text for display and keeps code and
 * message for the accessors. Cases without a server code store zero.
 */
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
    // The text is copied before the message is moved. With an empty message the user sees the
    // general text while message() stays empty.
    std::string text = message.empty() ? std::string("SFTP 文件操作失败") : message;
    return KelvoSFTPError(Case::server, code, std::move(message), text);
}

KelvoSFTPError KelvoSFTPError::invalidResponse()
{
    return KelvoSFTPError(Case::invalidResponse, 0, {}, "SFTP 服务端返回了无效响应");
}

KelvoSFTPError KelvoSFTPError::noAnswer(std::chrono::milliseconds limit)
{
    // Whole seconds are shown as seconds, so 15000 ms reads as 15 秒 and 1500 ms as 1500 毫秒.
    const std::string span = limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " 秒"
                                                       : std::to_string(limit.count()) + " 毫秒";
    return KelvoSFTPError(Case::noAnswer, 0, {}, "SFTP 服务端在 " + span + "内没有响应");
}

KelvoSFTPError KelvoSFTPError::connectionLost()
{
    return KelvoSFTPError(Case::connectionLost, 0, {}, "SFTP 连接已断开");
}

KelvoSFTPError KelvoSFTPError::destinationExists()
{
    return KelvoSFTPError(Case::destinationExists, 0, {}, "远程位置已存在同名文件");
}

KelvoSFTPError KelvoSFTPError::tooSlow(std::uint64_t bytes, std::chrono::seconds interval)
{
    // The division drops any part of a KiB: 65536 bytes show as 64.
    return KelvoSFTPError(Case::tooSlow, 0, {},
        "SFTP 传输过慢：" + std::to_string(interval.count()) + " 秒内不足 " + std::to_string(bytes / 1024)
            + " KiB，传输已停止");
}

KelvoSFTPError KelvoSFTPError::tooLarge(std::uint64_t limit)
{
    // 16777216 is a whole number of MiB and shows as 16 MiB; 1000000 shows in bytes.
    const std::string amount = limit % (1 << 20) == 0 ? std::to_string(limit >> 20) + " MiB "
                                                      : std::to_string(limit) + " 字节";
    return KelvoSFTPError(Case::tooLarge, 0, {}, "文件大于 " + amount + "的上限");
}

} // namespace kelvo
