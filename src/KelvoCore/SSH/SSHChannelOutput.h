#pragma once

#include <libssh/libssh.h>

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace kelvo {

// Bytes for one channel that wait for the peer's window. A write never goes beyond the
// window, so libssh never waits for it; what does not fit is kept, in order, for the next
// flush. Large pieces are kept as they came, so a packet queued behind others is not copied.
// Loop thread only.
class SSHChannelOutput {
public:
    void append(std::string_view bytes);
    // Takes the bytes over without a copy, unless they are small enough to join the last piece.
    void append(std::string&& bytes);
    // Writes what the window takes; true once nothing is left. Throws when a write fails,
    // and drops what was waiting.
    bool flush(ssh_session session, ssh_channel channel);
    void clear();
    bool empty() const { return pieces_.empty(); }
    // Bytes copied in by append so far.
    std::size_t copiedBytes() const { return copied_; }

private:
    bool joinsLastPiece(std::size_t size) const;

    std::deque<std::string> pieces_;
    // What the window has taken of the first piece.
    std::size_t sent_ = 0;
    std::size_t copied_ = 0;
};

} // namespace kelvo
