#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tervex {

class Terminal;

// A CSI command: answers false to leave the sequence to the unknown-sequence fallback.
using CsiCommand = bool (*)(Terminal&, std::span<const std::int32_t>, std::span<const std::uint8_t>);

// Enters the control-sequence commands into the CSI table, by final byte.
void addControlSequenceCommands(std::array<CsiCommand, 128>& table);

} // namespace tervex
