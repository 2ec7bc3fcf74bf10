#pragma once

#include <Tervex/GL/GpuFrameCache.h>
#include <Tervex/GL/GpuFrameSource.h>

#include <QRect>

#include <optional>
#include <vector>

namespace tervex {

class GpuDrawCalls;
struct RowDrawData;

// The caret as the frame shows it: none when hidden, off the screen or, focused and blinking,
// in the blink's dark phase (`blinkOn` false).
std::optional<GpuCaret> shownCaret(GpuFrameSource& source, const GpuFrameGeometry& geometry, bool blinkOn);

// Adds to a frame's changed pixel rows the bands a moved or changed caret was (`shown`) and is
// on, and the caret's band when what is drawn again clears a line of its box.
void addCaretBands(std::vector<GpuPixelRows>& pixels, const std::optional<GpuCaretStamp>& shown,
    const std::optional<GpuCaretStamp>& caret, int rowCount, double rowHeightPx, int frameHeight);

// Draws `caret` over the frame, inside its box only, and returns the box's pixels. A focused
// block draws the character under it again from its row's lists `row`, when it has them.
QRect drawCaret(GpuDrawCalls& draws, const GpuCaret& caret, const GpuFrameGeometry& geometry, const RowDrawData* row);

} // namespace tervex
