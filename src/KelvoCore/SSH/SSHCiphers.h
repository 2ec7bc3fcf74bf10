#pragma once

#include <string>

namespace kelvo {

// The ciphers this client offers, most preferred first. The set is libssh's default; only the
// order depends on the CPU: with AES instructions, AES-GCM costs both ends far less per byte
// than ChaCha20-Poly1305, which is faster without them.
std::string offeredCiphers(bool aesInstructions);

// True where the CPU encrypts AES and multiplies for GCM in hardware.
bool cpuHasAESInstructions();

} // namespace kelvo
