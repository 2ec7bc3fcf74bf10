#pragma once

#include <libssh/libssh.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo {

// Bytes for one channel that wait for the peer's window. A write never goes beyond the
// window, so libssh never waits for it; what does not fit is kept, in order, for the next
// flush. Loop thread only.
class SSHChannelOutput {
public:
    void append(std::string_view bytes);
    // Takes the bytes over without a copy when nothing else is waiting.
    void append(std::string&& bytes);
    // Writes what the window takes; true once nothing is left. Throws when a write fails,
    // and drops what was waiting.
    bool flush(ssh_session session, ssh_channel channel);
    void clear();
    bool empty() const { return sent_ == pending_.size(); }

private:
    std::string pending_;
    std::size_t sent_ = 0;
};

} // namespace kelvo
