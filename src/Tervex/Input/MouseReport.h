#pragma once

#include <Tervex/Terminal/TerminalModes.h>

#include <cstdint>
#include <string>

namespace tervex {

// Button code of a mouse event: low two bits the button (3 released), 4 Shift, 8 Meta,
// 16 Control (only in the modes that report modifiers), 32 motion, 64 wheel.
int encodeMouseButton(MouseMode mode, int button, bool release, bool shift, bool meta, bool control);

// Appends one value in the UTF-8 mouse form (at most two bytes, always valid UTF-8).
void encodeMouseUtf(std::string& data, int value);

// The bytes of a mouse report after its CSI introducer.
std::string mouseReportBody(MouseProtocolEncoding encoding, int buttonFlags, int x, int y, int pixelX, int pixelY);

} // namespace tervex
