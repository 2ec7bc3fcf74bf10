/*
 * Builds the two refusals of the text cache, each pairing a case with a message meant for the
 * user.
 */
#include <KelvoApp/Text/KelvoRemoteTextCacheError.h>

#include <KelvoApp/Support/KelvoByteCountText.h>

namespace kelvo {

KelvoRemoteTextCacheError::KelvoRemoteTextCacheError(Case errorCase, std::uint64_t size, const std::string& text)
    : std::runtime_error(text)
    , case_(errorCase)
    , size_(size)
{
}

KelvoRemoteTextCacheError KelvoRemoteTextCacheError::tooLarge(std::uint64_t size)
{
    return KelvoRemoteTextCacheError(Case::tooLarge, size,
        "文件大小为 " + fileByteCountText(size) + "，只读查看器最多打开 5 MB");
}

KelvoRemoteTextCacheError KelvoRemoteTextCacheError::unsupportedEncoding()
{
    // The size plays no part in this case, so size() answers 0.
    return KelvoRemoteTextCacheError(Case::unsupportedEncoding, 0, "文件不是支持的文本编码，可能是二进制文件");
}

} // namespace kelvo
