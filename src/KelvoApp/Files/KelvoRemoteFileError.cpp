/*
 * Turns each error case into the Chinese text that what() returns and keeps the case for
 * comparison.
 */
#include <KelvoApp/Files/KelvoRemoteFileError.h>

namespace kelvo {

KelvoRemoteFileError::KelvoRemoteFileError(Case errorCase)
    : std::runtime_error(text(errorCase))
    , case_(errorCase)
{
}

std::string KelvoRemoteFileError::text(Case errorCase)
{
    switch (errorCase) {
    case Case::disconnected:
        return "Host 尚未连接";
    case Case::unsupportedServer:
        return "服务器不支持完整的 Kelvo Files/1 协议";
    case Case::invalidTransferResponse:
        return "服务器返回了无效的文件传输状态";
    case Case::localFileChanged:
        return "本地文件在上传过程中发生了变化";
    case Case::checksumMismatch:
        return "文件 SHA-256 校验失败";
    }
    // Reached only by a value outside the enumerators; the switch handles each of them.
    return {};
}

} // namespace kelvo
