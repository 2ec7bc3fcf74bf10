#include <KelvoCore/SSH/SSHChannelOutput.h>

#include <KelvoCore/SSH/KelvoSSHLoop.h>

#include <algorithm>
#include <cstdint>

namespace kelvo {

void SSHChannelOutput::append(std::string_view bytes)
{
    // Sent bytes are dropped only now and then, so that a long paste is not copied per write.
    if (sent_ > 0 && sent_ >= pending_.size() / 2) {
        pending_.erase(0, sent_);
        sent_ = 0;
    }
    pending_.append(bytes);
}

void SSHChannelOutput::append(std::string&& bytes)
{
    if (empty()) {
        pending_ = std::move(bytes);
        sent_ = 0;
        return;
    }
    append(std::string_view(bytes));
}

bool SSHChannelOutput::flush(ssh_session session, ssh_channel channel)
{
    while (!empty()) {
        const std::size_t room = std::min<std::size_t>(ssh_channel_window_size(channel), pending_.size() - sent_);
        if (room == 0) {
            return false;
        }
        int written = ssh_channel_write(channel, pending_.data() + sent_, static_cast<std::uint32_t>(room));
        if (written == SSH_ERROR) {
            clear();
            throwSessionError(session);
        }
        if (written <= 0) {
            return false;
        }
        sent_ += static_cast<std::size_t>(written);
    }
    clear();
    return true;
}

void SSHChannelOutput::clear()
{
    pending_.clear();
    sent_ = 0;
}

} // namespace kelvo
