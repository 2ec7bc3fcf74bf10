#include <KelvoCore/SSH/SSHChannelOutput.h>

#include <KelvoCore/SSH/KelvoSSHLoop.h>

#include <algorithm>
#include <cstdint>

namespace kelvo {

namespace {

// Small writes (keys, a paste's pieces) join the last piece up to this size, so a stalled
// window does not hold them as many tiny packets; larger ones stay pieces of their own.
constexpr std::size_t joinedPieceSize = 64 * 1024;

} // namespace

// The first piece is not grown while it is being sent, so sent bytes leave with it.
bool SSHChannelOutput::joinsLastPiece(std::size_t size) const
{
    return !pieces_.empty() && pieces_.back().size() + size <= joinedPieceSize && !(pieces_.size() == 1 && sent_ > 0);
}

void SSHChannelOutput::append(std::string_view bytes)
{
    if (bytes.empty()) {
        return;
    }
    if (!joinsLastPiece(bytes.size())) {
        pieces_.emplace_back();
    }
    pieces_.back().append(bytes);
    copied_ += bytes.size();
}

void SSHChannelOutput::append(std::string&& bytes)
{
    if (joinsLastPiece(bytes.size())) {
        append(std::string_view(bytes));
    } else if (!bytes.empty()) {
        pieces_.push_back(std::move(bytes));
    }
}

bool SSHChannelOutput::flush(ssh_session session, ssh_channel channel)
{
    while (!pieces_.empty()) {
        const std::string& piece = pieces_.front();
        const std::size_t room = std::min<std::size_t>(ssh_channel_window_size(channel), piece.size() - sent_);
        if (room == 0) {
            return false;
        }
        int written = ssh_channel_write(channel, piece.data() + sent_, static_cast<std::uint32_t>(room));
        if (written == SSH_ERROR) {
            clear();
            throwSessionError(session);
        }
        if (written <= 0) {
            return false;
        }
        sent_ += static_cast<std::size_t>(written);
        if (sent_ == piece.size()) {
            pieces_.pop_front();
            sent_ = 0;
        }
    }
    return true;
}

void SSHChannelOutput::clear()
{
    pieces_.clear();
    sent_ = 0;
}

} // namespace kelvo
