#pragma once

namespace kelvo {

// How a saved host is reached: the own session protocol over QUIC, or SSH.
enum class KelvoHostProtocol { kelvo, ssh };

} // namespace kelvo
