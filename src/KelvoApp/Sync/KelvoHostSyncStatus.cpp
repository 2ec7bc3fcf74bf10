#include <KelvoApp/Sync/KelvoHostSyncStatus.h>

namespace kelvo {

std::string KelvoHostSyncStatus::title() const
{
    switch (case_) {
    case Case::unavailable:
        return "系统密钥环同步不可用";
    case Case::localCache:
        return "本地缓存";
    case Case::syncing:
        return "正在写入系统密钥环";
    case Case::ready:
        break;
    }
    // The Secret Service keeps the hosts on this machine only; nothing travels to other devices.
    return "系统密钥环（仅本机）";
}

std::optional<std::string> KelvoHostSyncStatus::detail() const
{
    if (case_ == Case::unavailable)
        return error_;
    return std::nullopt;
}

} // namespace kelvo
